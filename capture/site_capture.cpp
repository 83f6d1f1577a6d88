#include "capture/site_capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/camera_params.h"
#include "capture/failure_recorder.h"
#include "capture/put_back.h"
#include "camera/camera_session.h"
#include "camera/camera_text.h"
#include "camera/readout_labels.h"
#include "framerate/frame_rate_text.h"
#include "framerate/stopwatch.h"
#include "report/report_text.h"
#include "sim/sim_scenario_writer.h"

namespace capture {

namespace {

using kx::AcquisitionSetting;
using kx::kAcquisitionSettings;

// ---- rates ----------------------------------------------------------------------------

// A rate as the scenario keeps it: six significant digits, like the report prints it.
double RoundedRate(double rate) {
    if (!(rate > 0.0)) {
        return 0.0;
    }
    const double scale = std::pow(10.0, 5 - static_cast<int>(std::floor(std::log10(rate))));
    return std::round(rate * scale) / scale;
}

// The wait before a stream's first frame beyond one frame period, in whole tenths of a
// second: shorter waits are the scheduler's, not the camera's.
std::uint32_t FirstFrameDelayMs(double firstFrameSeconds, double fps) {
    const double extra = firstFrameSeconds - (fps > 0.0 ? 1.0 / fps : 0.0);
    const double tenths = std::round(extra * 10.0);
    return tenths >= 1.0 ? static_cast<std::uint32_t>(tenths) * 100U : 0U;
}

// ---- one camera -----------------------------------------------------------------------

// How the report's run reaches one camera: which of its opens and closes a call is.
struct CallNumbers {
    unsigned blockOpen = 1;
    unsigned sectionOpen = 2;
};

class CameraCapture {
  public:
    CameraCapture(const TavixApi& api, ReportContext& context, const CaptureSettings& settings,
                  FailureRecorder& recorder, CaptureTotals& totals, int index, sim::Camera& camera,
                  CallNumbers calls)
        : api_(api),
          context_(context),
          settings_(settings),
          recorder_(recorder),
          totals_(totals),
          index_(index),
          camera_(camera),
          calls_(calls) {}

    // The camera block: opened, walked the way the report walks it, put back, closed.
    void ReadBlock() {
        CameraPutBack* session = Open(calls_.blockOpen);
        if (session == nullptr) {
            blockFailed_ = true;
            return;
        }
        Run(*session, calls_.blockOpen, [this] { ReadCameraBlock(); });
        if (!blockFailed_) {
            Progress(std::to_string(camera_.ports.size()) +
                     (camera_.ports.size() == 1 ? " port" : " ports"));
        }
    }

    // The frame-rate section's calls for this camera, on the camera opened anew.
    void MeasureFrames(std::span<std::uint8_t> buffer) {
        buffer_ = buffer;
        CameraPutBack* session = Open(calls_.sectionOpen);
        if (session == nullptr) {
            return;
        }
        Run(*session, calls_.sectionOpen, [this] { FrameSection(); });
    }

  private:
    // ---- opening, closing, putting back ---------------------------------------------

    CameraPutBack* Open(unsigned nthOpen) {
        CameraHandle handle = -1;
        const TavixResult opened = api_.tv_cam_open(camera_.name.c_str(), &handle, 0);
        if (opened != kTavixSuccess) {
            // After a close that failed, the camera is still open: the replay's library
            // refuses this open by itself.
            if (!closeFailed_) {
                sim::FailureRule rule = CameraRule("tv_cam_open");
                rule.call = nthOpen;
                recorder_.Failed(opened, rule);
            }
            Progress("does not open");
            return nullptr;
        }
        session_.emplace(api_, handle);
        return &*session_;
    }

