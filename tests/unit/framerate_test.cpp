// The frame-rate section against the simulated camera library: its lines for every
// port and speed, the settings it writes, its failures one camera at a time, and the
// calls it makes to the library.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "framerate_support.h"
#include "unit/sim_test_api.h"

namespace {

using frtest::RunSection;
using frtest::SectionRun;
using frtest::SmallEnvironment;
using frtest::WithoutRates;

const std::string kDashes(30, '-');
const std::string kEquals(30, '=');
const std::string kPreparing = "Preparing frame rate tests with 1280 MiB circular buffer...";

TEST(FrameRateSection, EmptyCameraListPrintsNothing) {
    ReportContext context;
    CaptureStdout output;
    kx::RunFrameRateTests(context, {}, SmallEnvironment());
    EXPECT_EQ(output.Text(), "");
}

TEST(FrameRateSection, NotEnoughMemoryOrNoFiguresPrintOnlyTheMemoryLine) {
    const std::string notEnough =
        "Not enough free RAM to safely allocate circ. buffer (min. 1024 MiB) for FPS tests";
    for (const bool queryFails : {false, true}) {
        SCOPED_TRACE(queryFails ? "the memory query fails" : "too little memory");
        kx::FrameRateEnvironment environment = SmallEnvironment();
        environment.queryMemory = [queryFails] {
            return queryFails ? std::nullopt
                              : std::optional<kx::PhysicalMemory>(kx::PhysicalMemory{
                                    std::uint64_t{8192} << 20, std::uint64_t{1842} << 20});
        };
        ReportContext context;
        CaptureStdout output;
        kx::RunFrameRateTests(context, {"Cam-A"}, environment);
        EXPECT_EQ(output.Lines(), std::vector<std::string>{notEnough});
    }
}

// Ports without speeds, speeds with and without names, a pixel time of 0, a port whose
// value differs from its index, combinations that deliver no frame or a single one.
TEST(FrameRateSection, LineForEveryPortAndSpeed) {
    const SectionRun run = RunSection(R"({"cameras": [{"name": "Cam-A",
        "params": {"ParamSensorWidth": 60, "ParamSensorHeight": 32},
        "ports": [
          {"value": 0, "name": "Empty", "speeds": []},
          {"value": 7, "name": "Normal", "speeds": [
            {"name": "fast", "fps": 200},
            {"pixel_time": 0, "fps": 200},
            {"pixel_time": 3, "fps": 0},
            {"name": "once", "fps": 200, "max_frames": 1}]},
          {"value": 2, "speeds": [{"pixel_time": 10, "fps": 200}]}]}]})",
                                      {"Cam-A"});
    EXPECT_EQ(WithoutRates(run.lines), (std::vector<std::string>{
                                           kPreparing,
                                           kEquals,
                                           "Camera 0 ('Cam-A'):",
                                           kDashes,
                                           "P1 ('Normal'), S0 ('fast'): {rate} FPS",
                                           "P1 ('Normal'), S1 (0 MHz): {rate} FPS",
                                           "P1 ('Normal'), S2 (333.333 MHz): N/A FPS",
                                           "P1 ('Normal'), S3 ('once'): N/A FPS",
                                           "P2 (''), S0 (100 MHz): {rate} FPS",
                                       }));
    EXPECT_EQ(run.lifecycle, "");
    // The port is selected by its value; the whole sensor is read without binning.
    bool selectedByValue = false;
    for (const test::SimCall& set : run.log.CallsOf("tv_set_param")) {
        selectedByValue = selectedByValue || (set.Arg("id") == test::Hex(ParamReadoutPort) &&
                                              set.Arg("value") == "7" && set.Succeeded());
    }
    EXPECT_TRUE(selectedByValue);
    const std::vector<test::SimCall> setups = run.log.CallsOf("tv_exp_setup_cont");
    EXPECT_EQ(setups.size(), 5u);
    for (const test::SimCall& setup : setups) {
        EXPECT_EQ(setup.Arg("region"), "0,59,1,0,31,1") << setup.line;
        EXPECT_EQ(setup.Arg("mode") + " " + setup.Arg("time") + " " + setup.Arg("bufferMode"),
                  "0 0 1")
            << setup.line;
    }
    // Every start holds whole frames of 60 x 32 x 2 bytes within the 1280 KiB buffer; the
    // frame size does not divide the buffer, so a start with the whole buffer fails here.
    constexpr unsigned kBufferBytes = 1280 * 1024;
    constexpr unsigned kFrameBytes = 60 * 32 * 2;
    static_assert(kBufferBytes % kFrameBytes != 0);
    for (const test::SimCall& start : run.log.CallsOf("tv_exp_start_cont")) {
        EXPECT_EQ(start.Arg("size"), std::to_string(kBufferBytes / kFrameBytes * kFrameBytes))
            << start.line;
    }
}

