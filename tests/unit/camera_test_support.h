// The camera sections against the simulated library loaded through the program's own
// loader: scenarios built from a plain camera, a run of the camera listing and the
// camera reports, and the checks of the call log every such run must pass.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/report_context.h"
#include "camera/camera_report.h"
#include "camera/camera_session.h"
#include "unit/loader_test_support.h"
#include "unit/sim_log.h"
#include "unit/test_support.h"

namespace cameratest {

// Parameters of a scenario camera: name and JSON value, in order.
using Params = std::vector<std::pair<std::string, std::string>>;

// Every identity text of a plain camera.
inline const Params kPlainParams = {
    {"ParamDriverVersion", R"("3.1.2")"}, {"ParamDriverInfo", R"("Driver")"},
    {"ParamSystemsInfo", R"("Systems")"}, {"ParamVendorName", R"("Vendor")"},
    {"ParamSystemName", R"("System")"},   {"ParamProductName", R"("Product")"},
    {"ParamPartNumber", R"("Part")"},     {"ParamSerialNumber", R"("Serial")"},
    {"ParamChipName", R"("Chip")"},
};

// The block of a plain camera without ports, post-processing or temperature.
inline const std::vector<std::string> kPlainBlock = {
    "Device Driver version: 3.1.2",
    "Device Driver info:",
    "  Driver",
    "Systems info:",
    "  Systems",
    "Vendor name: 'Vendor'",
    "System name: 'System'",
    "Product name: 'Product'",
    "Part number: 'Part'",
    "Serial number: 'Serial'",
    "Chip name: 'Chip'",
    "Port/Speed/Gain table:",
    "Post-processing: N/A",
};

// A scenario camera: the plain parameters with overrides (a parameter named again
// takes the new value), and more members ("ports": [...], "post_processing": {...}).
inline std::string CameraJson(const std::string& name, const Params& overrides = {},
                              const std::string& more = R"("ports": [])") {
    Params params = kPlainParams;
    for (const auto& [key, value] : overrides) {
        auto found = std::find_if(params.begin(), params.end(),
                                  [&](const auto& param) { return param.first == key; });
        if (found == params.end()) {
            params.emplace_back(key, value);
        } else {
            found->second = value;
        }
    }
    std::string json = R"({"name": ")" + name + R"(", "params": {)";
    for (std::size_t i = 0; i < params.size(); ++i) {
        json += (i ? ", \"" : "\"") + params[i].first + "\": " + params[i].second;
    }
    return json + "}" + (more.empty() ? "" : ", " + more) + "}";
}

inline std::string ScenarioJson(const std::string& cameras, const std::string& failures = "") {
    return R"({"cameras": [)" + cameras + R"(], "failures": [)" + failures + "]}";
}

using loadertest::LoadedSim;
using loadertest::ScenarioFile;

// What one run of the camera reports printed and called.
struct CameraRun {
    std::vector<std::string> lines;
    test::SimLog log;
};

// Lists the scenario's cameras and reports them (without the systems info pauses),
// with the window closed before the first camera when abort is set. Every run must
// close each camera it opened exactly once and call nothing after a close.
inline CameraRun ReportScenarioCameras(const std::string& scenarioJson, bool abort = false) {
    test::ScopedSimLog log;
    std::vector<std::string> lines;
    {
        LoadedSim sim(scenarioJson);
        ReportContext context;
        context.abortRequested = abort;
        CaptureStdout output;
        ReportCameras(context, GetCameraNames(), std::chrono::milliseconds(0));
        lines = output.Lines();
    }
    CameraRun run{lines, log.Read()};
    EXPECT_EQ(run.log.CheckCamerasClosedOnce(), "");
    EXPECT_EQ(run.log.CheckNothingAfterClose(), "");
    return run;
}

// Every line of the program's report with its camera phase only (the host sections
// and the memory copy left out, see loadertest::CameraPhaseOnly): the cameras reported
// without the systems info pauses, and the frame-rate tests when runFrameRateTests is
// given.
inline std::vector<std::string> ReportCameraPhase(
    const std::string& scenarioJson,
    std::function<void(ReportContext&, const std::vector<std::string>&)> runFrameRateTests =
        nullptr) {
    std::vector<std::string> report;
    {
        ScenarioFile scenario(scenarioJson);
        loadertest::ScopedSearchPath path(test::SimFolder());
        ReportSections sections = loadertest::CameraPhaseOnly();
        sections.reportCameras = [](ReportContext& context, const std::vector<std::string>& names) {
            ReportCameras(context, names, std::chrono::milliseconds(0));
        };
        sections.runFrameRateTests = std::move(runFrameRateTests);
        ReportContext context;
        CaptureStdout output;
        RunReport(context, sections);
        report = output.Lines();
    }
    loadertest::ReleaseTavixModule();
    return report;
}

// The lines of camera 0's block after its heading and dashes, for a scenario of one
// camera.
inline std::vector<std::string> CameraBlock(const std::string& scenarioJson) {
    std::vector<std::string> lines = ReportScenarioCameras(scenarioJson).lines;
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() >= 2) {
        lines.erase(lines.begin(), lines.begin() + 2);
    }
    return lines;
}

// The lines from the first that starts with prefix to the end; empty when none does.
inline std::vector<std::string> LinesFrom(const std::vector<std::string>& lines,
                                          const std::string& prefix) {
    auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    });
    return std::vector<std::string>(first, lines.end());
}

// The text an injected failure without code and message adds to its line.
inline const std::string kInjected = ", error code: -1 (injected failure)";

}  // namespace cameratest
