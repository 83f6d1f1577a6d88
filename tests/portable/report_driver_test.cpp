#include "report/report_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "report/report_text.h"

namespace {

const std::string kSep(60, '*');

// Sections that print a marker line each and record what the library saw.
struct FakeSections {
    std::vector<std::string> names{"cam A", "cam B"};
    int initCalls = 0;
    int uninitCalls = 0;
    bool loadSucceeds = true;
    // Where to throw, by section name; empty for none. What is thrown there: a runtime
    // error naming the section, or the standard allocation failure.
    std::string throwIn;
    bool throwBadAlloc = false;
    // Where the window "closes": abort is set when this section runs.
    std::string abortIn;
    ReportContext* context = nullptr;

    void Step(const std::string& name) {
        kx::PrintLine(name);
        if (abortIn == name) {
            context->abortRequested = true;
        }
        if (throwIn == name && throwBadAlloc) {
            throw std::bad_alloc();
        }
        if (throwIn == name) {
            throw std::runtime_error("boom in " + name);
        }
    }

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
            kx::PrintLine("[uninit]");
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

// The whole report for each way the camera phase can go.
TEST(ReportDriver, FrameOfEachCameraPhase) {
    const std::vector<std::string> head = {"[app]", kSep,      "[installer]", "OS: TestOS (64-bit)",
                                           kSep,    "[files]", kSep,          "[load]"};
    struct Case {
        const char* what;
        std::function<void(FakeSections&)> setUp;
        std::vector<std::string> tail;  // the lines after "[load]"
        int initCalls;
        int uninitCalls;
    };
    const std::vector<Case> cases = {
        {"complete run",
         [](FakeSections&) {},
         {kSep, "[names]", "[cameras]", kSep, "[fps]", "[uninit]", kSep, "[unload]", kSep,
          "[memcopy]", kSep, "All tasks done"},
         1,
         1},
        {"no cameras: the line, and the library is still uninitialised and unloaded",
         [](FakeSections& fake) { fake.names.clear(); },
         {kSep, "[names]", "No cameras found", "[uninit]", kSep, "[unload]", kSep, "[memcopy]",
          kSep, "All tasks done"},
         1,
         1},
        {"library not found: no camera phase",
         [](FakeSections& fake) { fake.loadSucceeds = false; },
         {kSep, "[memcopy]", kSep, "All tasks done"},
         0,
         0},
        {"failed initialisation: its one line, no uninitialisation",
         [](FakeSections& fake) { fake.throwIn = "[init]"; },
         {kSep, "Failure initializing TAVIX, error code: 7 (no)", kSep, "[unload]", kSep,
          "[memcopy]", kSep, "All tasks done"},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSections fake;
        c.setUp(fake);
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(RunWith(fake), expected);
        EXPECT_EQ(fake.initCalls, c.initCalls);
        EXPECT_EQ(fake.uninitCalls, c.uninitCalls);
    }
}

// An exception in each guarded section: the camera phase prints it after the library
// has been uninitialised and goes on with the unload; the memory-copy phase prints it
// and the report still closes.
TEST(ReportDriver, ExceptionsInGuardedPhasesAreContained) {
    const std::string badAlloc = std::bad_alloc().what();
    struct Case {
        std::string section;
        std::vector<std::string> tail;  // the lines after "[load]"
        bool badAlloc = false;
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
        // The standard allocation failure is contained like any other exception.
        {"[cameras]",
         {kSep, "[names]", "[cameras]", "[uninit]", badAlloc, kSep, "[unload]", kSep, "[memcopy]",
          kSep, "All tasks done"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        FakeSections fake;
        fake.throwIn = c.section;
        fake.throwBadAlloc = c.badAlloc;
        std::vector<std::string> lines = RunWith(fake);
        ASSERT_GE(lines.size(), 8u);
        const std::vector<std::string> tail(lines.begin() + 8, lines.end());
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(fake.uninitCalls, 1);
    }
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