// An end-of-frame signal left from an earlier acquisition (it came after that one's last
// wait) is not counted as the first frame of the next: a camera that then delivers one
// frame has no measured interval.
TEST(FrameRateSection, SignalLeftFromAnEarlierAcquisitionIsNotCounted) {
    frtest::CameraLibrary library(R"({"cameras": [{"name": "Cam-A",
        "params": {"ParamSensorWidth": 16, "ParamSensorHeight": 16},
        "ports": [{"value": 0, "name": "Normal",
                   "speeds": [{"name": "once", "fps": 200, "max_frames": 1}]}]}]})");
    ASSERT_TRUE(library.Ready());
    ReportContext context;
    OnEndOfFrame(nullptr, &context);
    CaptureStdout output;
    kx::RunFrameRateTests(context, {"Cam-A"}, SmallEnvironment());
    EXPECT_EQ(output.Lines(),
              (std::vector<std::string>{kPreparing, kEquals, "Camera 0 ('Cam-A'):", kDashes,
                                        "P0 ('Normal'), S0 ('once'): N/A FPS"}));
}

// The optional settings are written, each in its own width, only when available.
TEST(FrameRateSection, OptionalSettingsWrittenOnlyWhenAvailable) {
    const std::string written = R"("ParamExposureResolution": {"value": 2, "min": 0, "max": 2},
        "ParamClearMode": {"value": 1, "min": 0, "max": 3},
        "ParamMetadataEnabled": 1, "ParamZentaStreamingEnabled": 1, "ParamCentroidsEnabled": 1)";
    const std::string absent = R"("ParamExposureResolution": null, "ParamClearMode": null,
        "ParamMetadataEnabled": null, "ParamZentaStreamingEnabled": null,
        "ParamCentroidsEnabled": null)";
    const std::vector<ParamId> optional = {ParamExposureResolution, ParamClearMode,
                                           ParamMetadataEnabled, ParamZentaStreamingEnabled,
                                           ParamCentroidsEnabled};
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available ? "available" : "absent");
        const SectionRun run =
            RunSection(R"({"cameras": [{"name": "Cam-A", "params": {"ParamSensorWidth": 16,
                "ParamSensorHeight": 16, )" +
                           (available ? written : absent) + R"(},
                "ports": [{"value": 0, "name": "P", "speeds": [{"name": "s", "fps": 200}]}]}]})",
                       {"Cam-A"});
        ASSERT_EQ(run.lines.size(), 5u) << ::testing::PrintToString(run.lines);
        EXPECT_TRUE(frtest::RateOf(run.lines.back())) << run.lines.back();
        for (ParamId id : optional) {
            SCOPED_TRACE(test::Hex(id));
            std::vector<std::string> writes;
            for (const test::SimCall& call : run.log.CallsOf("tv_set_param")) {
                if (call.Arg("id") == test::Hex(id)) {
                    // Under whatever selection the call finds.
                    writes.push_back(std::regex_replace(call.line.substr(call.line.find(' ') + 1),
                                                        std::regex(", sel=[^)]*"), ""));
                }
            }
            if (available) {
                // Written as 0; a wider or narrower write would not read back as 0.
                EXPECT_EQ(writes, std::vector<std::string>{"tv_set_param(handle=100, id=" +
                                                           test::Hex(id) + ", value=0) -> 1"});
            } else {
                EXPECT_EQ(writes, std::vector<std::string>{});
            }
        }
        // Post-processing is reset before the first set-up.
        EXPECT_EQ(run.log.CallsOf("tv_pp_reset").size(), 1u);
    }
}