    // Runs one walk, then stops what may still run, puts back what was written and
    // closes the camera, also when the walk throws; whatever could not be put back is
    // tried again once on the camera opened anew.
    template <class Walk>
    void Run(CameraPutBack& session, unsigned nthOpen, Walk walk) {
        std::exception_ptr error;
        try {
            walk();
        } catch (...) {
            error = std::current_exception();
        }
        std::vector<Unrestored> failed;
        if (acquisitionMayRun_) {
            // Not driven further while an acquisition may run: everything is written
            // back after the close has stopped it.
            Progress("the acquisition could not be aborted; the camera is closed to stop it");
            failed = session.Abandon();
        } else {
            failed = session.PutBack();
        }
        const TavixResult closed = session.Close();
        if (closed != kTavixSuccess) {
            closeFailed_ = true;
            sim::FailureRule rule = CameraRule("tv_cam_close");
            rule.call = nthOpen;
            recorder_.Failed(closed, rule);
        }
        if (!failed.empty()) {
            Retry(std::move(failed));
        }
        session_.reset();
        acquisitionMayRun_ = false;
        if (error) {
            std::rethrow_exception(error);
        }
    }

    // Opens the camera again and writes what is still not as it was at open; what still
    // differs is named in the capture's output.
    void Retry(std::vector<Unrestored> failed) {
        CameraHandle handle = -1;
        if (closeFailed_ || api_.tv_cam_open(camera_.name.c_str(), &handle, 0) != kTavixSuccess) {
            for (const Unrestored& item : failed) {
                NotPutBack(item);
            }
            return;
        }
        const std::vector<Unrestored> still = PutBackOnReopen(api_, handle, std::move(failed));
        for (const Unrestored& item : still) {
            NotPutBack(item);
        }
    }

    void NotPutBack(const Unrestored& item) {
        totals_.notPutBack.push_back(
            "Camera " + std::to_string(index_) + " ('" + camera_.name + "'): " + item.name + " was " +
            std::to_string(item.atOpen) + ", is " +
            (item.now ? std::to_string(*item.now) : std::string("unknown")));
    }

    // ---- calls ------------------------------------------------------------------------

    sim::FailureRule CameraRule(const char* entry) const {
        sim::FailureRule rule;
        rule.entry = entry;
        rule.cameraIndex = index_;
        return rule;
    }

    // A call with a handle that failed: a rule under the selection it was made under.
    void Failed(TavixResult result, sim::FailureRule rule) {
        recorder_.Failed(result, std::move(rule), session_->Current());
    }

    sim::FailureRule Rule(const char* entry, std::optional<ParamId> id = std::nullopt,
                          std::optional<std::int16_t> attribute = std::nullopt) const {
        sim::FailureRule rule = CameraRule(entry);
        rule.param = id;
        rule.attribute = attribute;
        return rule;
    }

    CameraHandle Handle() const { return session_->Handle(); }

    // A read the report makes: its failure becomes a rule.
    template <class T>
    bool Get(ParamId id, TavixAttribute attribute, T& value) {
        value = T{};
        const TavixResult result = api_.tv_get_param(Handle(), id, attribute, &value);
        if (result == kTavixSuccess) {
            return true;
        }
        Failed(result, Rule("tv_get_param", id, attribute));
        return false;
    }

    // A read only the capture makes: a failure leaves the attribute out.
    template <class T>
    std::optional<std::int64_t> Peek(ParamId id, TavixAttribute attribute) {
        return ReadCurrent<T>(api_, Handle(), id, attribute);
    }

    std::optional<std::string> Text(ParamId id, unsigned size) {
        std::vector<char> buffer(size, '\0');
        const TavixResult result = api_.tv_get_param(Handle(), id, AttrCurrent, buffer.data());
        if (result != kTavixSuccess) {
            Failed(result, Rule("tv_get_param", id, AttrCurrent));
            return std::nullopt;
        }
        return kx::TextUpToNul(buffer.data(), buffer.size());
    }

    // A write the report makes: its failure becomes a rule.
    template <class T>
    bool Set(ParamId id, T value) {
        const TavixResult result = api_.tv_set_param(Handle(), id, &value);
        if (result == kTavixSuccess) {
            return true;
        }
        sim::FailureRule rule = Rule("tv_set_param", id);
        rule.value = static_cast<std::int64_t>(value);
        Failed(result, rule);
        return false;
    }

