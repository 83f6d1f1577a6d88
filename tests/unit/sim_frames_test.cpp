// Frame events of the simulated library: delivered at the scenario's rate for the
// selected speed, and never after the call that stops the acquisition has returned.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_acquisition.h"
#include "unit/sim_log.h"
#include "unit/sim_test_api.h"

namespace {

using Clock = std::chrono::steady_clock;

double Now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

struct FrameRecord {
    std::mutex mutex;
    std::vector<double> seconds;             // arrival times, steady clock
    std::vector<std::int64_t> timeStampsNs;  // as the library stamps the frames
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seconds.size();
    }
    // Waits until count frames have come, for at most 5 seconds.
    bool WaitFor(std::size_t count) {
        for (int i = 0; i < 500 && Count() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Count() >= count;
    }
};

void OnFrame(const void* frameInfo, void* context) {
    auto* record = static_cast<FrameRecord*>(context);
    const double now = Now();
    std::lock_guard<std::mutex> lock(record->mutex);
    record->seconds.push_back(now);
    record->timeStampsNs.push_back(static_cast<const sim::FrameInfo*>(frameInfo)->timeStampNs);
}

// Frames per second as the slope of a least-squares line through the arrival times,
// so that one late wake-up does not decide the result.
double FittedRate(const std::vector<double>& seconds) {
    const double n = static_cast<double>(seconds.size());
    double sumT = 0, sumK = 0, sumTT = 0, sumTK = 0;
    for (std::size_t k = 0; k < seconds.size(); ++k) {
        const double t = seconds[k] - seconds[0];
        sumT += t;
        sumK += static_cast<double>(k);
        sumTT += t * t;
        sumTK += t * static_cast<double>(k);
    }
    return (n * sumTK - sumT * sumK) / (n * sumTT - sumT * sumT);
}

class SimFrames : public ::testing::Test {
  protected:
    explicit SimFrames(const char* scenarioName = "slow_and_fast_frames.json")
        : scenario("TAVIX_SIM_SCENARIO", test::ScenarioPath(scenarioName)) {}
    void SetUp() override {
        ASSERT_TRUE(api.Loaded());
        ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess) << api.ErrorMessage();
        handle = api.Open(0);
        ASSERT_NE(handle, -1) << api.ErrorMessage();
        ASSERT_EQ(api.tv_cam_register_callback_ex3(handle, kTavixEventEndOfFrame, OnFrame, &record),
                  kTavixSuccess);
    }
    void TearDown() override {
        api.tv_cam_close(handle);
        api.tv_tavix_uninit();
    }
    // Sets up and starts the acquisition of one speed; returns the frame size.
    std::uint32_t Start(std::int16_t speed) {
        EXPECT_TRUE(api.Set(handle, ParamSpeedIndex, speed));
        const SensorRegion region{0, 511, 1, 0, 255, 1};
        std::uint32_t frameSize = 0;
        EXPECT_EQ(api.tv_exp_setup_cont(handle, 1, &region, 0, 0, &frameSize, 1), kTavixSuccess);
        EXPECT_EQ(
            api.tv_exp_start_cont(handle, buffer.data(), static_cast<std::uint32_t>(buffer.size())),
            kTavixSuccess)
            << api.ErrorMessage();
        return frameSize;
    }

    test::ScopedEnvironment scenario;
    test::ScopedSimLog log;
    test::SimApi api;
    CameraHandle handle = -1;
    FrameRecord record;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 20);
};

// The frames keep the rate's deadlines, which the library stamps on them; none comes
// before its deadline. When a frame comes after it depends on the machine's load, so
// the rate of the arrivals is only printed.
TEST_F(SimFrames, FramesArriveAtTheConfiguredRateAndStopBeforeAbortReturns) {
    const double started = Now();
    EXPECT_EQ(Start(2), 262144u);  // "steady": 50 fps
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(api.tv_exp_abort(handle, 1), kTavixSuccess);
    const std::size_t afterAbort = record.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(record.Count(), afterAbort);

    ASSERT_GE(afterAbort, 50u);
    for (std::size_t k = 0; k < afterAbort; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        const std::int64_t deadlineNs = static_cast<std::int64_t>(k + 1) * 20'000'000;
        ASSERT_EQ(record.timeStampsNs[k], deadlineNs);
        ASSERT_GE(record.seconds[k] - started, static_cast<double>(deadlineNs) * 1e-9);
    }
    const std::vector<test::SimCall> aborts = log.Read().CallsOf("tv_exp_abort");
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].Out("frames"), std::to_string(afterAbort));
    std::printf("50 fps configured: %zu frames, fitted rate of the arrivals %.3f fps\n", afterAbort,
                FittedRate(record.seconds));
}

