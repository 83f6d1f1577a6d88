// Injected failures of the simulated library hit exactly the calls their rule names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "unit/sim_test_api.h"

namespace {

// Loads the library with scenario files whose rules make chosen calls fail, and checks that those
// calls report the rule's code and message while their neighbours succeed. The first test counts
// repeated calls on one camera, the second runs a table of single failures, each under its own
// scenario, and the third walks through ports, speeds and gains. In each, the scenario is chosen
// before the library is initialised, and code and message are read after the call they belong to.
TEST(SimFailure, RuleHitsOnlyTheNthMatchingCall) {
    test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", test::ScenarioPath("failures.json"));
    test::SimApi api;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess) << api.ErrorMessage();
    const CameraHandle handle = api.Open(0);
    ASSERT_NE(handle, -1) << api.ErrorMessage();

    // Rule: the 2nd AttrCurrent read of the vendor name of camera 0. The availability
    // reads in between do not match it and do not count.
    for (int call = 1; call <= 4; ++call) {
        SCOPED_TRACE(call);
        std::uint16_t available = 0;
        // The reads alternate between available and current. If both counted, the second match
        // would be the text of call 1 and not that of call 2.
        ASSERT_TRUE(api.Get(handle, ParamVendorName, AttrAvailable, available));
        const std::string text = api.Text(handle, ParamVendorName);
        if (call == 2) {
            EXPECT_EQ(text, "<failed>");
            EXPECT_EQ(api.ErrorCode(), -42);
            EXPECT_EQ(api.ErrorMessage(), "vendor name not readable");
        } else {
            EXPECT_EQ(text, "Korvalenta");
        }
    }

    // Rule without a call number: every read of the feature id fails, the name does not.
    for (int call = 1; call <= 2; ++call) {
        std::int32_t id = 0;
        EXPECT_FALSE(api.Get(handle, ParamPpFeatureId, AttrCurrent, id));
        EXPECT_EQ(api.ErrorCode(), 5);
        // The name is read right after the failed id read, which shows that an injected failure
        // does not spoil the next call.
        EXPECT_EQ(api.Text(handle, ParamPpFeatureName), "Denoise");
    }

    // Rule: the 3rd acquisition set-up of camera 0.
    const SensorRegion region{0, 2047, 1, 0, 2047, 1};
    for (int call = 1; call <= 4; ++call) {
        SCOPED_TRACE(call);
        std::uint32_t frameSize = 0;
        const TavixResult result = api.tv_exp_setup_cont(handle, 1, &region, 0, 0, &frameSize, 1);
        // Both sides are booleans: success is required for calls 1, 2 and 4, and failure for call
        // 3.
        EXPECT_EQ(result == kTavixSuccess, call != 3);
    }
    // Call 4 has succeeded since, yet the error of call 3 is still reported: a successful call
    // does not clear it.
    EXPECT_EQ(api.ErrorCode(), -100);
    EXPECT_EQ(api.ErrorMessage(), "acquisition set-up failed");

    // Rule by camera name: camera 1 cannot be opened.
    EXPECT_EQ(api.Open(1), -1);
    EXPECT_EQ(api.ErrorCode(), 31);
    EXPECT_EQ(api.ErrorMessage(), "camera not responding");

    api.tv_cam_close(handle);
    EXPECT_EQ(api.tv_tavix_uninit(), kTavixSuccess);
}

