// Frame events of the simulated library: delivered at the scenario's rate for the
// selected speed, and never after the call that stops the acquisition has returned.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "unit/sim_test_api.h"

namespace {

using Clock = std::chrono::steady_clock;

struct FrameRecord {
    std::mutex mutex;
    std::vector<double> seconds;  // arrival times, steady clock
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seconds.size();
    }
};

void OnFrame(const void*, void* context) {
    auto* record = static_cast<FrameRecord*>(context);
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> lock(record->mutex);
    record->seconds.push_back(now);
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

    test::ScopedEnvironment scenario{"TAVIX_SIM_SCENARIO",
                                     test::ScenarioPath("slow_and_fast_frames.json")};
    test::SimApi api;
    CameraHandle handle = -1;
    FrameRecord record;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 20);
};

TEST_F(SimFrames, FramesArriveAtTheConfiguredRateAndStopBeforeAbortReturns) {
    EXPECT_EQ(Start(2), 262144u);  // "steady": 50 fps
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(api.tv_exp_abort(handle, 1), kTavixSuccess);
    const std::size_t afterAbort = record.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(record.Count(), afterAbort);

    ASSERT_GE(afterAbort, 50u);
    const double rate = FittedRate(record.seconds);
    std::printf("50 fps configured: %zu frames, fitted rate %.3f fps\n", afterAbort, rate);
    EXPECT_NEAR(rate, 50.0, 0.5);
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

}  // namespace
