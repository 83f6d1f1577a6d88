// The capture against sites that once made it fail: a write that puts a value back and
// never returns, cameras that fit the file alone but not together, a first frame at the
// edge of the report's wait and a slow start, a close and an uninitialisation that fail,
// a write-back that fails before a camera's failing second open, a put-back value that
// fails to go back, and a burst of frames faster than the report's wake-ups. Each site
// is a scenario of the simulated library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_params.h"
#include "capture/call_watch.h"
#include "capture/capture_program.h"
#include "capture/site_capture.h"
#include "framerate/frame_rate_section.h"
#include "sim/sim_scenario_writer.h"
#include "unit/camera_test_support.h"
#include "unit/framerate_support.h"
#include "unit/loader_test_support.h"
#include "unit/sim_log.h"
#include "unit/test_support.h"

namespace {

using cameratest::CameraJson;

const cameratest::Params kSensor = {{"ParamSensorWidth", "16"}, {"ParamSensorHeight", "16"}};

kx::FrameRateTiming Timing(std::chrono::milliseconds frameWait = std::chrono::milliseconds(1500)) {
    kx::FrameRateTiming timing;
    timing.minFrames = 3;
    timing.minSeconds = 0.1;
    timing.frameWait = frameWait;
    return timing;
}

capture::CaptureSettings Settings(const kx::FrameRateTiming& timing = Timing()) {
    capture::CaptureSettings settings;
    settings.sections = loadertest::CameraPhaseOnly();
    const kx::FrameRateEnvironment environment = frtest::SmallEnvironment(timing);
    settings.queryMemory = environment.queryMemory;
    settings.bytesPerMiB = environment.bytesPerMiB;
    settings.timing = timing;
    settings.systemsInfoPause = std::chrono::milliseconds(0);
    settings.abortRetryPause = std::chrono::milliseconds(1);
    return settings;
}

std::string Site(const std::string& cameras, const std::string& failures,
                 const std::string& delays = "") {
    return R"({"cameras": [)" + cameras + R"(], "failures": [)" + failures + R"(], "delays": [)" +
           delays + "]}";
}

struct Captured {
    capture::SiteRecord record;
    std::vector<std::string> progress;
    test::SimLog log = test::SimLog::FromText("");
};

Captured CaptureOf(const std::string& site, capture::CaptureSettings settings = Settings()) {
    Captured run;
    {
        const loadertest::ScenarioFile file(site);
        const loadertest::ScopedSearchPath path(test::SimFolder());
        const test::ScopedSimLog log;
        settings.progress = [&run](const std::string& line) { run.progress.push_back(line); };
        ReportContext context;
        run.record = capture::CaptureSite(context, settings);
        run.log = log.Read();
    }
    loadertest::ReleaseTavixModule();
    return run;
}

// The report's camera phase on a scenario, each measured rate as "<rate>".
std::vector<std::string> Phase(const std::string& scenario,
                               const kx::FrameRateTiming& timing = Timing()) {
    std::vector<std::string> lines = cameratest::ReportCameraPhase(
        scenario, [timing](ReportContext& context, const std::vector<std::string>& names) {
            kx::RunFrameRateTests(context, names, frtest::SmallEnvironment(timing));
        });
    const std::regex rate(": [0-9.e+-]+ FPS$");
    for (std::string& line : lines) {
        line = std::regex_replace(line, rate, ": <rate> FPS");
    }
    return lines;
}

std::string PortsJson(const std::string& speeds) {
    return R"("ports": [{"value": 0, "name": "Only", "speeds": [)" + speeds + "]}]";
}

// A write that puts a setting back never returns. The file holds the report's close that
// the write served, not the write, which the report never makes: the replay stops where
// the capture's report stopped. (Before: the held rule was the write's.)
TEST(CaptureHostile, APutBackThatDoesNotReturnHoldsTheReportsCall) {
    cameratest::Params params = kSensor;
    params.emplace_back("ParamClearMode", R"({"value": 2})");
    const std::string site = Site(
        CameraJson("A", params, PortsJson(R"({"pixel_time": 5, "fps": 100})")), "",
        R"({"entry": "tv_set_param", "param": "0x0902020B", "value": 2, "delay_ms": "forever"})");
    const loadertest::ScenarioFile file(site);
    const loadertest::ScopedSearchPath path(test::SimFolder());
    // Left as they are when the test ends: the capture's thread stays inside the call.
    auto* watch = new capture::CallWatch(std::chrono::milliseconds(500));
    auto* context = new ReportContext;
    capture::CaptureSettings* settings = new capture::CaptureSettings(Settings());
    settings->watch = watch;
    auto* capturing = new capture::SiteCapture(*context, *settings);
    ASSERT_EQ(watch->Run(*context, [capturing] { capturing->Run(); }),
              capture::CallWatch::Ending::kHung);
    EXPECT_EQ(watch->Hung(), "tv_set_param");
    EXPECT_FALSE(capturing->HeldCallIsTheReports());
    EXPECT_EQ(capturing->CurrentEntry(), "tv_cam_close");
    const sim::Scenario scenario = capturing->CapturedUpToHang();
    std::vector<sim::DelayRule> held;
    for (const sim::DelayRule& rule : scenario.delays) {
        if (!rule.delayMs) {
            held.push_back(rule);
        }
    }
    ASSERT_EQ(held.size(), 1u) << sim::WriteScenario(scenario);
    EXPECT_EQ(held[0].entry, "tv_cam_close");
    EXPECT_EQ(held[0].cameraIndex, std::optional<int>(0));
    EXPECT_EQ(held[0].call, std::optional<unsigned>(2));  // the frame-rate section's close
    // What the report changed is named, and the report saved ends at the camera's last rate.
    // (The gain, which the port's selection sets, is not known without a read.)
    EXPECT_EQ(capturing->Totals(scenario).notPutBack,
              (std::vector<std::string>{"Camera 0 ('A'): clear mode was 2, is 0",
                                        "Camera 0 ('A'): gain was 1, is unknown"}));
    const std::string& report = capturing->Report();
    EXPECT_NE(report.rfind("FPS\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("TAVIX library unloaded"), std::string::npos) << report;
}

// Three cameras that each fit the file alone but not together: every camera that fits is
// kept, the rest named and replaced by one that fails to open with the reason. (Before:
// "Capture failed (cannot write scenario: ... larger than 1048576 bytes ...)", nothing
// written.)
TEST(CaptureHostile, CamerasThatDoNotFitTogetherKeepThoseThatFit) {
    // Unnamed gains 1 to 12000 at one speed: about half a megabyte of file a camera.
    const std::string camera =
        PortsJson(R"({"pixel_time": 5, "fps": 0, "gain": {"min": 1, "max": 12000}})");
    const std::string site =
        Site(CameraJson("A", kSensor, camera) + ", " + CameraJson("B", kSensor, camera) + ", " +
                 CameraJson("C", kSensor, camera),
             "");
    capture::CaptureSettings settings = Settings();
    settings.frames = false;
    const Captured run = CaptureOf(site, settings);
    const sim::Scenario& scenario = run.record.scenario;
    const std::string written = sim::WriteScenario(scenario);
    EXPECT_LE(written.size(), sim::kMaxScenarioBytes);
    ASSERT_EQ(scenario.cameras.size(), 3u);
    std::vector<std::string> kept, named;
    for (const sim::Camera& c : scenario.cameras) {
        (c.ports.empty() ? named : kept).push_back(c.name);
    }
    // A camera alone fits: at least the first is kept, and not all three.
    EXPECT_FALSE(kept.empty()) << ::testing::PrintToString(run.progress);
    EXPECT_FALSE(named.empty());
    EXPECT_EQ(kept.front(), "A");
    for (const std::string& name : named) {
        const std::string line = "('" + name + "'): not kept: the file would be larger than";
        EXPECT_TRUE(
            std::any_of(run.progress.begin(), run.progress.end(),
                        [&](const std::string& l) { return l.find(line) != std::string::npos; }))
            << name;
    }
    // The replay of a camera not kept fails to open it, with the reason.
    const std::vector<std::string> replay = Phase(written);
    EXPECT_TRUE(std::any_of(replay.begin(), replay.end(), [](const std::string& line) {
        return line.rfind("Failure opening camera, error code: -1 (not captured: the file would",
                          0) == 0;
    }));
}

// A first frame just inside the report's wait, and a start that takes a second: the
// delays recorded keep the replay's first frames inside the wait, and the slow start is
// counted once, as its own delay rule. (Before: the first frame was rounded past the wait,
// the start's second counted into the first frame's delay as well, and both replays read
// N/A where the site read rates.)
TEST(CaptureHostile, FirstFramesNearTheWaitAndASlowStartReplayInsideIt) {
    const auto wait = std::chrono::milliseconds(3000);
    const std::string site =
        Site(CameraJson("A", kSensor, R"("ports": [{"value": 0, "name": "Only", "speeds": [
            {"pixel_time": 5, "fps": 100, "first_frame_delay_ms": 2960},
            {"pixel_time": 6, "fps": 20, "first_frame_delay_ms": 1450}]}])"),
             "", R"({"entry": "tv_exp_start_cont", "speed": 1, "delay_ms": 1000})");
    const Captured run = CaptureOf(site, Settings(Timing(wait)));
    const sim::Scenario& scenario = run.record.scenario;
    ASSERT_EQ(scenario.cameras.size(), 1u);
    ASSERT_EQ(scenario.cameras[0].ports.size(), 1u);
    const std::vector<sim::Speed>& speeds = scenario.cameras[0].ports[0].speeds;
    ASSERT_EQ(speeds.size(), 2u);
    const double waitSeconds = 3.0;
    for (const sim::Speed& speed : speeds) {
        if (speed.fps > 0) {
            EXPECT_LT(speed.firstFrameDelayMs / 1000.0 + 1.0 / speed.fps, waitSeconds)
                << sim::WriteScenario(scenario);
        }
    }
    // The slow start is its own rule; the first frame's delay is counted from its return.
    EXPECT_GE(speeds[1].firstFrameDelayMs, 1300u);
    EXPECT_LE(speeds[1].firstFrameDelayMs, 1600u);
    EXPECT_TRUE(std::any_of(scenario.delays.begin(), scenario.delays.end(),
                            [](const sim::DelayRule& rule) {
                                return rule.entry == "tv_exp_start_cont" && rule.delayMs &&
                                       *rule.delayMs >= 1000;
                            }))
        << sim::WriteScenario(scenario);
}