// Each failure of a camera's test gives its one line; the camera is closed and the
// next camera is still tested. Besides the rules that make a call fail, a set-up that
// succeeds with a frame size of 0 and a call that returns 2 instead of 1.
TEST(FrameRateSection, FailureEndsOneCameraAndTheNextIsTested) {
    struct Case {
        std::string rule;            // the failure rule for camera 0, with code -42 and "no way"
        std::string line;            // the line it prints (", error code: -42 (no way)" follows)
        int ratesBefore;             // lines of camera 0 printed before it
        std::string speedKeys = "";  // more keys of camera 0's first speed
    };
    const auto param = [](const char* entry, const char* name, const char* attribute) {
        std::string rule = std::string(R"("entry": ")") + entry + R"(", "param": ")" + name + "\"";
        if (attribute != nullptr) {
            rule += std::string(R"(, "attribute": ")") + attribute + "\"";
        }
        return rule;
    };
    const Case cases[] = {
        {R"("entry": "tv_cam_open")", "Failure opening camera", 0},
        {R"("entry": "tv_cam_register_callback_ex3")", "Failure registering EOF callback", 0},
        {param("tv_get_param", "ParamSensorWidth", "AttrCurrent"),
         "Failure reading sensor X-resolution", 0},
        {param("tv_get_param", "ParamSensorHeight", "AttrCurrent"),
         "Failure reading sensor Y-resolution", 0},
        {param("tv_get_param", "ParamExposureResolution", "AttrAvailable"),
         "Failure reading exposure resolution availability", 0},
        {param("tv_set_param", "ParamExposureResolution", nullptr),
         "Failure setting ms exposure resolution", 0},
        {param("tv_get_param", "ParamClearMode", "AttrAvailable"),
         "Failure reading clear mode availability", 0},
        {param("tv_set_param", "ParamClearMode", nullptr), "Failure setting auto/never clear mode",
         0},
        {param("tv_get_param", "ParamMetadataEnabled", "AttrAvailable"),
         "Failure reading metadata availability", 0},
        {param("tv_set_param", "ParamMetadataEnabled", nullptr), "Failure disabling metadata", 0},
        {param("tv_get_param", "ParamZentaStreamingEnabled", "AttrAvailable"),
         "Failure reading ZENTA streaming availability", 0},
        {param("tv_set_param", "ParamZentaStreamingEnabled", nullptr),
         "Failure disabling ZENTA streaming", 0},
        {param("tv_get_param", "ParamCentroidsEnabled", "AttrAvailable"),
         "Failure reading Centroids availability", 0},
        {param("tv_set_param", "ParamCentroidsEnabled", nullptr), "Failure disabling Centroids", 0},
        {R"("entry": "tv_pp_reset")", "Failure resetting post-processing features", 0},
        {param("tv_get_param", "ParamReadoutPort", "AttrCount"), "Failure reading port count", 0},
        {param("tv_enum_str_length", "ParamReadoutPort", nullptr), "Failure reading P0 name length",
         0},
        {param("tv_get_enum_param", "ParamReadoutPort", nullptr),
         "Failure reading P0 value and name", 0},
        {param("tv_set_param", "ParamReadoutPort", nullptr), "Failure selecting P0", 0},
        {param("tv_get_param", "ParamSpeedIndex", "AttrCount"), "Failure reading P0 speed count",
         0},
        {param("tv_set_param", "ParamSpeedIndex", nullptr), "Failure selecting P0-S0", 0},
        {param("tv_get_param", "ParamSpeedName", "AttrAvailable"),
         "Failure reading P0-S0 name availability", 0},
        {param("tv_get_param", "ParamSpeedName", "AttrCurrent"), "Failure reading P0-S0 name", 0},
        {param("tv_get_param", "ParamPixelTime", "AttrCurrent"), "Failure reading P0-S1 pixel time",
         1},
        {R"("entry": "tv_exp_setup_cont", "call": 2)", "Failure setting up the acquisition", 1},
        {R"("entry": "tv_exp_start_cont")", "Failure starting the acquisition", 0},
        {R"("entry": "tv_exp_start_cont", "result": 2)", "Failure starting the acquisition", 0},
        {"", "Failure setting up the acquisition (frame size 0)", 0, R"(, "frame_size": 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const SectionRun run = RunSection(
            R"({"cameras": [
            {"name": "Cam-A", "params": {"ParamSensorWidth": 16, "ParamSensorHeight": 16,
               "ParamExposureResolution": 0, "ParamClearMode": 0, "ParamMetadataEnabled": 0,
               "ParamZentaStreamingEnabled": 0, "ParamCentroidsEnabled": 0},
             "ports": [{"value": 0, "name": "Normal", "speeds": [
               {"name": "fast", "fps": 200)" +
                c.speedKeys + R"(},
               {"pixel_time": 5, "fps": 200}]}]},
            {"name": "Cam-B", "params": {"ParamSensorWidth": 16, "ParamSensorHeight": 16},
             "ports": [{"value": 0, "name": "Only", "speeds": [{"name": "one", "fps": 200}]}]}],
          "failures": [)" +
                (c.rule.empty()
                     ? ""
                     : "{" + c.rule + R"(, "camera": 0, "code": -42, "message": "no way"})") +
                "]}",
            {"Cam-A", "Cam-B"});
        std::vector<std::string> expected = {kPreparing, kEquals, "Camera 0 ('Cam-A'):", kDashes};
        if (c.ratesBefore > 0) {
            expected.push_back("P0 ('Normal'), S0 ('fast'): {rate} FPS");
        }
        expected.insert(expected.end(),
                        {c.rule.empty() ? c.line : c.line + ", error code: -42 (no way)", kEquals,
                         "Camera 1 ('Cam-B'):", kDashes, "P0 ('Only'), S0 ('one'): {rate} FPS"});
        EXPECT_EQ(WithoutRates(run.lines), expected);
        EXPECT_EQ(run.lifecycle, "");
    }
}

}  // namespace
