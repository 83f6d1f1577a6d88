// Delay rules of the simulated library: a matching call waits its time (or for ever)
// before it does anything else, then goes on as usual; the call log shows its begin and
// its return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "unit/sim_log.h"
#include "unit/sim_test_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// A scenario file of one camera with these delay and failure rules, for the life of the
// object.
class DelayScenario {
  public:
    DelayScenario(const std::string& delays, const std::string& failures)
        : path_(folder_.Path() + "\\delays.json") {
        std::ofstream(path_)
            << R"({"cameras": [{"name": "A", "params": {"ParamVendorName": "K"}}],)"
            << R"( "delays": )" << delays << R"(, "failures": )" << failures << "}";
        variable_.emplace("TAVIX_SIM_SCENARIO", path_);
    }

  private:
    test::TempFolder folder_;
    std::string path_;
    std::optional<test::ScopedEnvironment> variable_;
};

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(SimDelay, TheNthMatchingCallWaitsThenGoesOnAndMayStillFail) {
    const DelayScenario scenario(
        R"([{"entry": "tv_cam_open", "camera": 0, "call": 2, "delay_ms": 300},
            {"entry": "tv_get_param", "param": "ParamVendorName", "attribute": "AttrCurrent",
             "delay_ms": 200}])",
        R"([{"entry": "tv_get_param", "param": "ParamVendorName", "attribute": "AttrCurrent",
             "code": 9, "message": "vendor name not readable"}])");
    const test::ScopedSimLog log;
    {
        test::SimApi api;
        ASSERT_TRUE(api.Loaded());
        ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess) << api.ErrorMessage();
        const CameraHandle first = api.Open(0);
        ASSERT_NE(first, -1) << api.ErrorMessage();
        // The delay comes before the failure: the read waits, then fails as its rule says.
        Clock::time_point start = Clock::now();
        EXPECT_EQ(api.Text(first, ParamVendorName), "<failed>");
        EXPECT_GE(MillisecondsSince(start), 200);
        EXPECT_EQ(api.ErrorCode(), 9);
        api.tv_cam_close(first);
        // The second open waits its 300 ms, then opens the camera.
        start = Clock::now();
        const CameraHandle second = api.Open(0);
        EXPECT_GE(MillisecondsSince(start), 300);
        EXPECT_NE(second, -1) << api.ErrorMessage();
        api.tv_cam_close(second);
        api.tv_tavix_uninit();
    }
    // Each delayed call: its BEGIN line, then its own line with the same delay; no other
    // call has either.
    std::vector<std::string> delayed;
    const test::SimLog calls = log.Read();
    for (const test::SimCall& call : calls.Calls()) {
        if (call.entry == "BEGIN" || !call.Out("delay_ms").empty()) {
            delayed.push_back(call.entry + " " + call.line.substr(call.line.find("delay_ms=")));
        }
    }
    EXPECT_EQ(delayed,
              (std::vector<std::string>{"BEGIN delay_ms=200", "tv_get_param delay_ms=200",
                                        "BEGIN delay_ms=300", "tv_cam_open delay_ms=300"}));
}

TEST(SimDelay, AHeldCallNeverReturns) {
    const DelayScenario scenario(
        R"([{"entry": "tv_cam_open", "camera": "A", "delay_ms": "forever"}])", "[]");
    const test::ScopedSimLog log;
    // Left loaded: its call is held inside it until the process ends.
    auto* api = new test::SimApi;
    ASSERT_TRUE(api->Loaded());
    ASSERT_EQ(api->tv_tavix_init(), kTavixSuccess) << api->ErrorMessage();
    static std::atomic<bool> returned{false};
    std::thread([api] {
        api->Open(0);
        returned = true;
    }).detach();
    // The call has begun (its BEGIN line), and a second later it still has not returned.
    std::vector<test::SimCall> begun;
    for (int i = 0; i < 200 && begun.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        begun = log.Read().CallsOf("BEGIN");
    }
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(begun[0].line.substr(begun[0].line.find("BEGIN")),
              R"(BEGIN tv_cam_open(name="A", mode=0) delay_ms=forever)");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(log.Read().CallsOf("tv_cam_open").empty());
}

}  // namespace