// A close and the uninitialisation that fail are named, and the exit code says so.
// (Before: neither was named and the exit code was 0.)
TEST(CaptureHostile, AFailedCloseAndUninitialisationAreNamed) {
    const std::string site =
        Site(CameraJson("A", kSensor), R"({"entry": "tv_cam_close", "camera": 0, "call": 2},
            {"entry": "tv_tavix_uninit"})");
    const loadertest::ScenarioFile file(site);
    const loadertest::ScopedSearchPath path(test::SimFolder());
    const test::TempFolder folder;
    capture::CaptureSettings settings = Settings();
    ReportContext context;
    std::ostringstream out, err;
    const int code =
        capture::RunCapture({folder.Path() + "site.json"}, context, out, err, settings);
    loadertest::ReleaseTavixModule();
    EXPECT_EQ(code, capture::kExitNotPutBack) << out.str() << err.str();
    EXPECT_NE(err.str().find("Not put back: Camera 0 ('A'): the camera's close: tv_cam_close "
                             "returned 0, the camera may still be open"),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("Not put back: the library's initialisation: tv_tavix_uninit "
                             "returned 0"),
              std::string::npos)
        << err.str();
}

// A selection that fails to go back after the camera block, on a camera whose second open
// fails: nothing is retried on a camera opened again, so the frame-rate section's open is
// the site's failing second open, and the replay shows it. (Before: a retry used up that
// open, and the replay measured a camera the site could not open.)
TEST(CaptureHostile, AFailedPutBackOpensNothingMore) {
    const std::string site =
        Site(CameraJson("A", kSensor, R"("ports": [
            {"value": 0, "name": "P", "speeds": [{"pixel_time": 5, "fps": 100}]},
            {"value": 1, "name": "Q", "speeds": [{"pixel_time": 6, "fps": 100}]}])"),
             R"({"entry": "tv_set_param", "param": "0x090200F7", "value": 0, "port": 1},
           {"entry": "tv_cam_open", "camera": 0, "call": 2, "code": -5, "message": "busy"})");
    const Captured run = CaptureOf(site);
    EXPECT_EQ(run.log.CallsOf("tv_cam_open").size(), 2u);
    EXPECT_EQ(run.record.totals.notPutBack,
              std::vector<std::string>{"Camera 0 ('A'): readout port was 0, is 1"});
    EXPECT_EQ(Phase(sim::WriteScenario(run.record.scenario)), Phase(site))
        << sim::WriteScenario(run.record.scenario);
}

