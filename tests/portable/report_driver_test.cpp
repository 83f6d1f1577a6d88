#include "report/report_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "capture_stdout.h"

namespace {

const std::string kSep(60, '*');

// Sections that print a marker line each and record what the library saw.
struct FakeSections {
    std::vector<std::string> names{"cam A", "cam B"};
    int initCalls = 0;
    int uninitCalls = 0;
    bool loadSucceeds = true;
    // Where to throw, by section name; empty for none.
    std::string throwIn;
    // Where the window "closes": abort is set when this section runs.
    std::string abortIn;
    ReportContext* context = nullptr;

    void Step(const std::string& name) {
        kx_print(name);
        if (abortIn == name) {
            context->abortRequested = true;
        }
        if (throwIn == name) {
            throw std::runtime_error("boom in " + name);
        }
    }
    static void kx_print(const std::string& text) { std::cout << text << std::endl; }

    ReportSections Make() {
        ReportSections s;
        s.printApplicationInfo = [this] { Step("[app]"); };
        s.printInstallerVersion = [this] { Step("[installer]"); };
        s.getOsName = [] { return std::string("TestOS"); };
        s.printLibraryFiles = [this] { Step("[files]"); };
        s.loadTavixFromPath = [this] {
            Step("[load]");
            return loadSucceeds;
        };
        s.initializeTavix = [this] {
            ++initCalls;
            if (throwIn == "[init]") {
                throw std::runtime_error("Failure initializing TAVIX, error code: 7 (no)");
            }
        };
        s.uninitializeTavix = [this] {
            ++uninitCalls;
            kx_print("[uninit]");
        };
        s.getCameraNames = [this] {
            Step("[names]");
            return names;
        };
        s.reportCameras = [this](ReportContext&, const std::vector<std::string>&) {
            Step("[cameras]");
        };
        s.runFrameRateTests = [this](ReportContext&, const std::vector<std::string>&) {
            Step("[fps]");
        };
        s.unloadTavix = [this] { Step("[unload]"); };
        s.runMemoryCopyTests = [this](ReportContext&) { Step("[memcopy]"); };
        return s;
    }
};

std::vector<std::string> RunWith(FakeSections& fake) {
    ReportContext context;
    fake.context = &context;
    CaptureStdout capture;
    RunReport(context, fake.Make());
    return capture.Lines();
}

TEST(ReportDriver, CompleteRunHasTheWholeFrame) {
    FakeSections fake;
    const std::vector<std::string> expected = {
        "[app]", kSep,        "[installer]", "OS: TestOS (64-bit)",
        kSep,    "[files]",   kSep,          "[load]",
        kSep,    "[names]",   "[cameras]",   kSep,
        "[fps]", "[uninit]",  kSep,          "[unload]",
        kSep,    "[memcopy]", kSep,          "All tasks done"};
    EXPECT_EQ(RunWith(fake), expected);
    EXPECT_EQ(fake.initCalls, 1);
    EXPECT_EQ(fake.uninitCalls, 1);
}

TEST(ReportDriver, NoCamerasPrintsTheLineAndStillUnloads) {
    FakeSections fake;
    fake.names.clear();
    const std::vector<std::string> expected = {"[app]",
                                               kSep,
                                               "[installer]",
                                               "OS: TestOS (64-bit)",
                                               kSep,
                                               "[files]",
                                               kSep,
                                               "[load]",
                                               kSep,
                                               "[names]",
                                               "No cameras found",
                                               "[uninit]",
                                               kSep,
                                               "[unload]",
                                               kSep,
                                               "[memcopy]",
                                               kSep,
                                               "All tasks done"};
    EXPECT_EQ(RunWith(fake), expected);
}

TEST(ReportDriver, LibraryNotFoundSkipsTheCameraPhase) {
    FakeSections fake;
    fake.loadSucceeds = false;
    const std::vector<std::string> expected = {
        "[app]", kSep,     "[installer]", "OS: TestOS (64-bit)", kSep, "[files]",
        kSep,    "[load]", kSep,          "[memcopy]",           kSep, "All tasks done"};
    EXPECT_EQ(RunWith(fake), expected);
    EXPECT_EQ(fake.initCalls, 0);
    EXPECT_EQ(fake.uninitCalls, 0);
}

TEST(ReportDriver, FailedInitPrintsOneLineAndSkipsUninit) {
    FakeSections fake;
    fake.throwIn = "[init]";
    const std::vector<std::string> expected = {
        "[app]",       kSep,
        "[installer]", "OS: TestOS (64-bit)",
        kSep,          "[files]",
        kSep,          "[load]",
        kSep,          "Failure initializing TAVIX, error code: 7 (no)",
        kSep,          "[unload]",
        kSep,          "[memcopy]",
        kSep,          "All tasks done"};
    EXPECT_EQ(RunWith(fake), expected);
    EXPECT_EQ(fake.uninitCalls, 0);
}

// An exception in each guarded section: the camera phase prints it after the library
// has been uninitialised and goes on with the unload; the memory-copy phase prints it
// and the report still closes.
TEST(ReportDriver, ExceptionsInGuardedPhasesAreContained) {
    struct Case {
        std::string section;
        std::vector<std::string> tail;  // the lines after "[load]"
    };
    const std::vector<Case> cases = {
        {"[names]",
         {kSep, "[names]", "[uninit]", "boom in [names]", kSep, "[unload]", kSep, "[memcopy]", kSep,
          "All tasks done"}},
        {"[cameras]",
         {kSep, "[names]", "[cameras]", "[uninit]", "boom in [cameras]", kSep, "[unload]", kSep,
          "[memcopy]", kSep, "All tasks done"}},
        {"[fps]",
         {kSep, "[names]", "[cameras]", kSep, "[fps]", "[uninit]", "boom in [fps]", kSep,
          "[unload]", kSep, "[memcopy]", kSep, "All tasks done"}},
        {"[memcopy]",
         {kSep, "[names]", "[cameras]", kSep, "[fps]", "[uninit]", kSep, "[unload]", kSep,
          "[memcopy]", "boom in [memcopy]", kSep, "All tasks done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        FakeSections fake;
        fake.throwIn = c.section;
        std::vector<std::string> lines = RunWith(fake);
        ASSERT_GE(lines.size(), 8u);
        const std::vector<std::string> tail(lines.begin() + 8, lines.end());
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(fake.uninitCalls, 1);
    }
}

TEST(ReportDriver, AllocationFailureInCameraPhaseIsContained) {
    FakeSections fake;
    ReportContext context;
    ReportSections sections = fake.Make();
    sections.reportCameras = [](ReportContext&, const std::vector<std::string>&) {
        throw std::bad_alloc();
    };
    CaptureStdout capture;
    RunReport(context, sections);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_EQ(lines.back(), "All tasks done");
    EXPECT_EQ(fake.uninitCalls, 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::bad_alloc().what()), lines.end());
}

// The four abort points: where the window closes decides what is skipped.
TEST(ReportDriver, AbortPoints) {
    struct Case {
        std::string abortIn;
        std::vector<std::string> tail;  // the lines after "[load]"
    };
    const std::vector<Case> cases = {
        // During steps 1 to 7: the library is still loaded, initialised and its
        // cameras listed; everything long-running is skipped.
        {"[files]",
         {kSep, "[names]", "[uninit]", kSep, "[unload]", kSep, "*** Processing aborted ***"}},
        // During the camera list: no camera reports.
        {"[names]",
         {kSep, "[names]", "[uninit]", kSep, "[unload]", kSep, "*** Processing aborted ***"}},
        // During the camera reports: no frame-rate tests, no memory copy.
        {"[cameras]",
         {kSep, "[names]", "[cameras]", "[uninit]", kSep, "[unload]", kSep,
          "*** Processing aborted ***"}},
        // During the frame-rate tests: no memory copy.
        {"[fps]",
         {kSep, "[names]", "[cameras]", kSep, "[fps]", "[uninit]", kSep, "[unload]", kSep,
          "*** Processing aborted ***"}},
        // During the memory copy: the closing line says so.
        {"[memcopy]",
         {kSep, "[names]", "[cameras]", kSep, "[fps]", "[uninit]", kSep, "[unload]", kSep,
          "[memcopy]", kSep, "*** Processing aborted ***"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.abortIn);
        FakeSections fake;
        fake.abortIn = c.abortIn;
        std::vector<std::string> lines = RunWith(fake);
        ASSERT_GE(lines.size(), 8u);
        const std::vector<std::string> tail(lines.begin() + 8, lines.end());
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(fake.uninitCalls, 1);
    }
}

}  // namespace