TEST_F(SimFrames, NoFrameAfterTheStoppingCallReturns) {
    const std::vector<std::pair<const char*, std::function<void()>>> stops = {
        {"tv_exp_abort", [this] { api.tv_exp_abort(handle, 1); }},
        {"tv_cam_close", [this] { api.tv_cam_close(handle); }},
        {"tv_tavix_uninit", [this] { api.tv_tavix_uninit(); }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        api.tv_tavix_uninit();  // a fresh start for every case
        ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess);
        handle = api.Open(0);
        ASSERT_EQ(api.tv_cam_register_callback_ex3(handle, 1, OnFrame, &record), kTavixSuccess);
        const std::size_t before = record.Count();
        EXPECT_EQ(Start(3), 4096u);  // "very fast": 1000 fps
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop();
        const std::size_t stopped = record.Count();
        EXPECT_GT(stopped, before);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(record.Count(), stopped);
    }
}

TEST_F(SimFrames, RateZeroDeliversNoFrame) {
    Start(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(api.tv_exp_abort(handle, 1), kTavixSuccess);
    EXPECT_EQ(record.Count(), 0u);
}

class SimFrameSchedule : public SimFrames {
  protected:
    SimFrameSchedule() : SimFrames("stopping_frames.json") {}
};

TEST_F(SimFrameSchedule, MaxFramesLeavesSilenceUntilTheAbort) {
    Start(0);  // 1000 fps, one frame
    ASSERT_TRUE(record.WaitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(record.Count(), 1u);
    EXPECT_EQ(api.tv_exp_abort(handle, 1), kTavixSuccess);
    EXPECT_EQ(api.tv_cam_close(handle), kTavixSuccess);
    const test::SimLog calls = log.Read();
    ASSERT_EQ(calls.CallsOf("tv_exp_abort").size(), 1u);
    EXPECT_EQ(calls.CallsOf("tv_exp_abort")[0].Out("frames"), "1");
    EXPECT_EQ(calls.CallsOf("tv_cam_close").back().Out("callbacks"), "1");
    EXPECT_EQ(calls.CallsOf("tv_cam_register_callback_ex3").back().Arg("context"), "1");
}

TEST_F(SimFrameSchedule, FirstFrameComesAfterItsDelayThenAtTheRate) {
    const double started = Now();
    Start(1);  // 100 fps after 400 ms
    ASSERT_TRUE(record.WaitFor(3));
    EXPECT_EQ(api.tv_exp_abort(handle, 1), kTavixSuccess);
    // The delay comes before the first period; the frames keep the period after it.
    EXPECT_EQ(record.timeStampsNs[0], 410'000'000);
    EXPECT_EQ(record.timeStampsNs[1], 420'000'000);
    EXPECT_EQ(record.timeStampsNs[2], 430'000'000);
    EXPECT_GE(record.seconds[0] - started, 0.41);  // never earlier than its time
}

TEST_F(SimFrameSchedule, FrameSizesOfZeroAndBeyondAnyBufferAreSetUp) {
    struct Case {
        std::int16_t speed;
        std::uint32_t frameSize;
        std::uint32_t bufferBytes;
        TavixResult started;
    };
    const Case cases[] = {
        {2, 0, 1 << 20, kTavixSuccess},  // frames of no bytes fit any buffer
        {2, 0, 0, 0},                    // but there is no buffer of no bytes
        {3, 0xFFFFFFFF, 1 << 20, 0},     // larger than the buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " into " + std::to_string(c.bufferBytes));
        ASSERT_TRUE(api.Set(handle, ParamSpeedIndex, c.speed));
        const SensorRegion region{0, 511, 1, 0, 255, 1};
        std::uint32_t frameSize = 1;
        ASSERT_EQ(api.tv_exp_setup_cont(handle, 1, &region, 0, 0, &frameSize, 1), kTavixSuccess);
        EXPECT_EQ(frameSize, c.frameSize);
        EXPECT_EQ(api.tv_exp_start_cont(handle, buffer.data(), c.bufferBytes), c.started);
        if (c.started != kTavixSuccess) {
            EXPECT_EQ(api.ErrorCode(), 110);
        }
        api.tv_exp_abort(handle, 1);
    }
}

}  // namespace
