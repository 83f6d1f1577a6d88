// TavixError against the simulated library: the library's code and message are read
// right after the failed call and appended to the caller's text.
#include "loader/tavix_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "loader/tavix_loader.h"
#include "loader_test_support.h"
#include "test_support.h"

namespace {

using namespace loadertest;

// Each table row runs one full cycle: a scenario makes a simulated call fail, the library is
// loaded from the search path, the row's callable provokes the failure, and a TavixError built
// straight afterwards is compared with the expected sentence. The call log is then read from its
// end, because the constructor's two queries must directly follow the failed call. Another library
// call in between would shift those last entries and fail the checks. The module is released after
// each row, so the next one starts from a fresh load.
TavixResult InitializeFails(const TavixApi& api) {
    return api.tv_tavix_init();
}
TavixResult OpenFails(const TavixApi& api) {
    // Initialisation is checked on its own, so that its failure cannot pass for the wanted failure
    // of the open.
    EXPECT_EQ(api.tv_tavix_init(), kTavixSuccess);
    CameraHandle handle = -1;
    return api.tv_cam_open("Cam-A", &handle, 0);
}

std::string InitFailure(const std::string& code, const std::string& messageJson) {
    return R"({"failures": [{"entry": "tv_tavix_init", "code": )" + code + R"(, "message": )" +
           messageJson + "}]}";
}

TEST(TavixError, AppendsTheLibrarysCodeAndMessage) {
    std::string fullBuffer;  // exactly 255 bytes: the library leaves no NUL after it
    // Each piece carries the length so far ("message-0 ", then "message-10 ", then "message-21 "),
    // so a shifted or repeated part would not compare equal. The last piece may overshoot, hence
    // the resize.
    while (fullBuffer.size() < kTavixErrorMessageSize) {
        fullBuffer += "message-" + std::to_string(fullBuffer.size()) + " ";
    }
    fullBuffer.resize(kTavixErrorMessageSize);

    struct Case {
        const char* what;
        std::string scenario;
        std::function<TavixResult(const TavixApi&)> failingCall;
        std::string callerText;
        std::string code;
        std::string expected;
    };
    const Case cases[] = {
        {"negative code", InitFailure("-7", R"("TAVIX driver service not running")"),
         InitializeFails, "Failure initializing TAVIX", "-7",
         "Failure initializing TAVIX, error code: -7 (TAVIX driver service not running)"},
        {"lowest code", InitFailure("-32768", R"("lowest")"), InitializeFails,
         "Failure initializing TAVIX", "-32768",
         "Failure initializing TAVIX, error code: -32768 (lowest)"},
        {"camera open",
         R"({"cameras": [{"name": "Cam-A"}],
             "failures": [{"entry": "tv_cam_open", "code": 31,
                 "message": "camera not responding"}]})",
         OpenFails, "Failure opening camera", "31",
         "Failure opening camera, error code: 31 (camera not responding)"},
        {"message call fails",
         R"({"failures": [{"entry": "tv_tavix_init", "code": -7, "message": "not running"},
                          {"entry": "tv_error_message", "code": 99, "message": "no table"}]})",
         InitializeFails, "Failure initializing TAVIX", "-7",
         "Failure initializing TAVIX, error code: -7 (unable to get error message)"},
        {"message cut at its first NUL", InitFailure("12", R"("before\u0000after")"),
         InitializeFails, "Failure initializing TAVIX", "12",
         "Failure initializing TAVIX, error code: 12 (before)"},
        {"empty message", InitFailure("5", R"("")"), InitializeFails, "Failure initializing TAVIX",
         "5", "Failure initializing TAVIX, error code: 5 ()"},
        {"message filling the whole buffer", InitFailure("255", "\"" + fullBuffer + "\""),
         InitializeFails, "Failure initializing TAVIX", "255",
         "Failure initializing TAVIX, error code: 255 (" + fullBuffer + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            SimRun sim(c.scenario);
            ScopedSearchPath path(test::SimFolder());
            {
                // The inner scope ends the capture before the checks below can print.
                CaptureStdout quiet;
                ASSERT_TRUE(LoadTavixFromPath());
            }
            const TavixApi& api = *GetTavixLoader()->api;
            ASSERT_NE(c.failingCall(api), kTavixSuccess);
            const TavixError error(c.callerText);
            EXPECT_EQ(std::string(error.what()), c.expected);

            // The code, then the message for that code, right after the failed call.
            const std::vector<std::string> calls = sim.Calls();
            ASSERT_GE(calls.size(), 3u);
            const std::string& failed = calls[calls.size() - 3];
            EXPECT_NE(failed.find(" error=" + c.code + " "), std::string::npos) << failed;
            EXPECT_EQ(calls[calls.size() - 2], "tv_error_code() -> " + c.code);
            // 23 is the length of "tv_error_message(code=" plus the closing parenthesis; "-7"
            // makes it 25. What follows in the entry is not compared, so the row whose message
            // call fails passes the same check.
            EXPECT_EQ(calls.back().substr(0, 23 + c.code.size()),
                      "tv_error_message(code=" + c.code + ")")
                << calls.back();
            CaptureStdout quiet;
            UnloadTavix();
        }
        // A module still mapped would be found again by its name, and the next row would not get a
        // fresh load.
        ReleaseTavixModule();
    }
}

}  // namespace
