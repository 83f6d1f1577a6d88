// The call log of the simulated library records every call with its arguments and
// result, one line each, prefixed by the process id.
#include <gtest/gtest.h>

#include <sstream>

#include "unit/sim_log.h"
#include "unit/sim_test_api.h"

namespace {

// Drives the simulated library through SimApi while TAVIX_SIM_LOG names a file in a temporary
// folder, then reads that file back. The first test compares the whole text line by line, the
// second moves the variable between calls, and the last two give hand-written text to the reader,
// SimLog, without loading the library. Where the library is loaded, the variable is set before
// SimApi is built and the final checks run after its scope has closed, because loading and
// unloading write lines of their own.
TEST(SimCallLog, RecordsEveryCallInOrder) {
    test::TempFolder folder;
    const std::string logPath = folder.Path() + "calls.log";
    test::ScopedEnvironment log("TAVIX_SIM_LOG", logPath);
    test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", "");
    {
        test::SimApi api;
        ASSERT_TRUE(api.Loaded());
        std::uint16_t version = 0;
        std::int16_t count = 0;
        char name[32] = {};
        CameraHandle handle = -1;
        char vendor[32] = {};
        api.tv_tavix_get_ver(&version);
        api.tv_tavix_init();
        api.tv_cam_get_total(&count);
        api.tv_cam_get_name(0, name);
        api.tv_cam_open(name, &handle, 0);
        // The line of this call still shows the selection from before it, sel=0/0/1/0/0; the later
        // lines of the camera show 1/0/1/0/0.
        api.Set<std::int32_t>(handle, ParamReadoutPort, 1);
        // A lambda without captures converts to the plain function pointer the entry takes. The
        // null context is logged as context=0.
        api.tv_cam_register_callback_ex3(
            handle, kTavixEventEndOfFrame, [](const void*, void*) {}, nullptr);
        api.tv_get_param(handle, ParamVendorName, AttrCurrent, vendor);
        // No camera has handle 7, so the call fails with 103, and its line carries no sel field.
        api.tv_get_param(7, ParamVendorName, AttrCurrent, vendor);
        // Here the value after the arrow is the error code itself, 103 from the failed read, and
        // not a success flag.
        api.tv_error_code();
        api.tv_cam_close(handle);
        api.tv_tavix_uninit();
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + " ";
    // The strings broken over two source lines have no comma between them and join into one, so
    // the array has 14 entries: the 12 calls plus attach and detach.
    const char* expected[] = {
        "DLL_PROCESS_ATTACH",
        "tv_tavix_get_ver() -> 1 version=3.2.1",
        "tv_tavix_init() -> 1 scenario=\"built-in\"",
        "tv_cam_get_total() -> 1 count=1",
        "tv_cam_get_name(index=0) -> 1 name=\"TVX-Prime-2048\"",
        "tv_cam_open(name=\"TVX-Prime-2048\", mode=0) -> 1 handle=100",
        "tv_set_param(handle=100, id=0x090200F7, value=1, sel=0/0/1/0/0) -> 1",
        "tv_cam_register_callback_ex3(handle=100, event=1, context=0, sel=1/0/1/0/0) -> 1",
        "tv_get_param(handle=100, id=0x0D020083, attr=0, sel=1/0/1/0/0) -> 1 value=\"Korvalenta\" "
        "size=32",
        "tv_get_param(handle=7, id=0x0D020083, attr=0) -> 0 error=103 message=\"invalid camera "
        "handle 7\"",
        "tv_error_code() -> 103",
        "tv_cam_close(handle=100, sel=1/0/1/0/0) -> 1 callbacks=0",
        "tv_tavix_uninit() -> 1",
        "DLL_PROCESS_DETACH initialized=0 running=0 exit=0",
    };
    std::istringstream lines(test::ReadFileText(logPath));
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        // Stops at the first surplus line, before expected is indexed past its end.
        ASSERT_LT(index, std::size(expected)) << line;
        EXPECT_EQ(line, pid + expected[index]);
        ++index;
    }
    // Catches a log that is too short, which the loop alone would accept.
    EXPECT_EQ(index, std::size(expected));
}

// Shows that the library looks the variable up at every call and not once at load: of 1002
// identical calls, 1000 land in the first file, one in the second and one in neither.
TEST(SimCallLog, FollowsTheVariableFromCallToCall) {
    test::TempFolder folder;
    const std::string first = folder.Path() + "first.log";
    const std::string second = folder.Path() + "second.log";
    test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", "");
    {
        // Declared before api and so destroyed after it: the variable still names the first file
        // while the library unloads, which puts the DETACH line there.
        test::ScopedEnvironment log("TAVIX_SIM_LOG", first);
        test::SimApi api;
        ASSERT_TRUE(api.Loaded());
        api.tv_tavix_init();
        std::int16_t count = 0;
        // Lines are in the file as soon as the call returns.
        for (int i = 0; i < 1000; ++i) {
            api.tv_cam_get_total(&count);
        }
        EXPECT_EQ(test::SimLog(first).CallsOf("tv_cam_get_total").size(), 1000u);
        SetEnvironmentVariableA("TAVIX_SIM_LOG", second.c_str());
        api.tv_cam_get_total(&count);
        // A null value removes the variable, so the next call is written to neither file; the
        // counts of 1000 and 1 below prove it.
        SetEnvironmentVariableA("TAVIX_SIM_LOG", nullptr);
        api.tv_cam_get_total(&count);
        SetEnvironmentVariableA("TAVIX_SIM_LOG", first.c_str());
        api.tv_tavix_uninit();
    }
    const test::SimLog firstLog(first);
    const test::SimLog secondLog(second);
    EXPECT_EQ(firstLog.CallsOf("tv_cam_get_total").size(), 1000u);
    EXPECT_EQ(firstLog.CallsOf("tv_tavix_uninit").size(), 1u);
    EXPECT_EQ(firstLog.CallsOf("DLL_PROCESS_DETACH").size(), 1u);
    // Counts all lines and not only those of one entry: switching to a new file adds no line
    // besides the call itself.
    ASSERT_EQ(secondLog.Calls().size(), 1u);
    EXPECT_EQ(secondLog.Calls()[0].entry, "tv_cam_get_total");
}

TEST(SimCallLog, ReaderSplitsLinesIntoArgumentsResultAndOutputs) {
    // The quoted name contains a comma, a closing parenthesis, an arrow and escaped quotes, so
    // cutting at the first ") -> " would split it wrongly. The region value has bare commas; only
    // a comma followed by a space separates arguments.
    const test::SimLog log = test::SimLog::FromText(
        "12 tv_cam_open(name=\"a, b) -> 1 \\\"q\\\"\", mode=0) -> 1 handle=100\n"
        "12 tv_exp_setup_cont(handle=100, regions=1, region=0,63,1,0,63,1, mode=0, time=0, "
        "bufferMode=1) -> 1 frameSize=8192 fps=20.000000\n"
        "12 tv_get_param(handle=7, id=0x0D020083, attr=0) -> 2 injected=1 error=-3 "
        "message=\"x y\"\n"
        "12 DLL_PROCESS_DETACH initialized=0 running=0 exit=0\n");
    ASSERT_EQ(log.Calls().size(), 4u);
    const test::SimCall& open = log.Calls()[0];
    EXPECT_EQ(open.entry, "tv_cam_open");
    // SimLogText turns the logged form back into the text: the outer quotes go and each \" becomes
    // a plain quote.
    EXPECT_EQ(test::SimLogText(open.Arg("name")), "a, b) -> 1 \"q\"");
    EXPECT_EQ(open.Arg("mode"), "0");
    EXPECT_EQ(open.Out("handle"), "100");
    EXPECT_TRUE(open.Succeeded());
    EXPECT_EQ(log.Calls()[1].Arg("region"), "0,63,1,0,63,1");
    EXPECT_EQ(log.Calls()[1].Arg("bufferMode"), "1");
    const test::SimCall& failed = log.Calls()[2];
    EXPECT_EQ(failed.result, "2");
    EXPECT_EQ(failed.Out("error"), "-3");
    EXPECT_EQ(test::SimLogText(failed.Out("message")), "x y");
    // A line without parentheses and result still parses: the word after the process id is the
    // entry, and the fields after it are outputs.
    EXPECT_EQ(log.Calls()[3].entry, "DLL_PROCESS_DETACH");
    EXPECT_EQ(log.Calls()[3].Out("exit"), "0");
    EXPECT_EQ(log.Calls()[3].lineNumber, 4u);
}

// Each check returns an empty string when its rule holds, otherwise a text describing the
// violation. The first case opens handle 100 again after a close and a new init, so a reused
// number must not count as a violation.
TEST(SimCallLog, ChecksFindCamerasNotClosedOnceAndCallsAfterClose) {
    const std::string open = "1 tv_cam_open(name=\"A\", mode=0) -> 1 handle=100\n";
    const std::string read = "1 tv_get_param(handle=100, id=0x0D020083, attr=8) -> 1 value=1\n";
    const std::string close = "1 tv_cam_close(handle=100) -> 1 callbacks=0\n";
    const std::string init = "1 tv_tavix_init() -> 1 scenario=\"built-in\"\n";
    const std::string uninit = "1 tv_tavix_uninit() -> 1\n";
    struct Case {
        const char* name;
        std::string log;
        const char* closedOnce;  // the start of the violation; "" when none
        const char* afterClose;
    };
    const Case cases[] = {
        {"proper", init + open + read + close + uninit + init + open + close + uninit, "", ""},
        {"never closed", open + read + uninit, "camera handle 100 never closed", ""},
        {"closed twice", open + close + close, "camera handle 100 closed a second time",
         "tv_cam_close with handle 100 after its close"},
        {"closed without open", close, "tv_cam_close of handle 100, which no open", ""},
        {"read after close", open + close + read, "",
         "tv_get_param with handle 100 after its close"},
        {"call after uninit", init + uninit + "1 tv_error_code() -> 0\n", "",
         "tv_error_code after tv_tavix_uninit"},
        // A close in another process closes nothing of this one.
        {"other process", open + "2 tv_cam_close(handle=100) -> 0 error=103\n",
         "camera handle 100 never closed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::SimLog log = test::SimLog::FromText(c.log);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(log.CheckCamerasClosedOnce().rfind(c.closedOnce, 0), 0u)
            << log.CheckCamerasClosedOnce();
        EXPECT_EQ(log.CheckNothingAfterClose().rfind(c.afterClose, 0), 0u)
            << log.CheckNothingAfterClose();
        // An empty prefix matches any text, so the prefix test alone would let an unexpected
        // violation through in a case that expects none.
        EXPECT_EQ(log.CheckCamerasClosedOnce().empty(), std::string(c.closedOnce).empty());
        EXPECT_EQ(log.CheckNothingAfterClose().empty(), std::string(c.afterClose).empty());
    }
}

}  // namespace
