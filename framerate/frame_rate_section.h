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
#include "camera/camera_params.h"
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

// How long one combination is measured. The program always uses the defaults; tests
// shorten them.
struct FrameRateTiming {
    // Frames counted and seconds from the first counted frame to the last, at least.
    std::uint32_t minFrames = 5;
    double minSeconds = 5.0;
    // The longest wait for one frame.
    std::chrono::milliseconds frameWait{10000};
};

class Stopwatch;

// The five acquisition settings the section writes before it measures, in its order:
// each is written (with 0) only when its availability reads set.
struct AcquisitionSetting {
    ParamId id;
    bool wide;  // written as a signed 32-bit value; otherwise unsigned 16-bit
    const char* name;
    const char* availabilityFailure;
    const char* writeFailure;
};
inline constexpr std::array<AcquisitionSetting, 5> kAcquisitionSettings = {{
    {ParamExposureResolution, false, "exposure resolution",
     "Failure reading exposure resolution availability", "Failure setting ms exposure resolution"},
    {ParamClearMode, true, "clear mode", "Failure reading clear mode availability",
     "Failure setting auto/never clear mode"},
    {ParamMetadataEnabled, false, "metadata", "Failure reading metadata availability",
     "Failure disabling metadata"},
    {ParamZentaStreamingEnabled, false, "ZENTA streaming",
     "Failure reading ZENTA streaming availability", "Failure disabling ZENTA streaming"},
    {ParamCentroidsEnabled, false, "Centroids", "Failure reading Centroids availability",
     "Failure disabling Centroids"},
}};

// The section's circular buffer: committed pages, given back when the object goes.
// Throws std::bad_alloc. The system hands the pages out zero-filled but maps each one
// only at its first touch; Fill touches them all, so that this cost comes before the
// first acquisition rather than in it (the section fills the buffer before its first
// camera, as the memory-copy buffers are prepared before their measurement).
class CircularBuffer {
  public:
    explicit CircularBuffer(std::uint64_t bytes);
    ~CircularBuffer();
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    // Writes zeros over the whole buffer.
    void Fill();
    // Writes zeros over the buffer a chunk at a time and looks at stop before each
    // chunk: once it is set, the fill ends there. True when the whole buffer was
    // written.
    bool Fill(const std::atomic<bool>& stop);

    std::uint8_t* Data() const { return data_; }
    std::uint64_t Bytes() const { return bytes_; }

  private:
    std::uint64_t bytes_ = 0;
    std::uint8_t* data_ = nullptr;
};

// A started acquisition, aborted when the object goes unless Abort was called; the
// abort of the destructor ignores its result.
class RunningAcquisition {
  public:
    RunningAcquisition(const TavixApi& api, CameraHandle handle) : api_(api), handle_(handle) {}
    ~RunningAcquisition();
    RunningAcquisition(const RunningAcquisition&) = delete;
    RunningAcquisition& operator=(const RunningAcquisition&) = delete;

    // Aborts now and returns the library's result; the object then aborts no more.
    TavixResult Abort();

  private:
    const TavixApi& api_;
    CameraHandle handle_;
    bool aborted_ = false;
};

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
