// A capture replays: the report's camera blocks and frame-rate lines on a scenario and
// on its capture are the same (measured rates aside), for the scenarios whose failure
// rules fail every matching call.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_session.h"
#include "capture/capture_program.h"
#include "framerate/frame_rate_section.h"
#include "unit/camera_test_support.h"
#include "unit/loader_test_support.h"
#include "unit/test_support.h"

namespace {

// Short, but the same for the capture and the replay: a late first frame of 400 ms is
// still seen, a stream that stops is noticed after 1.5 s.
kx::FrameRateTiming ShortTiming() {
    kx::FrameRateTiming timing;
    timing.minFrames = 3;
    timing.minSeconds = 0.3;
    timing.frameWait = std::chrono::milliseconds(1500);
    return timing;
}

// The scenario text the capture writes for a scenario file.
std::string Capture(const std::string& scenarioFile, bool frames) {
    const loadertest::ScopedSearchPath path(test::SimFolder());
    const test::ScopedEnvironment file("TAVIX_SIM_SCENARIO", test::ScenarioPath(scenarioFile));
    const test::TempFolder folder;
    capture::CaptureSettings settings;
    settings.timing = ShortTiming();
    settings.bytesPerMiB = std::uint64_t{64} << 10;  // a 112 MiB frame buffer at most
    settings.systemsInfoPause = std::chrono::milliseconds(0);
    settings.sections = loadertest::CameraPhaseOnly();
    std::vector<std::string> arguments = {folder.Path() + "site.json"};
    if (!frames) {
        arguments.insert(arguments.begin(), "--no-frames");
    }
    ReportContext context;
    std::ostringstream out;
    std::ostringstream err;
    const int code = capture::RunCapture(arguments, context, out, err, settings);
    loadertest::ReleaseTavixModule();
    EXPECT_EQ(code, capture::kExitWritten) << err.str();
    return test::ReadFileText(folder.Path() + "site.json");
}

// The report's frame-rate section, run by the program's own RunFrameRateTests with the
// short timing and a buffer of 80 MiB (1280 "MiB" of 64 KiB), with each measured rate
// replaced by "<rate>" (N/A stays).
std::vector<std::string> FrameRateLines(const std::string& scenarioJson) {
    kx::FrameRateEnvironment environment;
    environment.queryMemory = [] {
        return std::optional<kx::PhysicalMemory>(
            kx::PhysicalMemory{std::uint64_t{8192} << 20, std::uint64_t{2300} << 20});
    };
    environment.bytesPerMiB = std::uint64_t{64} << 10;
    environment.timing = ShortTiming();
    std::vector<std::string> lines;
    {
        const loadertest::LoadedSim sim(scenarioJson);
        ReportContext context;
        const CaptureStdout output;
        kx::RunFrameRateTests(context, GetCameraNames(), environment);
        lines = output.Lines();
    }
    loadertest::ReleaseTavixModule();
    const std::regex rate(": [0-9.e+-]+ FPS$");
    for (std::string& line : lines) {
        line = std::regex_replace(line, rate, ": <rate> FPS");
    }
    return lines;
}

std::vector<std::string> CameraBlocks(const std::string& scenarioJson) {
    std::vector<std::string> lines = cameratest::ReportScenarioCameras(scenarioJson).lines;
    loadertest::ReleaseTavixModule();
    return lines;
}

const std::vector<const char*> kScenarios = {"default.json",
                                             "two_cameras.json",
                                             "two_cameras_failures.json",
                                             "capture_cases.json",
                                             "odd_counts_and_flags.json",
                                             "edge_texts.json",
                                             "error_message_fails.json",
                                             "no_cameras.json",
                                             "stopping_frames.json"};

TEST(CaptureReplay, CameraBlocksAreTheSite) {
    for (const char* scenario : kScenarios) {
        SCOPED_TRACE(scenario);
        const std::string original = test::ReadFileText(test::ScenarioPath(scenario));
        const std::string captured = Capture(scenario, false);
        EXPECT_EQ(CameraBlocks(captured), CameraBlocks(original)) << captured;
    }
}

// One test per scenario: each capture with frame timing fills the frame-rate buffer of
// the machine's size and times every combination, so all of them in one process took
// longer than a test's time-out on a busy machine.
class ReplayedScenario : public ::testing::TestWithParam<const char*> {};

TEST_P(ReplayedScenario, FrameRateLinesAreTheSite) {
    const char* scenario = GetParam();
    const std::string original = test::ReadFileText(test::ScenarioPath(scenario));
    const std::string captured = Capture(scenario, true);
    EXPECT_EQ(FrameRateLines(captured), FrameRateLines(original)) << captured;
}

INSTANTIATE_TEST_SUITE_P(CaptureReplay, ReplayedScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return test::TestNameOfFile(param.param);
                         });

// Without frame timing the scenario claims no rate: every combination reads N/A.
TEST(CaptureReplay, NoFramesClaimsNoRate) {
    const std::string captured = Capture("default.json", false);
    for (const std::string& line : FrameRateLines(captured)) {
        if (line.ends_with(" FPS")) {
            EXPECT_NE(line.find("N/A FPS"), std::string::npos) << line;
        }
    }
}

}  // namespace
