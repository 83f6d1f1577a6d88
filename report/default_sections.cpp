// The program's real report sections, in the driver's order.
#include "bench/memcopy.h"
#include "camera/camera_report.h"
#include "camera/camera_session.h"
#include "framerate/frame_rate_section.h"
#include "loader/tavix_binding.h"
#include "report/host_info.h"
#include "report/installation.h"
#include "report/report_driver.h"

// Storing the functions runs none of them; a section does its work only when its slot is called.
ReportSections DefaultReportSections() {
    ReportSections sections;
    sections.printApplicationInfo = PrintApplicationInfo;
    sections.printInstallerVersion = PrintInstallerVersion;
    sections.getOsName = GetOsName;
    sections.printLibraryFiles = PrintLibraryFiles;
    sections.loadTavixFromPath = LoadTavixFromPath;
    sections.initializeTavix = InitializeTavix;
    sections.uninitializeTavix = UninitializeTavix;
    sections.getCameraNames = GetCameraNames;
    // The lambda spells out an ordinary call with two arguments, so overloads or default arguments
    // are settled here and not by the slot's type.
    sections.reportCameras = [](ReportContext& context, const std::vector<std::string>& names) {
        ReportCameras(context, names);
    };
    sections.runFrameRateTests = RunFrameRateTests;
    sections.unloadTavix = UnloadTavix;
    sections.runMemoryCopyTests = RunMemoryCopyTests;
    return sections;
}

// This is not recursion: the second argument selects the overload that takes the sections, and
// each call builds a fresh set.
void RunReport(ReportContext& context) {
    RunReport(context, DefaultReportSections());
}
