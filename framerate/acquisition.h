// What the frame-rate section and the capture share to run an acquisition: how long one
// combination is measured, the five acquisition settings written before it, the
// circular buffer the frames go to and the acquisition that is aborted on every way out.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "camera/camera_params.h"
#include "loader/tavix_binding.h"
#include "loader/tavix_contract.h"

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

// The five acquisition settings the section writes before it measures, in its order:
// each is written (with 0) only when its availability reads set.
struct AcquisitionSetting {
    ParamId id;
    const char* name;
    const char* availabilityFailure;
    const char* writeFailure;

    // Written as a signed 32-bit value; otherwise unsigned 16-bit (the contract's type).
    constexpr bool Wide() const { return FindParamSpec(id)->type == ParamType::I32; }
};
inline constexpr std::array<AcquisitionSetting, 5> kAcquisitionSettings = {{
    {ParamExposureResolution, "exposure resolution",
     "Failure reading exposure resolution availability", "Failure setting ms exposure resolution"},
    {ParamClearMode, "clear mode", "Failure reading clear mode availability",
     "Failure setting auto/never clear mode"},
    {ParamMetadataEnabled, "metadata", "Failure reading metadata availability",
     "Failure disabling metadata"},
    {ParamZentaStreamingEnabled, "ZENTA streaming", "Failure reading ZENTA streaming availability",
     "Failure disabling ZENTA streaming"},
    {ParamCentroidsEnabled, "Centroids", "Failure reading Centroids availability",
     "Failure disabling Centroids"},
}};
static_assert(std::all_of(kAcquisitionSettings.begin(), kAcquisitionSettings.end(),
                          [](const AcquisitionSetting& setting) {
                              const ParamType type = FindParamSpec(setting.id)->type;
                              return type == ParamType::I32 || type == ParamType::U16;
                          }),
              "each setting is written in one of the two widths");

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

}  // namespace kx