// A post-processing value that fails to go back is named with what it reads then, not as
// unknown. (Before: "was 4, is unknown" right after the value was read as 1.)
TEST(CaptureHostile, AValueNotPutBackIsNamedWithWhatItReads) {
    const std::string site =
        Site(CameraJson("A", kSensor,
                        PortsJson(R"({"pixel_time": 5, "fps": 100})") +
                            R"(, "post_processing": {"features": [{"name": "F", "id": 1,
                "parameters": [{"name": "P", "id": 2, "min": 0, "max": 9, "default": 1,
                                "current": 4}]}]})"),
             R"({"entry": "tv_set_param", "param": "0x07020223"})");
    const Captured run = CaptureOf(site);
    EXPECT_EQ(run.record.totals.notPutBack,
              std::vector<std::string>{
                  "Camera 0 ('A'): post-processing feature 0 parameter 0 was 4, is 1"});
}

// A burst of 200 frames faster than the report's thread wakes: the capture counts the
// library's callbacks, not the report's merged wake-ups. (Before: the stream was
// recorded with the frames the report's loop counted, fewer than the 200 delivered.)
TEST(CaptureHostile, EveryCallbackOfABurstIsCounted) {
    const std::string site =
        Site(CameraJson("A", kSensor,
                        PortsJson(R"({"pixel_time": 5, "fps": 20000, "max_frames": 200})")),
             "");
    const Captured run = CaptureOf(site, Settings(Timing(std::chrono::milliseconds(500))));
    const sim::Scenario& scenario = run.record.scenario;
    ASSERT_EQ(scenario.cameras.size(), 1u);
    ASSERT_EQ(scenario.cameras[0].ports.size(), 1u);
    ASSERT_EQ(scenario.cameras[0].ports[0].speeds.size(), 1u);
    EXPECT_EQ(scenario.cameras[0].ports[0].speeds[0].maxFrames, std::optional<std::uint32_t>(200))
        << sim::WriteScenario(scenario);
}

}  // namespace
