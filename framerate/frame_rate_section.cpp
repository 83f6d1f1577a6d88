/*
 * Sizes and fills one buffer, then walks the cameras, ports and speeds, running one acquisition
 * per combination and printing its rate. The pixel data is not looked at: OnEndOfFrame raises a
 * flag in the ReportContext, and CountFrames waits for it, lowers it and counts. The callback must
 * therefore be registered before the first acquisition starts. A failure on one camera travels as
 * an exception to the camera loop, which prints it and goes on; an abort ends the loops without a
 * line.
 */
#include "framerate/frame_rate_section.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "camera/camera_params.h"
#include "camera/camera_session.h"
#include "camera/camera_text.h"
#include "camera/param_access.h"
#include "camera/readout_labels.h"
#include "camera/readout_table.h"
#include "framerate/frame_rate_text.h"
#include "framerate/stopwatch.h"
#include "loader/tavix_error.h"
#include "loader/tavix_loader.h"
#include "report/report_text.h"

namespace kx {

// Both minimums must be met. At 0.5 fps the fourth frame comes 6 s after the first, but the count
// goes on to the fifth at 8 s, giving 4 / 8 = 0.5. At 20 fps the five seconds decide, after about
// 101 frames.
FrameCount CountFrames(ReportContext& context, Stopwatch& stopwatch,
                       const FrameRateTiming& timing) {
    FrameCount count;
    do {
        std::unique_lock<kx::SlimMutex> lock(context.frameMutex);
        // wait_for measures on the steady clock; the predicate absorbs spurious wake-ups.
        context.frameCondition.wait_for(lock, timing.frameWait, [&context] {
            return context.frameArrived || context.IsAborted();
        });
        // On a timeout the frames counted so far are kept, and elapsed still ends at the last of
        // them, so the futile wait does not lower the rate.
        if (!context.frameArrived || context.IsAborted()) {
            break;
        }
        // The flag holds one signal, not a number: two frames that end before this thread wakes
        // count as one.
        context.frameArrived = false;
        // Released before the timing, so that the callback can raise the flag for the next frame
        // meanwhile.
        lock.unlock();

        ++count.frames;
        // The first frame only sets the zero point; the time the acquisition took to deliver it
        // goes to firstFrame and stays out of the rate.
        if (count.frames == 1) {
            count.firstFrame = stopwatch.ElapsedSeconds();
            stopwatch.Restart();
        }
        count.elapsed = stopwatch.ElapsedSeconds();
    } while (count.frames < timing.minFrames || count.elapsed < timing.minSeconds);
    return count;
}

namespace {

// The library must be loaded before anything here runs: both pointers are dereferenced as they
// are.
const TavixApi& Api() {
    return *GetTavixLoader()->api;
}

// Writes an optional setting only when the camera has it.
template <class T>
void WriteIfAvailable(CameraHandle handle, ParamId id, T value,
                      const std::string& availabilityMessage, const std::string& failureMessage) {
    if (!ReadParamAvailable(handle, id, availabilityMessage)) {
        return;
    }
    // Only the address of the value is passed, so T has to have the width of the parameter.
    if (Api().tv_set_param(handle, id, &value) != kTavixSuccess) {
        throw TavixError(failureMessage);
    }
}

// Measures one port and speed; empty when the run was aborted meanwhile.
std::optional<FrameCount> MeasureCombination(ReportContext& context, CameraHandle handle,
                                             const SensorRegion& region, std::uint8_t* buffer,
                                             std::uint64_t bufferBytes,
                                             const FrameRateTiming& timing) {
    std::uint32_t frameSize = 0;
    if (Api().tv_exp_setup_cont(handle, 1, &region, 0, 0, &frameSize, 1) != kTavixSuccess) {
        throw TavixError("Failure setting up the acquisition");
    }
    // Also keeps the division by frameSize below from dividing by zero.
    if (frameSize == 0) {
        // The library reported success, so there is no library error to add.
        throw std::runtime_error("Failure setting up the acquisition (frame size 0)");
    }
    // Started ahead of the acquisition, so that firstFrame includes the start call itself.
    Stopwatch stopwatch;
    // The section's buffer is at most 1792 MiB; a larger one is used up to 4 GiB - 1.
    const auto usableBytes =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(bufferBytes, UINT32_MAX));
    // The library is given a whole number of frames. With 64 MiB (67108864 bytes) and frames of
    // 10000000 bytes that is 6 frames, 60000000 bytes, and the rest stays unused. The product
    // cannot exceed usableBytes, so it fits 32 bits.
    const std::uint32_t wholeFrames = usableBytes / frameSize;
    {
        // A frame of an earlier acquisition may have set the flag after its last wait;
        // no callback runs now, so clearing it here keeps the count to this one.
        std::lock_guard lock(context.frameMutex);
        context.frameArrived = false;
    }
    if (Api().tv_exp_start_cont(handle, buffer, wholeFrames * frameSize) != kTavixSuccess) {
        throw TavixError("Failure starting the acquisition");
    }
    FrameCount count;
    {
        // Created only after a successful start, so a failed one is not aborted. The end of this
        // block aborts the acquisition before the next combination is set up.
        const RunningAcquisition acquisition(Api(), handle);
        count = CountFrames(context, stopwatch, timing);
    }
    // A count cut short by an abort is dropped rather than reported as a rate.
    if (context.IsAborted()) {
        return std::nullopt;
    }
    return count;
}

}  // namespace

