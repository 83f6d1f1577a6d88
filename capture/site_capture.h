// Reads every camera of a loaded and initialised TAVIX library into the simulated
// library's scenario model: what the report reads, in the report's order, every failure
// met as a failure rule under the selection it was met in, and (unless switched off)
// the frame rate of every readout port and speed measured the way the report's
// frame-rate section measures it: after every camera block, on a camera opened anew,
// with the section's own calls. Changes only what it can put back: selections, the five
// acquisition settings and (when it resets post-processing) the post-processing
// parameters, each read first and written back before the close.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/report_context.h"
#include "camera/identity_fields.h"
#include "framerate/acquisition.h"
#include "loader/tavix_binding.h"
#include "sim/sim_scenario.h"

namespace capture {

class CallWatch;

// The frame buffer of a capture that times frames: prepared once the cameras are known
// (so that a site without cameras costs no buffer), ready before the first acquisition.
class FrameBufferSource {
  public:
    FrameBufferSource() = default;
    virtual ~FrameBufferSource() = default;
    FrameBufferSource(const FrameBufferSource&) = delete;
    FrameBufferSource& operator=(const FrameBufferSource&) = delete;
    FrameBufferSource(FrameBufferSource&&) = delete;
    FrameBufferSource& operator=(FrameBufferSource&&) = delete;
    // Starts preparing the buffer; throws std::bad_alloc.
    virtual void Prepare() = 0;
    // The buffer, once prepared; empty when the capture was stopped meanwhile.
    virtual std::span<std::uint8_t> Ready() = 0;
};

// How a capture runs. The program uses the defaults and RunCapture adds the frame buffer
// and the progress lines; tests shorten the waits and take their own buffer.
struct CaptureSettings {
    // Frame timing: the buffer for the acquisitions, or none for a capture without it.
    FrameBufferSource* frameBuffer = nullptr;
    kx::FrameRateTiming timing;
    // The wait around each systems info read, which the camera needs.
    std::chrono::milliseconds systemsInfoPause = kSystemsInfoPause;
    // Tries of an abort that fails before the camera is left alone, and the wait
    // between two of them.
    int abortTries = 3;
    std::chrono::milliseconds abortRetryPause{200};
    // Bytes per MiB of the frame-rate buffer RunCapture sizes: 2^20 in the program;
    // tests take a smaller unit, so that each capture does not fill 1792 MiB.
    std::uint64_t bytesPerMiB = std::uint64_t{1} << 20;
    // Each progress line, without its line feed.
    std::function<void(const std::string&)> progress = [](const std::string&) {};
    // The watch the library calls go through, told which camera they are about and
    // how to write the site up to a call that hangs; none in tests that call directly.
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

// Adds a note to the camera's record (or the site's): what the capture withheld or could
// not put back, with its kind, which decides the differences the replay says it explains.
using sim::AddNote;

// Captures the library's version and every camera. The library must be loaded and
// initialised; every camera opened here is closed again, every acquisition aborted, on
// every way out. Returns early (with what it has) when context is aborted. A camera
// whose record fails (an allocation, data the scenario cannot hold) ends only that
// camera's record. Every progress line about what was withheld is also a note in the
// record of the camera it concerns.
sim::Scenario CaptureSite(const TavixApi& api, ReportContext& context,
                          const CaptureSettings& settings, CaptureTotals& totals);

}  // namespace capture
