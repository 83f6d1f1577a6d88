// The frame-rate section: for every camera and every combination of readout port and
// speed, how many frames per second the camera delivers over its whole sensor with a
// zero exposure time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/report_context.h"
#include "bench/memcopy.h"
#include "loader/tavix_params.h"
#include "framerate/acquisition.h"
#include "loader/tavix_binding.h"
#include "loader/tavix_contract.h"

// Prints the whole section: sizes one circular buffer from the free physical memory,
// then measures every camera in it. A close during the buffer's fill ends the section
// there, before the first camera. One camera's failure becomes one line; a failure
// to allocate the buffer leaves the section. An empty list prints nothing.
void RunFrameRateTests(ReportContext& context, const std::vector<std::string>& cameraNames);

// Measures one camera at every port and speed and prints a line for each. Throws
// TavixError (or the frame-size failure) at the first failed call; the camera is
// closed on every way out.
void MeasureFrameRates(ReportContext& context, const std::string& cameraName, std::uint8_t* buffer,
                       std::uint64_t bufferBytes);

// The end-of-frame callback: userContext is the ReportContext; frameInfo is not read.
void OnEndOfFrame(const void* frameInfo, void* userContext);

namespace kx {

class Stopwatch;

// What one acquisition counted: the frames, the seconds from the first to the last, and
// the seconds from the stopwatch's start to the first.
struct FrameCount {
    std::uint32_t frames = 0;
    double elapsed = 0.0;
    double firstFrame = 0.0;
};

// Counts end-of-frame signals (OnEndOfFrame with context) until enough frames and time
// are seen, a wait ends without a frame, or the run is aborted. The stopwatch runs from
// before the acquisition's start; it is restarted at the first frame.
FrameCount CountFrames(ReportContext& context, Stopwatch& stopwatch, const FrameRateTiming& timing);

void MeasureFrameRates(ReportContext& context, const std::string& cameraName, std::uint8_t* buffer,
                       std::uint64_t bufferBytes, const FrameRateTiming& timing);

// What the section takes from the system. The program uses the defaults; tests put in
// their own memory figures, a small buffer and short timing.
struct FrameRateEnvironment {
    std::function<std::optional<PhysicalMemory>()> queryMemory = QueryPhysicalMemory;
    // Bytes per MiB of buffer size: 2^20 in the program.
    std::uint64_t bytesPerMiB = std::uint64_t{1} << 20;
    FrameRateTiming timing;
};

void RunFrameRateTests(ReportContext& context, const std::vector<std::string>& cameraNames,
                       const FrameRateEnvironment& environment);

}  // namespace kx