void MeasureFrameRates(ReportContext& context, const std::string& cameraName, std::uint8_t* buffer,
                       std::uint64_t bufferBytes, const FrameRateTiming& timing) {
    const OpenedCamera camera(cameraName);
    const CameraHandle handle = camera.Handle();

    // The context goes along as the user pointer that OnEndOfFrame casts back, so it must outlive
    // the acquisitions.
    if (Api().tv_cam_register_callback_ex3(handle, kTavixEventEndOfFrame, OnEndOfFrame, &context) !=
        kTavixSuccess) {
        throw TavixError("Failure registering EOF callback");
    }

    ParamValue<ParamSensorWidth> width = 0;
    ParamValue<ParamSensorHeight> height = 0;
    ReadParamValue(handle, ParamSensorWidth, AttrCurrent, width,
                   "Failure reading sensor X-resolution");
    ReadParamValue(handle, ParamSensorHeight, AttrCurrent, height,
                   "Failure reading sensor Y-resolution");
    // The ends are inclusive: a width of 2048 gives columns 0 to 2047.
    const SensorRegion region{0, static_cast<std::uint16_t>(width - 1),  1,
                              0, static_cast<std::uint16_t>(height - 1), 1};

    for (const AcquisitionSetting& setting : kAcquisitionSettings) {
        // The type of the zero selects T, and with it the number of bytes the library is offered.
        if (setting.Wide()) {
            WriteIfAvailable(handle, setting.id, std::int32_t{0}, setting.availabilityFailure,
                             setting.writeFailure);
        } else {
            WriteIfAvailable(handle, setting.id, std::uint16_t{0}, setting.availabilityFailure,
                             setting.writeFailure);
        }
    }

    if (Api().tv_pp_reset(handle) != kTavixSuccess) {
        throw TavixError("Failure resetting post-processing features");
    }

    ParamCount portCount = 0;
    ReadParamValue(handle, ParamReadoutPort, AttrCount, portCount, "Failure reading port count");
    for (std::uint32_t port = 0; port < portCount; ++port) {
        const std::string portLabel = PortLabel(port);
        const EnumItem item = ReadEnumItem(handle, ParamReadoutPort, port, portLabel);
        const std::string portDescription = "'" + item.name + "'";
        // The loop index only finds the port's entry; what is written is the entry's own value.
        // The speed count is read after this, with the port already selected.
        SelectParamValue(handle, ParamReadoutPort, item.value, portLabel);

        ParamCount speedCount = 0;
        ReadParamValue(handle, ParamSpeedIndex, AttrCount, speedCount,
                       "Failure reading " + portLabel + " speed count");
        const auto speeds = static_cast<std::int16_t>(speedCount);
        for (std::int16_t speed = 0; speed < speeds; ++speed) {
            const std::string speedLabel = SpeedLabel(portLabel, speed);
            SelectParamValue(handle, ParamSpeedIndex, speed, speedLabel);
            const std::string speedDescription = ReadSpeedDescription(handle, speedLabel);

            const std::optional<FrameCount> count =
                MeasureCombination(context, handle, region, buffer, bufferBytes, timing);
            if (!count) {
                return;  // aborted: no line for this combination
            }
            // Fewer than two frames print as N/A, and the next speed is still tried.
            PrintLine(FrameRateLine(portLabel, portDescription, SpeedPart(speed), speedDescription,
                                    FrameRate(count->frames, count->elapsed)));
        }
    }
}

void RunFrameRateTests(ReportContext& context, const std::vector<std::string>& cameraNames,
                       const FrameRateEnvironment& environment) {
    if (cameraNames.empty()) {
        return;
    }
    // Without figures from the system there is no safe size: treat it as too little.
    std::optional<std::uint64_t> bufferMiB;
    if (const std::optional<PhysicalMemory> memory = environment.queryMemory()) {
        bufferMiB = FrameBufferMiB(memory->totalBytes >> 20, memory->availableBytes >> 20);
    }
    PrintLine(FrameBufferLine(bufferMiB));
    if (!bufferMiB) {
        return;
    }
    PrintLine(kEqualsLine);
    // Allocated outside the try below, so a failure here ends the section instead of becoming one
    // camera's line.
    CircularBuffer buffer(*bufferMiB * environment.bytesPerMiB);
    if (!buffer.Fill(context.abortRequested)) {
        return;  // closed during the fill: no camera is tested
    }

    const auto count = static_cast<std::int16_t>(cameraNames.size());
    for (std::int16_t i = 0; i < count; ++i) {
        const std::string& name = cameraNames[static_cast<std::size_t>(i)];
        PrintCameraHeading(i, name);
        // Caught per camera, so the remaining cameras are still measured.
        try {
            MeasureFrameRates(context, name, buffer.Data(), buffer.Bytes(), environment.timing);
        } catch (const std::exception& error) {
            PrintLine(error.what());
        }
        // Checked before the separator, so an aborted run does not end with one.
        if (context.IsAborted()) {
            break;
        }
        if (i < count - 1) {
            PrintLine(kEqualsLine);
        }
    }
}

}  // namespace kx

void RunFrameRateTests(ReportContext& context, const std::vector<std::string>& cameraNames) {
    kx::RunFrameRateTests(context, cameraNames, kx::FrameRateEnvironment{});
}

void MeasureFrameRates(ReportContext& context, const std::string& cameraName, std::uint8_t* buffer,
                       std::uint64_t bufferBytes) {
    kx::MeasureFrameRates(context, cameraName, buffer, bufferBytes, kx::FrameRateTiming{});
}

// The flag is set under the mutex so that the signal cannot fall between the waiter's check of the
// flag and its going to sleep, where it would be missed until the timeout. Waking comes after the
// unlock, so the woken thread does not run into a lock still held here.
void OnEndOfFrame(const void* /*frameInfo*/, void* userContext) {
    auto& context = *static_cast<ReportContext*>(userContext);
    {
        std::lock_guard lock(context.frameMutex);
        context.frameArrived = true;
    }
    context.frameCondition.notify_all();
}
