// The frame-rate section with the program's own timing, and closing the window while a
// combination waits for its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framerate_support.h"

namespace {

using frtest::CameraLibrary;

const std::string kOneCamera = R"({"cameras": [{"name": "Cam-A",
    "params": {"ParamSensorWidth": 16, "ParamSensorHeight": 16},
    "ports": [{"value": 0, "name": "Normal", "speeds": [{"name": "s", "fps": %FPS%}]}]}]})";

std::string OneCamera(const std::string& fps) {
    std::string scenario = kOneCamera;
    scenario.replace(scenario.find("%FPS%"), 5, fps);
    return scenario;
}

// What a section run holds, and the rate of its one line if there is exactly one.
struct Measured : frtest::SectionRun {
    double rate = -1;
};

// MeasureFrameRates with the program's timing, for the one camera of the scenario.
Measured MeasureWithProgramTiming(const std::string& fps) {
    Measured measured;
    CameraLibrary library(OneCamera(fps));
    if (!library.Ready()) {
        return measured;
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    ReportContext context;
    {
        CaptureStdout output;
        MeasureFrameRates(context, "Cam-A", buffer.data(), buffer.size());
        measured.lines = output.Lines();
    }
    if (measured.lines.size() == 1) {
        measured.rate = frtest::RateOf(measured.lines[0]).value_or(-1);
    }
    measured.log = library.Log();
    measured.lifecycle = frtest::CheckCameraLifecycle(measured.log);
    return measured;
}

// About five seconds of frames from the first counted one: the stream's rate, as far as
// the section's method measures it (frtest::RateAgrees).
TEST(FrameRateProgramTiming, ThirtyFramesPerSecond) {
    const Measured measured = MeasureWithProgramTiming("30");
    EXPECT_TRUE(frtest::RateAgrees(measured.rate, 30.0))
        << ::testing::PrintToString(measured.lines);
    EXPECT_EQ(measured.lifecycle, "");
}

// The fastest stream of the scenarios, with the path its frames take in the report: a
// thousand frames a second read as such, and a stream of half that rate is not taken
// for it (nor can anything the section measures of a stream be twice its rate).
TEST(FrameRateProgramTiming, AThousandFramesPerSecondIsToldFromHalfOfIt) {
    const Measured fast = MeasureWithProgramTiming("1000");
    EXPECT_TRUE(frtest::RateAgrees(fast.rate, 1000.0)) << ::testing::PrintToString(fast.lines);
    EXPECT_FALSE(frtest::RateAgrees(fast.rate, 2000.0)) << fast.rate;
    const Measured half = MeasureWithProgramTiming("500");
    EXPECT_TRUE(frtest::RateAgrees(half.rate, 500.0)) << ::testing::PrintToString(half.lines);
    EXPECT_FALSE(frtest::RateAgrees(half.rate, 1000.0)) << half.rate;
    EXPECT_EQ(fast.lifecycle, "");
    EXPECT_EQ(half.lifecycle, "");
}

// One frame every two seconds: the count stops at the fifth frame, eight seconds after
// the first, before a sixth is delivered.
TEST(FrameRateProgramTiming, HalfAFramePerSecondStopsAtTheFifthFrame) {
    const Measured measured = MeasureWithProgramTiming("0.5");
    EXPECT_TRUE(frtest::RateAgrees(measured.rate, 0.5)) << ::testing::PrintToString(measured.lines);
    EXPECT_EQ(measured.lifecycle, "");
    const std::vector<test::SimCall> aborts = measured.log.CallsOf("tv_exp_abort");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].Out("frames"), "5") << aborts[0].line;
}

// Closing the window while a combination waits: the wait ends at the next frame, or
// when the wait runs out without one; the interrupted combination prints nothing and
// no further camera is tested.
TEST(FrameRateAbort, CloseDuringAFrameWaitEndsTheSection) {
    for (const char* fps : {"2", "0"}) {
        SCOPED_TRACE(std::string("fps ") + fps);
        CameraLibrary library(std::string(R"({"cameras": [
            {"name": "Cam-A", "params": {"ParamSensorWidth": 16, "ParamSensorHeight": 16},
             "ports": [{"value": 0, "name": "Normal", "speeds": [{"name": "s", "fps": )") +
                              fps + R"(}]}]},
            {"name": "Cam-B", "params": {"ParamSensorWidth": 16, "ParamSensorHeight": 16},
             "ports": [{"value": 0, "name": "Only", "speeds": [{"name": "one", "fps": 100}]}]}]})");
        ASSERT_TRUE(library.Ready());
        kx::FrameRateEnvironment environment = frtest::SmallEnvironment();
        environment.timing = kx::FrameRateTiming{};  // the program's 5 frames and 5 s
        environment.timing.frameWait = std::chrono::milliseconds(1500);

        ReportContext context;
        // The window thread sets the flag without waking the wait, as closing does.
        std::thread closer([&context] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            context.abortRequested = true;
        });
        CaptureStdout output;
        kx::RunFrameRateTests(context, {"Cam-A", "Cam-B"}, environment);
        closer.join();

        EXPECT_EQ(output.Lines(),
                  (std::vector<std::string>{
                      "Preparing frame rate tests with 1280 MiB circular buffer...",
                      std::string(30, '='), "Camera 0 ('Cam-A'):", std::string(30, '-')}));
        const test::SimLog log = library.Log();
        EXPECT_EQ(frtest::CheckCameraLifecycle(log), "");
        EXPECT_EQ(log.CallsOf("tv_exp_abort").size(), 1u);
        EXPECT_EQ(log.CallsOf("tv_cam_open").size(), 1u) << "Cam-B is not tested";
    }
}

// Closing the window while the circular buffer is filled: the fill ends at its next
// chunk and the section with it, before the first camera; what was printed stays. The
// close is requested before the fill's first chunk, so the fill writes nothing.
TEST(FrameRateAbort, CloseDuringTheFillEndsTheSectionBeforeTheFirstCamera) {
    CameraLibrary library(OneCamera("30"));
    ASSERT_TRUE(library.Ready());
    ReportContext context;
    context.RequestAbort();
    CaptureStdout output;
    kx::RunFrameRateTests(context, {"Cam-A"}, frtest::SmallEnvironment());
    EXPECT_EQ(output.Lines(), (std::vector<std::string>{
                                  "Preparing frame rate tests with 1280 MiB circular buffer...",
                                  std::string(30, '=')}));
    EXPECT_TRUE(library.Log().CallsOf("tv_cam_open").empty()) << "no camera is tested";
}

// The fill looks at its flag before every chunk: set, nothing more is written; clear,
// the whole buffer is zero, also a last chunk shorter than the others.
TEST(FrameRateAbort, FillStopsBeforeItsNextChunkOnceTheFlagIsSet) {
    const std::uint64_t bytes = (std::uint64_t{9} << 20) + 4096;  // 2 chunks and a page
    kx::CircularBuffer buffer(bytes);
    std::memset(buffer.Data(), 0xA5, static_cast<std::size_t>(bytes));
    std::atomic<bool> stop{true};
    EXPECT_FALSE(buffer.Fill(stop));
    EXPECT_EQ(buffer.Data()[0], 0xA5) << "a chunk was written after the stop";
    stop = false;
    EXPECT_TRUE(buffer.Fill(stop));
    EXPECT_EQ(std::count(buffer.Data(), buffer.Data() + bytes, std::uint8_t{0}),
              static_cast<std::ptrdiff_t>(bytes));
}

}  // namespace
