// The report's camera phase with the real load, initialisation, uninitialisation and
// unload against the simulated library; the host sections are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "loader/tavix_binding.h"
#include "loader_test_support.h"
#include "report/path_info.h"
#include "report/report_driver.h"
#include "report/report_text.h"
#include "test_support.h"

namespace {

using namespace loadertest;

// The parentheses matter: with braces this would be a string of two characters, '<' (code 60) and
// '*'.
const std::string kSeparator(60, '*');

// Counts logged calls by how they begin, so the caller sets the strictness: "tv_tavix_uninit("
// matches a call with any result, "tv_tavix_uninit() -> 1" just those that returned 1. The opening
// parenthesis keeps longer function names from matching.
long Count(const std::vector<std::string>& calls, const std::string& prefix) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.compare(0, prefix.size(), prefix) == 0;
    });
}

TEST(CameraPhase, FailedInitializationPrintsOneLineThenUnloadsWithoutUninitializing) {
    SimRun sim(R"({"version": "3.2.1", "failures": [{"entry": "tv_tavix_init", "code": -7,
                   "message": "TAVIX driver service not running"}]})");
    // Must be in place before RunReport, which finds tavix64.dll through PATH; the output below
    // names it as found there.
    ScopedSearchPath path(test::SimFolder());
    ReportContext context;
    CaptureStdout output;
    RunReport(context, CameraPhaseOnly());

    // The code -7 and the message from the scenario both have to reach the failure line. Comparing
    // the whole output also proves that no camera line is printed after the failure.
    EXPECT_EQ(output.Lines(),
              (std::vector<std::string>{
                  kSeparator,
                  "OS: TestOS (64-bit)",
                  kSeparator,
                  kSeparator,
                  "Found native TAVIX in PATH: tavix64.dll",
                  "Path: '" + PathInfo(test::SimLibraryPath()).folder + "'",
                  "TAVIX API version: 3.2.1",
                  kSeparator,
                  "Failure initializing TAVIX, error code: -7 (TAVIX driver service not running)",
                  kSeparator,
                  "TAVIX library unloaded",
                  kSeparator,
                  kSeparator,
                  "All tasks done",
              }));
    // Read after RunReport has returned, so the log includes the unload.
    const std::vector<std::string> calls = sim.Calls();
    EXPECT_EQ(Count(calls, "tv_tavix_init("), 1);
    EXPECT_EQ(Count(calls, "tv_tavix_uninit("), 0) << ::testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, "DLL_PROCESS_DETACH"), 1) << "unloaded";
    EXPECT_EQ(CurrentTavixLoader(), nullptr);
}

// After a successful initialisation the library is uninitialised exactly once, before
// the unload, however the camera phase ends.
TEST(CameraPhase, UninitializesExactlyOnceAfterSuccessfulInitialization) {
    // One way for the camera phase to end. The scenario drives the simulated library, and arrange
    // may replace a report section before the run.
    struct Case {
        const char* what;
        std::string scenario;
        std::function<void(ReportSections&)> arrange;
        std::string phaseLine;  // what the camera phase prints between its separators
        bool aborted;
    };
    // The phase ends through an empty camera list, a failing list call, an exception and an abort
    // request. Scenarios that give no version still expect 3.2.1 in the output.
    const Case cases[] = {
        {"no cameras", R"({"version": "3.2.1", "cameras": []})", [](ReportSections&) {},
         "No cameras found", false},
        {"the camera list fails",
         R"({"failures": [{"entry": "tv_cam_get_total", "code": 31, "message": "bus error"}]})",
         [](ReportSections&) {}, "Failure getting camera count, error code: 31 (bus error)", false},
        {"a camera section runs out of memory", R"({"cameras": [{"name": "Cam-A"}]})",
         [](ReportSections& s) {
             // The exception leaves the section unhandled, so the code that called it has to catch
             // it, print its text and still uninitialise. The expected text is taken from what()
             // because its wording depends on the standard library.
             s.reportCameras = [](ReportContext&, const std::vector<std::string>&) {
                 throw std::bad_alloc();
             };
         },
         std::bad_alloc().what(), false},
        {"the window closes during the camera reports", R"({"cameras": [{"name": "Cam-A"}]})",
         [](ReportSections& s) {
             s.reportCameras = [](ReportContext& context, const std::vector<std::string>&) {
                 kx::PrintLine("[cameras]");
                 // The section returns normally after setting the flag; the abort shows later, in
                 // the closing lines.
                 context.abortRequested = true;
             };
         },
         "[cameras]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // These objects live in an inner block so that they are gone before ReleaseTavixModule
            // runs and the next row starts.
            SimRun sim(c.scenario);
            ScopedSearchPath path(test::SimFolder());
            ReportSections sections = CameraPhaseOnly();
            c.arrange(sections);
            ReportContext context;
            CaptureStdout output;
            RunReport(context, sections);

            std::vector<std::string> expected = {
                kSeparator,
                "OS: TestOS (64-bit)",
                kSeparator,
                kSeparator,
                "Found native TAVIX in PATH: tavix64.dll",
                "Path: '" + PathInfo(test::SimLibraryPath()).folder + "'",
                "TAVIX API version: 3.2.1",
                kSeparator,
                c.phaseLine,
                kSeparator,
                "TAVIX library unloaded",
            };
            // An aborted run still unloads the library first, then ends with one separator and the
            // abort line instead of two separators and "All tasks done".
            if (c.aborted) {
                expected.insert(expected.end(), {kSeparator, "*** Processing aborted ***"});
            } else {
                expected.insert(expected.end(), {kSeparator, kSeparator, "All tasks done"});
            }
            EXPECT_EQ(output.Lines(), expected);

            const std::vector<std::string> calls = sim.Calls();
            EXPECT_EQ(Count(calls, "tv_tavix_init() -> 1"), 1) << ::testing::PrintToString(calls);
            // Taken with the next check, this means one uninitialise call that returned 1 and no
            // further call with another result.
            EXPECT_EQ(Count(calls, "tv_tavix_uninit() -> 1"), 1);
            EXPECT_EQ(Count(calls, "tv_tavix_uninit("), 1);
            // The library, when it is unloaded, is no longer initialised.
            ASSERT_FALSE(calls.empty());
            // The prefix is 33 characters long including its final space, which ends the value
            // after "initialized=". Being the last entry, it also shows that no library call
            // follows the unload.
            EXPECT_EQ(calls.back().substr(0, 33), "DLL_PROCESS_DETACH initialized=0 ")
                << calls.back();
            EXPECT_EQ(CurrentTavixLoader(), nullptr);
        }
        ReleaseTavixModule();
    }
}

}  // namespace
