#include "capture/camera_capture.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/camera_text.h"
#include "camera/readout_labels.h"
#include "framerate/frame_rate_section.h"
#include "framerate/frame_rate_text.h"
#include "framerate/stopwatch.h"

namespace capture {

namespace {

using kx::kAcquisitionSettings;

// A rate as the scenario keeps it: six significant digits, like the report prints it.
double RoundedRate(double rate) {
    // Written as a negated comparison so that NaN is caught as well as zero and negative rates;
    // the logarithm below needs a positive number.
    if (!(rate > 0.0)) {
        return 0.0;
    }
    // For 123.456789 the logarithm rounds down to 2, the scale is 10 to the power 3, and the
    // result is 123457 / 1000 = 123.457.
    const double scale = std::pow(10.0, 5 - static_cast<int>(std::floor(std::log10(rate))));
    return std::round(rate * scale) / scale;
}

// The wait before a stream's first frame beyond one frame period, in whole tenths of a
// second: shorter waits are the scheduler's, not the camera's.
std::uint32_t FirstFrameDelayMs(double firstFrameSeconds, double fps) {
    const double extra = firstFrameSeconds - (fps > 0.0 ? 1.0 / fps : 0.0);
    // A first frame after 0.38 s at 10 frames per second is 0.28 s late, which rounds to 3 tenths
    // and gives 300 ms. After 0.12 s it is 0.02 s late and gives 0.
    const double tenths = std::round(extra * 10.0);
    return tenths >= 1.0 ? static_cast<std::uint32_t>(tenths) * 100U : 0U;
}

}  // namespace

void CameraCapture::MeasureFrames(std::span<std::uint8_t> buffer) {
    // Only the view is kept and acquisitions write into the memory behind it, so the caller must
    // keep that memory alive until this returns.
    buffer_ = buffer;
    CameraPutBack* putBack = Open(calls_.sectionOpen);
    if (putBack == nullptr) {
        return;
    }
    Run(*putBack, calls_.sectionOpen, [this] { FrameSection(); });
}

void CameraCapture::FrameSection() {
    // Registered before any acquisition starts, with context_ as the pointer handed to the
    // callback.
    const TavixResult registered =
        api_.tv_cam_register_callback_ex3(Handle(), kTavixEventEndOfFrame, OnEndOfFrame, &context_);
    if (registered != kTavixSuccess) {
        Failed(registered, Rule("tv_cam_register_callback_ex3"));
        return;
    }
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    if (!Get(ParamSensorWidth, AttrCurrent, width)) {
        return;
    }
    // TimeSpeed takes the width and height back out of the record to build its region, so both
    // must be stored before the first port is timed.
    camera_.params[ParamSensorWidth].current = width;
    if (!Get(ParamSensorHeight, AttrCurrent, height)) {
        return;
    }
    camera_.params[ParamSensorHeight].current = height;
    for (const AcquisitionSetting& setting : kAcquisitionSettings) {
        if (!ReadSetting(setting)) {
            return;
        }
    }
    if (Timing() && !ResetPostProcessing()) {
        return;
    }
    std::uint32_t count = 0;
    if (!Get(ParamReadoutPort, AttrCount, count)) {
        return;
    }
    for (std::uint32_t port = 0; port < count; ++port) {
        if (context_.IsAborted() || !TimePort(port)) {
            return;
        }
    }
}

bool CameraCapture::ResetPostProcessing() {
    std::vector<std::tuple<std::int16_t, std::int16_t, std::uint32_t>> values;
    for (std::size_t feature = 0; feature < camera_.ppFeatures.size(); ++feature) {
        const auto& parameters = camera_.ppFeatures[feature].parameters;
        for (std::size_t parameter = 0; parameter < parameters.size(); ++parameter) {
            values.emplace_back(static_cast<std::int16_t>(feature),
                                static_cast<std::int16_t>(parameter),
                                parameters[parameter].current);
        }
    }
    if (!postProcessingComplete_ ||
        (!values.empty() && (!putBack_->MayChange(kFeature) || !putBack_->MayChange(kParameter)))) {
        Note(
            "post-processing not reset: not every value it would change could be read to be "
            "written back",
            sim::NoteKind::kFrameRates);
        return true;
    }
    const TavixResult reset = api_.tv_pp_reset(Handle());
    if (reset != kTavixSuccess) {
        Failed(reset, Rule("tv_pp_reset"));
        return false;
    }
    putBack_->PostProcessingReset(std::move(values));
    return true;
}

bool CameraCapture::TimePort(std::uint32_t port) {
    bool complete = false;
    const std::optional<sim::Port> item = ReadPortItem(port, complete);
    if (!item) {
        return false;
    }
    // Ports are taken in rising order and each adds its entry if missing, so port is at most the
    // size of the list and the indexing below stays in range.
    if (port >= camera_.ports.size()) {
        camera_.ports.push_back(*item);  // the block ended before this port
    } else if (complete && unreadPort_ == port) {
        // The block ended at this item, under a selection where it could not be read;
        // here it is read: the replay's section must select the port the site's did.
        camera_.ports[port].value = item->value;
        camera_.ports[port].name = item->name;
        camera_.ports[port].nameLength = item->nameLength;
    }
    if (!complete) {
        return false;
    }
    const std::string portLabel = kx::PortLabel(port);
    if (!Select(kPort, item->value, port, portLabel)) {
        return false;
    }
    std::uint32_t speedCount = 0;
    if (!Get(ParamSpeedIndex, AttrCount, speedCount)) {
        return false;
    }
    // The result is held back rather than returned, so that the speed count is recorded even when
    // timing stopped part way.
    const bool timed = TimeSpeeds(port, item->name, speedCount);
    // A count that disagrees with the speeds listed, as the block records it: also for
    // a port whose speeds the block did not reach.
    sim::Port& recorded = camera_.ports[port];
    if (recorded.speeds.size() != speedCount) {
        recorded.speedCount = speedCount;
    }
    return timed;
}

bool CameraCapture::TimeSpeeds(std::uint32_t port, const std::string& portName,
                               std::uint32_t speedCount) {
    const std::string portLabel = kx::PortLabel(port);
    const auto speeds = static_cast<std::int16_t>(speedCount);
    for (std::int16_t speed = 0; speed < speeds; ++speed) {
        if (context_.IsAborted() ||
            !Select(kSpeed, speed, speed, kx::SpeedLabel(portLabel, speed))) {
            return false;
        }
        sim::Port& recorded = camera_.ports[port];
        if (static_cast<std::size_t>(speed) >= recorded.speeds.size()) {
            recorded.speeds.emplace_back().fps = 0.0;  // the block ended before this speed
        }
        sim::Speed& entry = recorded.speeds[static_cast<std::size_t>(speed)];
        // Read into a separate object because ReadSpeedName stores an empty name when the read
        // fails, which would overwrite what the block recorded.
        sim::Speed described;
        if (!ReadSpeedName(described)) {
            return false;
        }
        // Both fields are copied, so a name or pixel time from the block that was not read this
        // time is cleared.
        entry.name = described.name;
        entry.pixelTime = described.pixelTime;
        if (!TimeSpeed(port, portName, speed, entry)) {
            return false;
        }
    }
    return true;
}

bool CameraCapture::TimeSpeed(std::uint32_t port, const std::string& portName,
                              std::int16_t speedIndex, sim::Speed& speed) {
    const std::string portDescription = "'" + portName + "'";
    const std::string speedDescription =
        kx::SpeedDescription(speed.name, speed.pixelTime.value_or(0));
    const std::string line = kx::PortLabel(port) + " (" + portDescription + "), " +
                             kx::SpeedPart(speedIndex) + " (" + speedDescription + "): ";
    // The whole sensor, with the last column and row counted in: a width of 1024 gives 0 to 1023.
    const SensorRegion region{
        0,
        static_cast<std::uint16_t>(camera_.params[ParamSensorWidth].current.value_or(0) - 1),
        1,
        0,
        static_cast<std::uint16_t>(camera_.params[ParamSensorHeight].current.value_or(0) - 1),
        1};
    std::uint32_t frameSize = 0;
    const TavixResult setUp = api_.tv_exp_setup_cont(Handle(), 1, &region, 0, 0, &frameSize, 1);
    // No rate is claimed for a speed that was not measured.
    speed.fps = 0.0;
    if (setUp != kTavixSuccess) {
        Failed(setUp, Rule("tv_exp_setup_cont"));
        Progress(line + "the set-up fails");
        return false;
    }
    speed.frameSize = frameSize;
    if (!Timing()) {
        Progress(line + "frame size " + std::to_string(frameSize) + ", not timed");
        // A frame size of 0 ends the section here just as it does when timing.
        return frameSize != 0;
    }
    if (frameSize == 0) {
        Progress(line + "frame size 0");
        return false;
    }
    const auto usableBytes =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer_.size(), UINT32_MAX));
    // A buffer of 10000000 bytes and a frame size of 4194304 give 2 frames, so 8388608 bytes are
    // passed on. The product cannot exceed usableBytes and so cannot overflow.
    const std::uint32_t wholeFrames = usableBytes / frameSize;
    kx::Stopwatch stopwatch;
    {
        // Cleared before the start, so that a flag left by the previous speed is not taken for a
        // frame of this one; clearing it after the start could lose a real first frame.
        std::lock_guard lock(context_.frameMutex);
        context_.frameArrived = false;
    }
    const TavixResult started =
        api_.tv_exp_start_cont(Handle(), buffer_.data(), wholeFrames * frameSize);
    if (started != kTavixSuccess) {
        Failed(started, Rule("tv_exp_start_cont"));
        Progress(line + "the acquisition does not start");
        return false;
    }
    kx::FrameCount count;
    {
        kx::RunningAcquisition acquisition(api_, Handle());
        count = kx::CountFrames(context_, stopwatch, settings_.timing);
        if (!Abort(acquisition)) {
            // Makes Run close the camera before anything is written back, as the close is what
            // stops the acquisition.
            acquisitionMayRun_ = true;
        }
    }
    // Tested only after the acquisition was told to stop. A count cut short by the user is
    // dropped, and fps stays 0.0.
    if (context_.IsAborted()) {
        return false;
    }
    const std::optional<double> rate = kx::FrameRate(count.frames, count.elapsed);
    // Too few frames or too little time means the stream ended early, so the frames seen become
    // the limit the scenario delivers.
    const bool stopped =
        count.frames < settings_.timing.minFrames || count.elapsed < settings_.timing.minSeconds;
    // With the rate set to 10, a single frame that arrives after 0.5 s gives a delay of 400 ms. No
    // frame and no rate leaves fps at 0.0.
    if (count.frames == 1) {
        // One frame, then none: a frame each tenth of a second, delivered once.
        speed.fps = 10.0;
        speed.maxFrames = 1;
        speed.firstFrameDelayMs = FirstFrameDelayMs(count.firstFrame, speed.fps);
    } else if (rate) {
        speed.fps = RoundedRate(*rate);
        speed.firstFrameDelayMs = FirstFrameDelayMs(count.firstFrame, speed.fps);
        if (stopped) {
            speed.maxFrames = count.frames;
        }
    }
    Progress(kx::FrameRateLine(kx::PortLabel(port), portDescription, kx::SpeedPart(speedIndex),
                               speedDescription, rate));
    // After an abort that failed, the acquisition may still run: the section's next
    // call would meet it, which the replay's library does by itself.
    return !acquisitionMayRun_;
}

bool CameraCapture::Abort(kx::RunningAcquisition& acquisition) {
    const TavixResult aborted = acquisition.Abort();
    if (aborted == kTavixSuccess) {
        return true;
    }
    // Only this first failure becomes a rule; the retries below are the capture's own calls and
    // are not recorded, whether they fail or succeed.
    Failed(aborted, Rule("tv_exp_abort"));
    // Counting starts at 1 because the abort above was the first try: abortTries of 3 allows two
    // more, each after a pause.
    for (int attempt = 1; attempt < settings_.abortTries; ++attempt) {
        std::this_thread::sleep_for(settings_.abortRetryPause);
        if (api_.tv_exp_abort(Handle(), 1) == kTavixSuccess) {
            return true;
        }
    }
    return false;
}

}  // namespace capture
