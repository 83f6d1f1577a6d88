// The capture tool's run against the simulated library: what it may do to a camera
// (read through the library's call log) and how it fails.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <fstream>
#include <memory>
#include <utility>

#include "camera/camera_params.h"
#include "capture/capture_options.h"
#include "capture/capture_program.h"
#include "unit/capture_support.h"
#include "unit/loader_test_support.h"
#include "unit/sim_log.h"
#include "unit/test_support.h"

namespace {

using loadertest::ScopedSearchPath;

// Short waits: a few frames, no pauses around the systems info.
capture::CaptureSettings ShortWaits() {
    capture::CaptureSettings settings;
    settings.timing.minFrames = 3;
    settings.timing.minSeconds = 0.2;
    settings.timing.frameWait = std::chrono::milliseconds(400);
    settings.bytesPerMiB = std::uint64_t{64} << 10;  // a 112 MiB frame buffer at most
    settings.systemsInfoPause = std::chrono::milliseconds(0);
    // The report's camera phase: no host sections, no memory copy.
    settings.sections = loadertest::CameraPhaseOnly();
    return settings;
}

struct CaptureRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

CaptureRun RunTool(const std::vector<std::string>& arguments, ReportContext& context) {
    CaptureRun run;
    std::ostringstream out;
    std::ostringstream err;
    run.exitCode = capture::RunCapture(arguments, context, out, err, ShortWaits());
    run.out = out.str();
    run.err = err.str();
    loadertest::ReleaseTavixModule();
    return run;
}

CaptureRun RunTool(const std::vector<std::string>& arguments) {
    ReportContext context;
    return RunTool(arguments, context);
}

// Every file in a folder.
std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// "" when the log shows a capture that kept the safety rules, put everything back and
// uninitialised the library.
std::string CheckOnlyReads(const test::SimLog& log) {
    if (std::string problem = capturetest::CheckSafety(log, {}); !problem.empty()) {
        return problem;
    }
    const std::vector<test::SimCall> inits = log.CallsOf("tv_tavix_init");
    const std::vector<test::SimCall> uninits = log.CallsOf("tv_tavix_uninit");
    if (inits.empty() || uninits.empty() || uninits.back().lineNumber < inits.back().lineNumber) {
        return "the library was not uninitialised after its initialisation";
    }
    return "";
}

// The capture of every scenario with cameras, with frame timing, through the call log;
// one test per scenario, each capture fills the frame-rate buffer of the machine's size.
// The flag: whether the report's frame-rate section starts an acquisition there.
class CapturedScenario : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(CapturedScenario, OnlyReadsAndPutsBackWhatItChanges) {
    const ScopedSearchPath path(test::SimFolder());
    {
        const auto& [scenario, acquires] = GetParam();
        const test::TempFolder folder;
        const loadertest::ScenarioFile file(
            capturetest::KeepingWrites(test::ReadFileText(test::ScenarioPath(scenario))));
        const capturetest::ScopedStateLog log;
        const CaptureRun run = RunTool({folder.Path() + "site.json"});
        EXPECT_EQ(run.exitCode, capture::kExitWritten) << run.err;
        const test::SimLog calls = log.log.Read();
        EXPECT_EQ(calls.CheckCamerasClosedOnce(), "");
        EXPECT_EQ(calls.CheckNothingAfterClose(), "");
        EXPECT_EQ(CheckOnlyReads(calls), "");
        EXPECT_EQ(!calls.CallsOf("tv_exp_start_cont").empty(), acquires);
    }
}

INSTANTIATE_TEST_SUITE_P(Capture, CapturedScenario,
                         ::testing::Values(std::make_pair("default.json", true),
                                           std::make_pair("two_cameras.json", true),
                                           std::make_pair("failures.json", true),
                                           std::make_pair("two_cameras_failures.json", true),
                                           std::make_pair("stopping_frames.json", true),
                                           std::make_pair("odd_counts_and_flags.json", false),
                                           std::make_pair("edge_texts.json", true)),
                         [](const ::testing::TestParamInfo<std::pair<const char*, bool>>& param) {
                             return test::TestNameOfFile(param.param.first);
                         });

// Without frame timing nothing but selections is written and nothing is started.
TEST(Capture, WithoutFramesStartsNothing) {
    const ScopedSearchPath path(test::SimFolder());
    const test::TempFolder folder;
    const loadertest::ScenarioFile file(
        capturetest::KeepingWrites(test::ReadFileText(test::ScenarioPath("default.json"))));
    const capturetest::ScopedStateLog log;
    const CaptureRun run = RunTool({"--no-frames", folder.Path() + "site.json"});
    EXPECT_EQ(run.exitCode, capture::kExitWritten) << run.err;
    const test::SimLog calls = log.log.Read();
    EXPECT_TRUE(calls.CallsOf("tv_exp_start_cont").empty());
    for (const test::SimCall& call : calls.CallsOf("tv_set_param")) {
        EXPECT_NE(call.Arg("id"), "0x0B0300A8") << call.line;
    }
    EXPECT_EQ(CheckOnlyReads(calls), "");
    EXPECT_NE(
        run.out.find("Captured 1 camera, 2 ports, 4 speeds, 8 gains, 0 failures recorded; wrote '" +
                     folder.Path() + "site.json'"),
        std::string::npos)
        << run.out;
    // The file says why its replay shows no rate.
    EXPECT_EQ(
        sim::ReadScenarioFile(folder.Path() + "site.json").comment,
        "captured with --no-frames: no frame rate was measured, so every rate replays as N/A");
}

// Without arguments (a double-click) it says what it is for and how to use it.
TEST(Capture, WithoutArgumentsPrintsTheUsage) {
    const CaptureRun run = RunTool({});
    EXPECT_EQ(run.exitCode, capture::kExitUsage);
    EXPECT_EQ(run.out, capture::kUsage);
    EXPECT_EQ(run.err, "");
}

// Stopped while it waits for a frame (slow_frames.json: one every 2 s): the acquisition is aborted,
// the camera closed, the library uninitialised and no file written.
TEST(Capture, StoppedCaptureCleansUpAndWritesNothing) {
    const ScopedSearchPath path(test::SimFolder());
    const test::TempFolder folder;
    const loadertest::ScenarioFile file(
        capturetest::KeepingWrites(test::ReadFileText(test::ScenarioPath("slow_frames.json"))));
    const capturetest::ScopedStateLog state;
    const test::ScopedSimLog& log = state.log;
    ReportContext context;
    // Stopped once the first acquisition runs (its frame comes 2 s after the start), as
    // the log shows: a stop after a fixed time would come before it on a busy machine.
    std::thread stopper([&context, &log] {
        for (int i = 0; i < 6000 && log.Read().CallsOf("tv_exp_start_cont").empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        context.RequestAbort();
        { std::lock_guard lock(context.frameMutex); }
        context.frameCondition.notify_all();
    });
    capture::CaptureSettings settings = ShortWaits();
    settings.timing.frameWait = std::chrono::milliseconds(20000);
    std::ostringstream out;
    std::ostringstream err;
    const int code =
        capture::RunCapture({folder.Path() + "site.json"}, context, out, err, settings);
    stopper.join();
    loadertest::ReleaseTavixModule();
    EXPECT_EQ(code, capture::kExitFailed);
    EXPECT_EQ(err.str(), "Capture stopped; '" + folder.Path() + "site.json' not written\n");
    EXPECT_TRUE(FolderFiles(folder.Path()).empty());
    const test::SimLog calls = log.Read();
    EXPECT_FALSE(calls.CallsOf("tv_exp_start_cont").empty());
    EXPECT_EQ(calls.CheckCamerasClosedOnce(), "");
    EXPECT_EQ(calls.CheckNothingAfterClose(), "");
    EXPECT_EQ(CheckOnlyReads(calls), "");
}

// A fault: one line, a non-zero exit, an existing file left as it was and no
// temporary file left beside it.
TEST(Capture, FaultsLeaveTheOldFileAndNothingElse) {
    struct FaultCase {
        const char* name;
        std::string searchFolder;  // empty: no library on the search path
        const char* scenario;
        std::vector<std::string> extraArguments;
        int exitCode;
        std::string line;  // "{system}" stands for a system text
    };
    const std::vector<FaultCase> cases = {
        {"no library",
         "",
         "default.json",
         {},
         capture::kExitFailed,
         "Failed to load native TAVIX library from PATH (Unable to load library 'tavix64.dll' "
         "({system}))"},
        {"entry missing",
         loadertest::SimVariantFolder(),
         "default.json",
         {},
         capture::kExitFailed,
         "Failed to load all required symbols, library unloaded ({system})"},
        {"init fails",
         test::SimFolder(),
         "init_fails.json",
         {},
         capture::kExitFailed,
         "Failure initializing TAVIX, error code: -7 (TAVIX driver service not running)"},
        {"extra argument",
         test::SimFolder(),
         "default.json",
         {"more.json"},
         capture::kExitUsage,
         "quervalis-capture: one output file only, 'more.json' is one too many (--help prints the "
         "usage)"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempFolder folder;
        const std::string out = folder.Path() + "site.json";
        std::ofstream(out) << "old";
        std::unique_ptr<ScopedSearchPath> path;
        if (!c.searchFolder.empty()) {
            path = std::make_unique<ScopedSearchPath>(c.searchFolder);
        }
        const test::ScopedEnvironment file("TAVIX_SIM_SCENARIO", test::ScenarioPath(c.scenario));
        std::vector<std::string> arguments = {out};
        arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
        const CaptureRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.back(), '\n');
        loadertest::ExpectText(run.err.substr(0, run.err.size() - 1), c.line);
        EXPECT_EQ(test::ReadFileText(out), "old");
        EXPECT_EQ(FolderFiles(folder.Path()), std::vector<std::string>{"site.json"});
    }
}

// An output path that cannot be written stops the capture before it opens anything.
TEST(Capture, UnwritableOutputOpensNoCamera) {
    const ScopedSearchPath path(test::SimFolder());
    const test::TempFolder folder;
    const test::ScopedSimLog log;
    // A read-only file: Windows refuses to move a file over it, Wine does not; both are
    // refused before any camera is opened.
    const std::string readOnly = folder.Path() + "read-only.json";
    std::ofstream(readOnly) << "old";
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    for (const std::string& out : {folder.Path() + "missing\\site.json", folder.Path(), readOnly}) {
        SCOPED_TRACE(out);
        const CaptureRun run = RunTool({out});
        EXPECT_EQ(run.exitCode, capture::kExitFailed);
        EXPECT_EQ(run.err.rfind("Cannot write '" + out + "'", 0), 0U) << run.err;
    }
    EXPECT_TRUE(log.Read().CallsOf("tv_cam_open").empty());
    EXPECT_EQ(test::ReadFileText(readOnly), "old");
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Any file name: the arguments are UTF-8 and reach the system's wide file calls, also
// for characters the ANSI code page lacks.
TEST(Capture, WritesAnyUnicodeFileName) {
    const ScopedSearchPath path(test::SimFolder());
    const test::TempFolder folder;
    const std::wstring name = L"site-\u03c9-\u6e2c\u5b9a.json";  // omega, two CJK characters
    const std::string utf8 = folder.Path() + "site-\xCF\x89-\xE6\xB8\xAC\xE5\xAE\x9A.json";
    const CaptureRun run = RunTool({"--no-frames", utf8});
    EXPECT_EQ(run.exitCode, capture::kExitWritten) << run.err;
    const std::wstring wideFolder(folder.Path().begin(), folder.Path().end());
    // The site's report beside it, of the same name.
    const std::wstring report = name.substr(0, name.size() - 4) + L"txt";
    for (const std::wstring& file : {name, report}) {
        EXPECT_NE(GetFileAttributesW((wideFolder + file).c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(FolderFiles(folder.Path()).size(), 2u);
    DeleteFileW((wideFolder + name).c_str());
    DeleteFileW((wideFolder + report).c_str());
}

}  // namespace

namespace {

// The safety check on logs made to break one rule each: the cameras' state at the end
// against the start, and a close during an acquisition.
TEST(CaptureSafetyCheck, FindsACameraLeftChangedAndACloseThatSkipsTheAbort) {
    const std::string clear = test::Hex(ParamClearMode);
    const std::string init = "1 tv_tavix_init() -> 1 scenario=\"s\"\n";
    const std::string open = "1 tv_cam_open(name=\"A\", mode=0) -> 1 handle=100\n";
    const std::string uninit = "1 tv_tavix_uninit() -> 1\n";
    auto state = [&](const char* at, const char* port, const char* mode, const char* pp) {
        return std::string("1 STATE at=") + at + " camera=0 name=\"A\" port=" + port +
               " speed=0 gain=1 pp_feature=0 pp_parameter=0 " + clear + "=" + mode +
               " pp0.0=" + pp + "\n";
    };
    const std::string start = state("init", "0", "2", "4") + init + open;
    const std::string acquire =
        "1 tv_exp_setup_cont(handle=100, regions=1, region=0,1,1,0,1,1, mode=0, time=1, "
        "bufferMode=1, "
        "sel=0/0/1/0/0) -> 1 frameSize=8\n"
        "1 tv_exp_start_cont(handle=100, size=8, sel=0/0/1/0/0) -> 1\n";
    const std::string abortFails =
        "1 tv_exp_abort(handle=100, mode=0, sel=0/0/1/0/0) -> 0 error=-3 message=\"no\"\n";
    const std::string close = "1 tv_cam_close(handle=100, sel=0/0/1/0/0) -> 1 callbacks=0\n";
    const std::string ppCounts = "1 tv_get_param(handle=100, id=" + test::Hex(ParamPpIndex) +
                                 ", attr=1, sel=0/0/1/0/0) -> 1 value=1\n" +
                                 "1 tv_get_param(handle=100, id=" + test::Hex(ParamPpParamIndex) +
                                 ", attr=1, sel=0/0/1/0/0) -> 1 value=2\n";
    auto ppRead = [](const char* parameter) {
        return "1 tv_get_param(handle=100, id=" + test::Hex(ParamPpParam) +
               ", attr=0, sel=0/0/1/0/" + parameter + ") -> 1 value=4\n";
    };
    auto ppWrite = [](const char* parameter) {
        return "1 tv_set_param(handle=100, id=" + test::Hex(ParamPpParam) +
               ", value=4, sel=0/0/1/0/" + parameter + ") -> 1\n";
    };
    const std::string reset = "1 tv_pp_reset(handle=100, sel=0/0/1/0/0) -> 1\n";
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> notPutBack;
        const char* problem;  // "" or a part of the problem found
    };
    const Case cases[] = {
        {"all as it was", start + close + state("uninit", "0", "2", "4") + uninit, {}, ""},
        {"a setting left",
         start + close + state("uninit", "0", "3", "4") + uninit,
         {},
         "holds 0x0902020B=3 at the end, 2 at the start"},
        {"a setting left and named",
         start + close + state("uninit", "0", "3", "4") + uninit,
         {"Camera 0 ('A'): clear mode was 2, is 3"},
         ""},
        {"another setting named",
         start + close + state("uninit", "0", "3", "4") + uninit,
         {"Camera 0 ('A'): metadata was 2, is 3"},
         "0x0902020B=3"},
        {"a port left",
         start + close + state("uninit", "1", "2", "4") + uninit,
         {},
         "holds port=1"},
        {"a port left and named, its gain with it",
         start + close +
             "1 STATE at=uninit camera=0 name=\"A\" port=1 speed=0 gain=3 pp_feature=0 "
             "pp_parameter=0 " +
             clear + "=2 pp0.0=4\n" + uninit,
         {"Camera 0 ('A'): readout port was 0, is 1"},
         ""},
        {"a gain left while another camera's port is named",
         start + close +
             "1 STATE at=uninit camera=0 name=\"A\" port=0 speed=0 gain=3 pp_feature=0 "
             "pp_parameter=0 " +
             clear + "=2 pp0.0=4\n" + uninit,
         {"Camera 1 ('B'): readout port was 0, is 1"},
         "holds gain=3"},
        {"an unread post-processing value reset",
         start + close + state("uninit", "0", "2", "1") + uninit,
         {},
         "holds pp0.0=1"},
        {"no uninitialisation", start + close, {}, "not uninitialised"},
        {"a reset before every value was read",
         start + ppCounts + ppRead("0") + reset + close + state("uninit", "0", "2", "4") + uninit,
         {},
         "a post-processing reset before every value it changes was read"},
        {"a reset after every value was read",
         start + ppCounts + ppRead("0") + ppRead("1") + reset + ppWrite("0") + ppWrite("1") +
             close + state("uninit", "0", "2", "4") + uninit,
         {},
         ""},
        {"a close without an abort",
         start + acquire + close + state("uninit", "0", "2", "4") + uninit,
         {},
         "a call while an acquisition may run: 1 tv_cam_close"},
        {"a close after a failed abort",
         start + acquire + abortFails + close + state("uninit", "0", "2", "4") + uninit,
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem =
            capturetest::CheckSafety(test::SimLog::FromText(c.log), c.notPutBack);
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

}  // namespace
