// The report: every section in its fixed order, with separators, error containment
// of the camera and memory-copy phases, the abort points and the closing line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/report_context.h"

// The sections the driver calls. Tests replace them; an empty entry is skipped.
struct ReportSections {
    std::function<void()> printApplicationInfo;
    std::function<void()> printInstallerVersion;
    std::function<std::string()> getOsName;
    std::function<void()> printLibraryFiles;
    std::function<bool()> loadTavixFromPath;
    // Initialises the camera library; throws (a TavixError) when that fails.
    std::function<void()> initializeTavix;
    // Uninitialises it; the result is ignored and nothing may escape.
    std::function<void()> uninitializeTavix;
    std::function<std::vector<std::string>()> getCameraNames;
    std::function<void(ReportContext&, const std::vector<std::string>&)> reportCameras;
    std::function<void(ReportContext&, const std::vector<std::string>&)> runFrameRateTests;
    std::function<void()> unloadTavix;
    std::function<void(ReportContext&)> runMemoryCopyTests;
};

// The real sections of the program.
ReportSections DefaultReportSections();

void RunReport(ReportContext& context, const ReportSections& sections);
void RunReport(ReportContext& context);