    // A selection the walk makes at a level: only where it can be put back.
    template <class T>
    bool Select(Level level, T value, std::int64_t index, const std::string& label) {
        if (!session_->MayChange(level)) {
            Progress(label + " not walked: the " + kLevelNames[level] +
                 " selected at open is unknown, and would not be put back");
            return false;
        }
        if (!Set(kLevelIds[level], value)) {
            return false;
        }
        session_->Selected(level, index);
        return true;
    }

    // The port's enumeration item at an index, as the report reads it; none when its
    // name length cannot be read. When the item itself cannot be read, complete is false
    // and the item holds the name length alone: the replay must reach the item to fail
    // there. Failures are recorded.
    std::optional<sim::Port> ReadPortItem(std::uint32_t port, bool& complete) {
        complete = false;
        std::uint32_t length = 0;
        TavixResult result = api_.tv_enum_str_length(Handle(), ParamReadoutPort, port, &length);
        if (result != kTavixSuccess) {
            sim::FailureRule rule = Rule("tv_enum_str_length", ParamReadoutPort);
            rule.index = port;
            Failed(result, rule);
            return std::nullopt;
        }
        std::vector<char> name(length, '\0');
        sim::Port item;
        result = api_.tv_get_enum_param(Handle(), ParamReadoutPort, port, &item.value, name.data(),
                                        length);
        if (result != kTavixSuccess) {
            sim::FailureRule rule = Rule("tv_get_enum_param", ParamReadoutPort);
            rule.index = port;
            Failed(result, rule);
            sim::Port unread;
            if (length != 1) {
                unread.nameLength = length;
            }
            return unread;
        }
        item.name = kx::TextUpToNul(name.data(), name.size());
        if (length != item.name.size() + 1) {
            item.nameLength = length;
        }
        complete = true;
        return item;
    }

    // ---- the camera block ----------------------------------------------------------

    void ReadCameraBlock() {
        std::uint16_t driverVersion = 0;
        if (Get(ParamDriverVersion, AttrCurrent, driverVersion)) {
            camera_.params[ParamDriverVersion].current = driverVersion;
        }
        ReadDriverInfo();
        ReadSystemsInfo();
        for (const IdentityField& field : kIdentityFields) {
            ReadText(field.param, field.bufferSize);
        }
        ReadPorts();
        ReadPostProcessing();
        std::uint16_t live = 0;
        if (Get(ParamTemperature, AttrLive, live) && live != 0) {
            sim::PlainParam& temperature = camera_.params[ParamTemperature];
            temperature.live = live;
            if (const auto current = Peek<std::int16_t>(ParamTemperature, AttrCurrent)) {
                temperature.current = *current;
            }
        }
    }

    void ReadDriverInfo() {
        std::int16_t length = 0;
        if (!Get(ParamDriverInfoLength, AttrCurrent, length)) {
            return;
        }
        camera_.params[ParamDriverInfoLength].current = length;
        sim::PlainParam& info = camera_.params[ParamDriverInfo];
        info.hasText = true;
        if (length <= 0) {
            return;  // the report reads no text then
        }
        if (const auto text = Text(ParamDriverInfo, static_cast<unsigned>(length))) {
            info.text = *text;
        }
    }

    void ReadSystemsInfo() {
        std::uint16_t available = 0;
        if (!Get(ParamSystemsInfo, AttrAvailable, available)) {
            return;
        }
        sim::PlainParam& param = camera_.params[ParamSystemsInfo];
        param.available = available;
        if (available == 0) {
            return;
        }
        std::this_thread::sleep_for(settings_.systemsInfoPause);
        const auto text = Text(ParamSystemsInfo, kSystemsInfoBufferSize);
        std::this_thread::sleep_for(settings_.systemsInfoPause);
        if (text) {
            param.text = *text;
            param.hasText = true;
        }
    }

    // An identity text: its flag as read, and the text when the flag is set.
    void ReadText(ParamId id, unsigned bufferSize) {
        std::uint16_t available = 0;
        if (!Get(id, AttrAvailable, available)) {
            return;
        }
        sim::PlainParam& param = camera_.params[id];
        param.available = available;
        if (available == 0) {
            return;
        }
        if (const auto text = Text(id, bufferSize)) {
            param.text = *text;
            param.hasText = true;
        }
    }

