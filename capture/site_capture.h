// Reads every camera of a loaded and initialised TAVIX library into the simulated
// library's scenario model: what the report reads, in the report's order, every failure
// met as a failure rule under the selection it was met in, and (unless switched off)
// the frame rate of every readout port and speed measured the way the report measures
// it. Changes only selections (restored to their values at open) and, while timing
// frames, the five acquisition settings the report writes (read first, written back).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/report_context.h"
#include "camera/identity_fields.h"
#include "framerate/frame_rate_section.h"
#include "loader/tavix_binding.h"
#include "sim/sim_scenario.h"

namespace capture {

struct CaptureSettings {
    // Frame timing: a buffer for the acquisitions, or none for a capture without it.
    std::uint8_t* frameBuffer = nullptr;
    std::uint64_t frameBufferBytes = 0;
    // Returns once the frame buffer is ready for an acquisition (it is prepared while the
    // cameras are read); called before every start.
    std::function<void()> awaitFrameBuffer = [] {};
    kx::FrameRateTiming timing;
    // The wait around each systems info read, which the camera needs.
    std::chrono::milliseconds systemsInfoPause = kSystemsInfoPause;
    // Each progress line, without its line feed.
    std::function<void(const std::string&)> progress = [](const std::string&) {};
};

// What a capture counted, for its summary line.
struct CaptureTotals {
    unsigned cameras = 0;
    unsigned ports = 0;
    unsigned speeds = 0;
    unsigned gains = 0;
    unsigned failures = 0;
};

// Captures the library's version and every camera. The library must be loaded and
// initialised; every camera opened here is closed again, every acquisition aborted, on
// every way out. Returns early (with what it has) when context is aborted.
sim::Scenario CaptureSite(const TavixApi& api, ReportContext& context,
                          const CaptureSettings& settings, CaptureTotals& totals);

}  // namespace capture