TEST(SimFailure, LibraryCallsFailAsTheScenarioSays) {
    struct Case {
        const char* scenario;
        std::function<TavixResult(test::SimApi&)> call;
        // The exact value the call must return. Failures may be 2, 256 or 0xFFFF, so a result has
        // to be compared with kTavixSuccess and not merely with zero.
        TavixResult result;
        std::int16_t code;
        const char* message;
    };
    // Returns a camera handle, or -1 when the open fails, and not a TavixResult. The result of the
    // init is not checked here; a failure shows in the call that follows. The table's lambdas hold
    // this one by reference, so it must be declared before them.
    const auto openFirst = [](test::SimApi& api) {
        api.tv_tavix_init();
        return api.Open(0);
    };
    const Case cases[] = {
        {"init_fails.json", [](test::SimApi& api) { return api.tv_tavix_init(); }, 0, -7,
         "TAVIX driver service not running"},
        {"version_fails.json",
         [](test::SimApi& api) {
             // The version is asked for without a preceding init.
             std::uint16_t version = 0;
             return api.tv_tavix_get_ver(&version);
         },
         0, 12, "library version unknown"},
        // tv_error_message itself fails: the code stays readable.
        {"error_message_fails.json",
         [&](test::SimApi& api) { return static_cast<TavixResult>(openFirst(api) == -1 ? 0 : 1); },
         0, -3, "<no message>"},
        // Failing results other than 0.
        {"odd_counts_and_flags.json",
         [&](test::SimApi& api) { return api.tv_pp_reset(openFirst(api)); }, 2, 9, "reset refused"},
        {"odd_counts_and_flags.json",
         [&](test::SimApi& api) {
             const CameraHandle handle = openFirst(api);
             std::uint32_t length = 0;
             // Index 2 is read first and must succeed, so the failure at index 3 is shown not to
             // hit every length read.
             EXPECT_EQ(api.tv_enum_str_length(handle, ParamReadoutPort, 2, &length), 1);
             return api.tv_enum_str_length(handle, ParamReadoutPort, 3, &length);
         },
         0xFFFF, 12, "name length not readable"},
        {"odd_counts_and_flags.json",
         [&](test::SimApi& api) {
             std::int16_t parameter = 0;
             return api.tv_set_param(openFirst(api), ParamPpParamIndex, &parameter);
         },
         256, 13, "parameter not selectable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // This and api live for one round of the loop, so each case loads the library under its
        // own scenario. The api is destroyed first, while the variable is still set.
        test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", test::ScenarioPath(c.scenario));
        test::SimApi api;
        ASSERT_TRUE(api.Loaded());
        // Has to come before the two checks below, which read the error this call leaves behind.
        EXPECT_EQ(c.call(api), c.result);
        EXPECT_EQ(api.ErrorCode(), c.code);
        EXPECT_EQ(api.ErrorMessage(), c.message);
        // Runs for every case, even where the init failed or was never called, so its result is
        // not checked.
        api.tv_tavix_uninit();
    }
}

// Collects the failures in a list and compares it once at the end, so a rule that hits too many
// combinations shows up as well as one that hits none.
TEST(SimFailure, SelectionRuleFailsOnlyOnItsPortSpeedAndGain) {
    // Rule: the gain name read on P0-S1-G2. Both ports have the same speeds and gains.
    test::SimSession session("odd_counts_and_flags.json");
    // A text here means that the session could not be set up; the handle is used only when it is
    // empty.
    ASSERT_EQ(session.problem, "");
    test::SimApi& api = session.api;
    const CameraHandle handle = session.handle;
    std::vector<std::string> failed;
    for (const std::int32_t port : {3, 4}) {
        ASSERT_TRUE(api.Set(handle, ParamReadoutPort, port));
        for (std::int16_t speed = 0; speed < 2; ++speed) {
            ASSERT_TRUE(api.Set(handle, ParamSpeedIndex, speed));
            std::int16_t gainMax = 0;
            // Asked anew under each port and speed, so the loop follows the range valid for the
            // current selection. Gains count from 1, speeds from 0.
            ASSERT_TRUE(api.Get(handle, ParamGainIndex, AttrMax, gainMax));
            for (std::int16_t gain = 1; gain <= gainMax; ++gain) {
                ASSERT_TRUE(api.Set(handle, ParamGainIndex, gain));
                std::uint16_t available = 0;
                ASSERT_TRUE(api.Get(handle, ParamGainName, AttrAvailable, available));
                const std::string name = api.Text(handle, ParamGainName);
                if (name == "<failed>") {
                    char where[64];
                    std::snprintf(where, sizeof(where), "%d-%d-%d %d", port, speed, gain,
                                  api.ErrorCode());
                    failed.push_back(where);
                } else {
                    // Every other gain must still give its own name, for example G2 for gain 2.
                    EXPECT_EQ(name, std::string("G").append(std::to_string(gain)));
                }
            }
        }
    }
    // Exactly one entry: port 3, speed 1, gain 2, with code 77. The same speed and gain on port 4
    // must be readable.
    EXPECT_EQ(failed, std::vector<std::string>{"3-1-2 77"});
}

}  // namespace