    void ReadPorts() {
        std::uint32_t count = 0;
        if (!Get(ParamReadoutPort, AttrCount, count)) {
            return;
        }
        for (std::uint32_t port = 0; port < count && !context_.IsAborted(); ++port) {
            bool complete = false;
            std::optional<sim::Port> item = ReadPortItem(port, complete);
            if (!item) {
                break;
            }
            camera_.ports.push_back(*item);
            if (!complete) {
                break;
            }
            ++totals_.ports;
            if (!Select(kPort, item->value, port, kx::PortLabel(port))) {
                break;
            }
            ReadSpeeds(port, camera_.ports.back());
            ReadRoi(camera_.ports.back());
        }
        if (camera_.ports.size() != count) {
            camera_.portCount = count;
        }
    }

    void ReadSpeeds(std::uint32_t portIndex, sim::Port& port) {
        std::uint32_t count = 0;
        if (!Get(ParamSpeedIndex, AttrCount, count)) {
            return;
        }
        // Speed indices are signed 16-bit, and so is the report's walk over them.
        const auto speeds = static_cast<std::int16_t>(count);
        const std::string portLabel = kx::PortLabel(portIndex);
        for (std::int16_t speed = 0; speed < speeds && !context_.IsAborted(); ++speed) {
            if (!Select(kSpeed, speed, speed, kx::SpeedLabel(portLabel, speed))) {
                break;
            }
            port.speeds.emplace_back().fps = 0.0;  // no rate claimed until one is measured
            ++totals_.speeds;
            ReadSpeed(kx::SpeedLabel(portLabel, speed), port.speeds.back());
        }
        if (port.speeds.size() != count) {
            port.speedCount = count;
        }
    }

    // The selected speed: its name or pixel time, its gain range and every gain.
    void ReadSpeed(const std::string& speedLabel, sim::Speed& speed) {
        if (!ReadSpeedName(speed)) {
            return;
        }
        std::int16_t gainMin = 0;
        std::int16_t gainMax = 0;
        std::int16_t gainIncrement = 0;
        if (!Get(ParamGainIndex, AttrMin, gainMin) || !Get(ParamGainIndex, AttrMax, gainMax) ||
            !Get(ParamGainIndex, AttrIncrement, gainIncrement)) {
            return;
        }
        speed.gainMin = gainMin;
        speed.gainMax = gainMax;
        speed.gainIncrement = gainIncrement;
        if (const auto gainDefault = Peek<std::int16_t>(ParamGainIndex, AttrDefault)) {
            speed.gainDefault = static_cast<std::int16_t>(*gainDefault);
        }
        for (std::int16_t gain = gainMin; gain <= gainMax && !context_.IsAborted();) {
            if (!Select(kGain, gain, gain, kx::GainLabel(speedLabel, gain))) {
                break;
            }
            sim::Gain item;
            item.index = gain;
            ReadGain(item);
            speed.gains.push_back(item);
            ++totals_.gains;
            const std::optional<std::int16_t> next = kx::NextGainIndex(gain, gainIncrement);
            if (!next) {
                break;
            }
            gain = *next;
        }
    }

    // The selected speed's name, or its pixel time when it has none; false after a
    // failure.
    bool ReadSpeedName(sim::Speed& speed) {
        std::uint16_t named = 0;
        if (!Get(ParamSpeedName, AttrAvailable, named)) {
            return false;
        }
        if (named != 0) {
            // Named also when the name cannot be read, so that the replay reads it too.
            const auto name = Text(ParamSpeedName, kNameBufferSize);
            speed.name = name.value_or("");
            return name.has_value();
        }
        std::uint16_t pixelTime = 0;
        if (!Get(ParamPixelTime, AttrCurrent, pixelTime)) {
            return false;
        }
        speed.pixelTime = pixelTime;
        return true;
    }

