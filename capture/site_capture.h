// A site captured: the report's own run (RunReport with the sections the window runs)
// on the TAVIX library with its entry table wrapped in the recorder, the put-back layer
// below it. What the report prints is the site's report; the scenario is built from what
// the recorder saw.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "app/report_context.h"
#include "bench/memcopy.h"
#include "camera/identity_fields.h"
#include "capture/call_recorder.h"
#include "framerate/acquisition.h"
#include "report/report_driver.h"
#include "sim/sim_scenario.h"

namespace capture {

class CallWatch;

// How a capture runs. The program uses the defaults; tests shorten the waits, take a
// small frame buffer and leave out the sections of the report the recorder does not see.
struct CaptureSettings {
    bool frames = true;      // false: --no-frames
    bool memoryCopy = true;  // false: --no-memory-copy
    kx::FrameRateTiming timing;
    // The wait around each systems info read, which the camera needs.
    std::chrono::milliseconds systemsInfoPause = kSystemsInfoPause;
    // Tries of an abort that fails, and the wait between two of them.
    int abortTries = 3;
    std::chrono::milliseconds abortRetryPause{200};
    // The frame-rate buffer's size from the system's memory, in MiB of this many bytes.
    std::function<std::optional<kx::PhysicalMemory>()> queryMemory = kx::QueryPhysicalMemory;
    std::uint64_t bytesPerMiB = std::uint64_t{1} << 20;
    // The report's sections; the capture runs its own camera phase in them.
    ReportSections sections = DefaultReportSections();
    // Each progress line, without its line feed.
    std::function<void(const std::string&)> progress = [](const std::string&) {};
    // The watch the library calls go through; none in tests that call directly.
    CallWatch* watch = nullptr;
};

// What a capture counted, for its summary line, and what it could not put back.
struct CaptureTotals {
    unsigned cameras = 0;
    unsigned ports = 0;
    unsigned speeds = 0;
    unsigned gains = 0;
    unsigned failures = 0;
    // One line per camera and value left changed: "Camera 0 ('X'): clear mode was 2, is 0".
    std::vector<std::string> notPutBack;
};

// The capture of one site. Run on the thread that may be left inside a library call;
// the rest on any thread once Run has returned or is held in a call.
class SiteCapture {
  public:
    SiteCapture(ReportContext& context, const CaptureSettings& settings);
    ~SiteCapture();
    SiteCapture(const SiteCapture&) = delete;
    SiteCapture& operator=(const SiteCapture&) = delete;

    // Runs the report, its text going to Report(). A library that cannot be loaded or
    // initialised leaves Failure() with the report's line for it.
    void Run();

    const std::string& Failure() const { return failure_; }
    // The report as it printed it, lines ended by a line feed.
    const std::string& Report() const { return sink_.Text(); }
    // The scenario of what was recorded; the call in progress, if any, held for ever.
    // Cameras that do not fit the file are replaced by a camera that fails to open, named
    // in the progress lines and the notes.
    sim::Scenario Scenario();
    // For a call that has not returned: what is still changed named as not put back,
    // then the scenario.
    sim::Scenario CapturedUpToHang();
    // The camera the call in progress is about, and a line naming it ("" when none).
    std::optional<int> CurrentCamera() const { return recorder_.CurrentCamera(); }
    std::string CameraText(std::optional<int> camera) const;
    bool HeldCallIsTheReports() const { return recorder_.Forwarding(); }
    // The report's call in progress ("" when none), and a note of the capture's about it.
    std::string CurrentEntry() const {
        const auto& calls = recorder_.Calls();
        return calls.empty() || calls.back().returned ? std::string() : calls.back().entry;
    }
    void Note(std::optional<int> camera, const std::string& text) {
        recorder_.Note(camera, text, false);
    }
    CaptureTotals Totals(const sim::Scenario& scenario) const;

  private:
    // The report's text, each whole line also offered to the progress.
    class LineSink : public std::streambuf {
      public:
        explicit LineSink(std::function<void(const std::string&)> line) : line_(std::move(line)) {}
        const std::string& Text() const { return text_; }

      protected:
        int_type overflow(int_type c) override;

      private:
        std::function<void(const std::string&)> line_;
        std::string text_;
        std::size_t lineStart_ = 0;
    };

    ReportContext& context_;
    const CaptureSettings& settings_;
    CallRecorder recorder_;
    LineSink sink_;
    std::string failure_;
};

// Captures the site with the settings: the report's run, the scenario, what the report
// printed. For tests and the benchmark; the program runs SiteCapture under its watch.
struct SiteRecord {
    sim::Scenario scenario;
    std::string report;
    std::string failure;
    CaptureTotals totals;
};
SiteRecord CaptureSite(ReportContext& context, const CaptureSettings& settings);

}  // namespace capture