    void ReadGain(sim::Gain& gain) {
        std::uint16_t named = 0;
        if (!Get(ParamGainName, AttrAvailable, named)) {
            return;
        }
        if (named != 0) {
            const auto name = Text(ParamGainName, kNameBufferSize);
            // Named also when the name cannot be read, so that the replay reads it too.
            gain.name = name.value_or("");
            if (!name) {
                return;
            }
        }
        std::int16_t bitDepth = 0;
        if (Get(ParamBitDepth, AttrCurrent, bitDepth)) {
            gain.bitDepth = bitDepth;
        }
    }

    // The region-of-interest flag and maximum of the selected port, as the report
    // reads them: the maximum only when the flag reads.
    void ReadRoi(sim::Port& port) {
        std::uint16_t available = 0;
        if (!Get(ParamRoiCount, AttrAvailable, available)) {
            return;
        }
        port.roiAvailable = available;
        std::uint16_t maxRegions = 0;
        if (Get(ParamRoiCount, AttrMax, maxRegions)) {
            port.roiMax = maxRegions;
        }
    }

    void ReadPostProcessing() {
        postProcessingComplete_ = false;
        std::uint16_t available = 0;
        if (!Get(ParamPpIndex, AttrAvailable, available)) {
            return;
        }
        camera_.ppAvailable = available;
        if (available == 0) {
            postProcessingComplete_ = true;  // nothing a reset could change
            return;
        }
        std::uint32_t count = 0;
        if (!Get(ParamPpIndex, AttrCount, count)) {
            return;
        }
        bool complete = true;
        const auto features = static_cast<std::int16_t>(count);
        for (std::int16_t feature = 0; feature < features && !context_.IsAborted(); ++feature) {
            if (!Select(kFeature, feature, feature, "post-processing feature " + std::to_string(feature))) {
                complete = false;
                break;
            }
            camera_.ppFeatures.emplace_back();
            complete = ReadFeature(camera_.ppFeatures.back()) && complete;
        }
        if (camera_.ppFeatures.size() != count) {
            camera_.ppFeatureCount = count;
            complete = false;
        }
        postProcessingComplete_ = complete && !context_.IsAborted();
    }

    // One feature; true when every parameter's current value was read.
    bool ReadFeature(sim::PpFeature& feature) {
        const auto name = Text(ParamPpFeatureName, kNameBufferSize);
        if (!name) {
            return false;
        }
        feature.name = *name;
        std::int32_t id = 0;
        // The report prints -1 for an id it cannot read and goes on.
        if (Get(ParamPpFeatureId, AttrCurrent, id)) {
            feature.id = id;
        }
        std::uint32_t count = 0;
        if (!Get(ParamPpParamIndex, AttrCount, count)) {
            return false;
        }
        bool complete = true;
        const auto parameters = static_cast<std::int16_t>(count);
        for (std::int16_t parameter = 0; parameter < parameters && !context_.IsAborted(); ++parameter) {
            if (!Select(kParameter, parameter, parameter,
                        "post-processing parameter " + std::to_string(parameter))) {
                complete = false;
                break;
            }
            feature.parameters.emplace_back();
            complete = ReadParameter(feature.parameters.back()) && complete;
        }
        if (feature.parameters.size() != count) {
            feature.parameterCount = count;
            complete = false;
        }
        return complete;
    }

    bool ReadParameter(sim::PpParameter& parameter) {
        const auto name = Text(ParamPpParamName, kNameBufferSize);
        if (!name) {
            return false;
        }
        parameter.name = *name;
        std::int32_t id = 0;
        if (Get(ParamPpParamId, AttrCurrent, id)) {
            parameter.id = id;
        }
        const std::array<std::pair<TavixAttribute, std::uint32_t*>, 4> values = {{
            {AttrMin, &parameter.min},
            {AttrMax, &parameter.max},
            {AttrDefault, &parameter.defaultValue},
            {AttrCurrent, &parameter.current},
        }};
        for (const auto& [attribute, field] : values) {
            if (!Get(ParamPpParam, attribute, *field)) {
                return false;
            }
        }
        return true;
    }

    // ---- the frame-rate section ----------------------------------------------------

    // The section's calls in its order; returns where the section would end.
    void FrameSection() {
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

    bool Timing() const { return settings_.frameBuffer != nullptr; }

    // One acquisition setting: its flag, its attributes as they read, and (while
    // timing frames) the section's value written, the old one to be written back.
    // False where the section would end.
    bool ReadSetting(const AcquisitionSetting& setting) {
        std::uint16_t available = 0;
        if (!Get(setting.id, AttrAvailable, available)) {
            return false;
        }
        sim::PlainParam& param = camera_.params[setting.id];
        param.available = available;
        if (available == 0) {
            return true;
        }
        auto peek = [&](TavixAttribute attribute) {
            return setting.wide ? Peek<std::int32_t>(setting.id, attribute)
                                : Peek<std::uint16_t>(setting.id, attribute);
        };
        param.current = peek(AttrCurrent);
        param.min = peek(AttrMin);
        param.max = peek(AttrMax);
        param.defaultValue = peek(AttrDefault);
        param.increment = peek(AttrIncrement);
        param.count = Peek<std::uint32_t>(setting.id, AttrCount);
        if (!Timing()) {
            return true;
        }
        if (!param.current) {
            Progress(std::string(setting.name) + " left as it is: its value cannot be read to be written back");
            return true;
        }
        const bool written =
            setting.wide ? Set(setting.id, std::int32_t{0}) : Set(setting.id, std::uint16_t{0});
        if (!written) {
            return false;
        }
        session_->SettingWritten(setting, *param.current);
        return true;
    }

    // Resets post-processing as the section does, when every value it changes was read
    // in the camera block and can be written back; false where the section would end.
    bool ResetPostProcessing() {
        std::vector<std::tuple<std::int16_t, std::int16_t, std::uint32_t>> values;
        for (std::size_t feature = 0; feature < camera_.ppFeatures.size(); ++feature) {
            const auto& parameters = camera_.ppFeatures[feature].parameters;
            for (std::size_t parameter = 0; parameter < parameters.size(); ++parameter) {
                values.emplace_back(static_cast<std::int16_t>(feature),
                                    static_cast<std::int16_t>(parameter), parameters[parameter].current);
            }
        }
        if (!postProcessingComplete_ ||
            (!values.empty() && (!session_->MayChange(kFeature) || !session_->MayChange(kParameter)))) {
            Progress("post-processing not reset: not every value it would change could be read to be "
                 "written back");
            return true;
        }
        const TavixResult reset = api_.tv_pp_reset(Handle());
        if (reset != kTavixSuccess) {
            Failed(reset, Rule("tv_pp_reset"));
            return false;
        }
        session_->PostProcessingReset(std::move(values));
        return true;
    }

    // One port of the section: its item, its selection and every speed; false where the
    // section would end.
    bool TimePort(std::uint32_t port) {
        bool complete = false;
        const std::optional<sim::Port> item = ReadPortItem(port, complete);
        if (!item) {
            return false;
        }
        if (port >= camera_.ports.size()) {
            camera_.ports.push_back(*item);  // the block ended before this port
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
            sim::Speed described;
            if (!ReadSpeedName(described)) {
                return false;
            }
            entry.name = described.name;
            entry.pixelTime = described.pixelTime;
            if (!TimeSpeed(port, item->name, speed, entry)) {
                return false;
            }
        }
        return true;
    }

    // The selected speed's frame size and, while timing frames, its frame rate. False
    // where the section would end.
    bool TimeSpeed(std::uint32_t port, const std::string& portName, std::int16_t speedIndex,
                   sim::Speed& speed) {
        const std::string portDescription = "'" + portName + "'";
        const std::string speedDescription =
            kx::SpeedDescription(speed.name, speed.pixelTime.value_or(0));
        const std::string line = kx::PortLabel(port) + " (" + portDescription + "), " +
                                 kx::SpeedPart(speedIndex) + " (" + speedDescription + "): ";
        const SensorRegion region{
            0, static_cast<std::uint16_t>(camera_.params[ParamSensorWidth].current.value_or(0) - 1), 1,
            0, static_cast<std::uint16_t>(camera_.params[ParamSensorHeight].current.value_or(0) - 1), 1};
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
            return frameSize != 0;
        }
        if (frameSize == 0) {
            Progress(line + "frame size 0");
            return false;
        }
        const auto usableBytes =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer_.size(), UINT32_MAX));
        const std::uint32_t wholeFrames = usableBytes / frameSize;
        kx::Stopwatch stopwatch;
        {
            std::lock_guard<std::mutex> lock(context_.frameMutex);
            context_.frameArrived = false;
        }
        const TavixResult started = api_.tv_exp_start_cont(Handle(), buffer_.data(), wholeFrames * frameSize);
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
                acquisitionMayRun_ = true;
            }
        }
        if (context_.IsAborted()) {
            return false;
        }
        const std::optional<double> rate = kx::FrameRate(count.frames, count.elapsed);
        const bool stopped =
            count.frames < settings_.timing.minFrames || count.elapsed < settings_.timing.minSeconds;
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

    // Aborts the acquisition; a failure is recorded (the report ignores it, and the
    // replay must fail there too) and the abort tried again. False when it never
    // worked.
    bool Abort(kx::RunningAcquisition& acquisition) {
        const TavixResult aborted = acquisition.Abort();
        if (aborted == kTavixSuccess) {
            return true;
        }
        Failed(aborted, Rule("tv_exp_abort"));
        for (int attempt = 1; attempt < settings_.abortTries; ++attempt) {
            std::this_thread::sleep_for(settings_.abortRetryPause);
            if (api_.tv_exp_abort(Handle(), 1) == kTavixSuccess) {
                return true;
            }
        }
        return false;
    }

    void Progress(const std::string& text) {
        settings_.progress("Camera " + std::to_string(index_) + " ('" + camera_.name + "'): " + text);
    }

    const TavixApi& api_;
    ReportContext& context_;
    const CaptureSettings& settings_;
    FailureRecorder& recorder_;
    CaptureTotals& totals_;
    const int index_;
    sim::Camera& camera_;
    const CallNumbers calls_;
    std::optional<CameraPutBack> session_;
    std::span<std::uint8_t> buffer_;
    bool blockFailed_ = false;
    bool closeFailed_ = false;
    bool acquisitionMayRun_ = false;
    bool postProcessingComplete_ = false;
};

}  // namespace

sim::Scenario CaptureSite(const TavixApi& api, ReportContext& context,
                          const CaptureSettings& settings, CaptureTotals& totals) {
    sim::Scenario scenario;
    FailureRecorder recorder(api);

    std::uint16_t version = 0;
    const TavixResult versionRead = api.tv_tavix_get_ver(&version);
    if (versionRead == kTavixSuccess) {
        scenario.version = version;
        settings.progress("TAVIX API version: " + TavixVersionText(version));
    } else {
        sim::FailureRule rule;
        rule.entry = "tv_tavix_get_ver";
        recorder.Failed(versionRead, rule);
        settings.progress("TAVIX API version UNKNOWN");
    }

    std::int16_t count = 0;
    const TavixResult counted = api.tv_cam_get_total(&count);
    bool listed = counted == kTavixSuccess;
    if (!listed) {
        sim::FailureRule rule;
        rule.entry = "tv_cam_get_total";
        recorder.Failed(counted, rule);
    }
    for (std::int16_t index = 0; listed && index < count; ++index) {
        std::array<char, kTavixCameraNameSize> name{};
        const TavixResult named = api.tv_cam_get_name(index, name.data());
        sim::Camera camera;
        if (named != kTavixSuccess) {
            // The failing index must name a camera for the rule to reach it; the
            // report lists no camera past it.
            camera.name = "unnamed camera " + std::to_string(index);
            scenario.cameras.push_back(camera);
            sim::FailureRule rule;
            rule.entry = "tv_cam_get_name";
            rule.cameraIndex = index;
            recorder.Failed(named, rule);
            listed = false;
            break;
        }
        camera.name = kx::TextUpToNul(name.data(), name.size());
        scenario.cameras.push_back(camera);
    }
    if (counted == kTavixSuccess &&
        (count < 0 || scenario.cameras.size() != static_cast<std::size_t>(count))) {
        scenario.cameraCount = count;
    }

    // The report opens every camera by name, first for its block, then for its
    // frame-rate test; a name listed twice opens the first camera of that name.
    std::vector<std::optional<CameraCapture>> cameras(listed ? scenario.cameras.size() : 0);
    for (std::size_t index = 0; index < cameras.size(); ++index) {
        const std::string& name = scenario.cameras[index].name;
        CallNumbers calls;
        unsigned before = 0;
        unsigned all = 0;
        for (std::size_t other = 0; other < scenario.cameras.size(); ++other) {
            if (scenario.cameras[other].name == name) {
                before += other < index ? 1 : 0;
                ++all;
            }
        }
        if (before > 0) {
            settings.progress("Camera " + std::to_string(index) + " ('" + name +
                              "'): the name of an earlier camera, which the library opens for it");
            continue;
        }
        calls.blockOpen = 1;
        calls.sectionOpen = all + 1;
        cameras[index].emplace(api, context, settings, recorder, totals, static_cast<int>(index),
                               scenario.cameras[index], calls);
    }
    std::span<std::uint8_t> buffer;
    const bool anyCamera =
        std::any_of(cameras.begin(), cameras.end(), [](const auto& camera) { return camera.has_value(); });
    if (settings.frameBuffer != nullptr && anyCamera) {
        settings.frameBuffer->Prepare();
    }
    auto contained = [&](std::size_t index, auto step) {
        try {
            step();
        } catch (const std::exception& e) {
            // Like the report, one camera's failure ends only that camera.
            settings.progress("Camera " + std::to_string(index) + " ('" + scenario.cameras[index].name +
                              "'): capture of this camera ended: " + e.what());
        }
    };
    for (std::size_t index = 0; index < cameras.size() && !context.IsAborted(); ++index) {
        if (cameras[index]) {
            contained(index, [&] { cameras[index]->ReadBlock(); });
            ++totals.cameras;
        }
    }
    if (anyCamera && !context.IsAborted()) {
        if (settings.frameBuffer != nullptr) {
            buffer = settings.frameBuffer->Ready();
        }
        for (std::size_t index = 0; index < cameras.size() && !context.IsAborted(); ++index) {
            if (cameras[index]) {
                contained(index, [&] { cameras[index]->MeasureFrames(buffer); });
            }
        }
    }

    // What the scenario cannot hold ends only that camera's record: the replay then
    // fails to open it, with the reason.
    for (std::size_t index = 0; index < scenario.cameras.size(); ++index) {
        sim::Scenario alone;
        alone.cameras.push_back(scenario.cameras[index]);
        for (sim::FailureRule rule : recorder.Rules(scenario.cameras)) {
            if (rule.cameraIndex == static_cast<int>(index)) {
                rule.cameraIndex = 0;
                alone.failures.push_back(rule);
            }
        }
        try {
            sim::WriteScenario(alone);
        } catch (const sim::ScenarioError& e) {
            settings.progress("Camera " + std::to_string(index) + " ('" + scenario.cameras[index].name +
                              "'): not kept: " + e.what());
            recorder.DropCamera(static_cast<int>(index));
            sim::Camera stub;
            stub.name = scenario.cameras[index].name;
            scenario.cameras[index] = stub;
            sim::FailureRule rule;
            rule.entry = "tv_cam_open";
            rule.cameraIndex = static_cast<int>(index);
            rule.message = std::string("not captured: ") + e.what();
            scenario.failures.push_back(rule);
        }
    }
    std::vector<sim::FailureRule> rules = recorder.Rules(scenario.cameras);
    rules.insert(rules.end(), scenario.failures.begin(), scenario.failures.end());
    scenario.failures = std::move(rules);
    totals.failures = static_cast<unsigned>(scenario.failures.size());
    return scenario;
}

}  // namespace capture
