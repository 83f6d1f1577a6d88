#include "capture/site_capture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "camera/camera_params.h"
#include "camera/camera_text.h"
#include "camera/readout_labels.h"
#include "framerate/frame_rate_text.h"
#include "framerate/stopwatch.h"
#include "report/report_text.h"

namespace capture {

namespace {

// Which selection a read depends on: the matchers its failure rule carries.
enum class Level { Camera, Port, Speed, Gain, Feature, Parameter };

bool SameRule(const sim::FailureRule& a, const sim::FailureRule& b) {
    auto fields = [](const sim::FailureRule& r) {
        return std::tie(r.entry, r.param, r.attribute, r.cameraIndex, r.cameraName, r.port,
                        r.speed, r.gain, r.ppFeature, r.ppParameter, r.value, r.index, r.call,
                        r.result, r.code, r.message);
    };
    return fields(a) == fields(b);
}

// Turns failed calls into failure rules of the scenario, with the library's code and
// message read right after the call.
class Recorder {
  public:
    Recorder(const TavixApi& api, sim::Scenario& scenario, CaptureTotals& totals)
        : api_(api), scenario_(scenario), totals_(totals) {}

    void Failed(TavixResult result, sim::FailureRule rule) {
        rule.result = result;
        rule.code = api_.tv_error_code();
        std::array<char, kTavixErrorMessageSize> message{};
        if (api_.tv_error_message(rule.code, message.data()) == kTavixSuccess) {
            rule.message = kx::TextUpToNul(message.data(), message.size());
        } else {
            // The site could not tell the message either: the replay must not.
            sim::FailureRule messageRule;
            messageRule.entry = "tv_error_message";
            Add(std::move(messageRule));
        }
        Add(std::move(rule));
    }

  private:
    void Add(sim::FailureRule rule) {
        for (const sim::FailureRule& known : scenario_.failures) {
            if (SameRule(known, rule)) {
                return;
            }
        }
        scenario_.failures.push_back(std::move(rule));
        ++totals_.failures;
    }

    const TavixApi& api_;
    sim::Scenario& scenario_;
    CaptureTotals& totals_;
};

// An open camera, closed exactly once when the object goes.
class OpenCamera {
  public:
    OpenCamera(const TavixApi& api, CameraHandle handle) : api_(api), handle_(handle) {}
    ~OpenCamera() { api_.tv_cam_close(handle_); }
    OpenCamera(const OpenCamera&) = delete;
    OpenCamera& operator=(const OpenCamera&) = delete;

  private:
    const TavixApi& api_;
    CameraHandle handle_;
};

// A value written to the camera, written back to what it was when the object goes.
// Results are ignored: there is nothing more to try on the way out.
class RestoreList {
  public:
    RestoreList(const TavixApi& api, CameraHandle handle) : api_(api), handle_(handle) {}
    ~RestoreList() {
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
            if (entry->wide) {
                std::int32_t value = entry->value;
                api_.tv_set_param(handle_, entry->id, &value);
            } else {
                auto value = static_cast<std::uint16_t>(entry->value);
                api_.tv_set_param(handle_, entry->id, &value);
            }
        }
    }
    RestoreList(const RestoreList&) = delete;
    RestoreList& operator=(const RestoreList&) = delete;

    void Add(ParamId id, std::int32_t value, bool wide) { entries_.push_back({id, value, wide}); }

  private:
    struct Entry {
        ParamId id;
        std::int32_t value;
        bool wide;  // 32-bit; otherwise 16-bit
    };
    const TavixApi& api_;
    CameraHandle handle_;
    std::vector<Entry> entries_;
};

// The selections the walk changes, read at open and put back when the object goes.
// Selecting a port selects its first speed and a speed its default gain, and a
// feature its first parameter: from the highest level changed, every level below it
// is written back too.
class Selections {
  public:
    // In the order they are written back.
    enum Which { kPort, kSpeed, kGain, kFeature, kParameter, kCount };

    Selections(const TavixApi& api, CameraHandle handle) : api_(api), handle_(handle) {
        static constexpr std::array<ParamId, kCount> ids = {
            ParamReadoutPort, ParamSpeedIndex, ParamGainIndex, ParamPpIndex, ParamPpParamIndex};
        for (int which = 0; which < kCount; ++which) {
            Slot& slot = slots_[static_cast<std::size_t>(which)];
            slot.id = ids[static_cast<std::size_t>(which)];
            if (which == kPort) {
                std::int32_t value = 0;
                if (api_.tv_get_param(handle_, slot.id, AttrCurrent, &value) == kTavixSuccess) {
                    slot.atOpen = value;
                }
            } else {
                std::int16_t value = 0;
                if (api_.tv_get_param(handle_, slot.id, AttrCurrent, &value) == kTavixSuccess) {
                    slot.atOpen = value;
                }
            }
        }
    }
    ~Selections() {
        WriteBack(kPort, kGain);
        WriteBack(kFeature, kParameter);
    }
    Selections(const Selections&) = delete;
    Selections& operator=(const Selections&) = delete;

    // Whether the walk may change this selection: only when it can put it back.
    bool Known(Which which) const { return slots_[static_cast<std::size_t>(which)].atOpen.has_value(); }
    void Changed(Which which) { slots_[static_cast<std::size_t>(which)].changed = true; }

  private:
    struct Slot {
        ParamId id = 0;
        std::optional<std::int32_t> atOpen;
        bool changed = false;
    };

    void WriteBack(Which first, Which last) {
        int from = first;
        while (from <= last && !slots_[static_cast<std::size_t>(from)].changed) {
            ++from;
        }
        for (int which = from; which <= last; ++which) {
            const Slot& slot = slots_[static_cast<std::size_t>(which)];
            if (!slot.atOpen) {
                continue;
            }
            if (which == kPort) {
                std::int32_t value = *slot.atOpen;
                api_.tv_set_param(handle_, slot.id, &value);
            } else {
                auto value = static_cast<std::int16_t>(*slot.atOpen);
                api_.tv_set_param(handle_, slot.id, &value);
            }
        }
    }

    const TavixApi& api_;
    CameraHandle handle_;
    std::array<Slot, kCount> slots_{};
};

// The five settings the report's frame-rate section writes before it measures, each
// with the value it writes and its width there.
struct AcquisitionSetting {
    ParamId id;
    bool wide;  // written as a signed 32-bit value; otherwise unsigned 16-bit
    const char* name;
};
constexpr std::array<AcquisitionSetting, 5> kAcquisitionSettings = {{
    {ParamExposureResolution, false, "exposure resolution"},
    {ParamClearMode, true, "clear mode"},
    {ParamMetadataEnabled, false, "metadata"},
    {ParamZentaStreamingEnabled, false, "ZENTA streaming"},
    {ParamCentroidsEnabled, false, "Centroids"},
}};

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

// One camera, walked the way the report walks it.
class CameraCapture {
  public:
    CameraCapture(const TavixApi& api, ReportContext& context, const CaptureSettings& settings,
                  Recorder& recorder, CaptureTotals& totals, int index, sim::Camera& camera)
        : api_(api),
          context_(context),
          settings_(settings),
          recorder_(recorder),
          totals_(totals),
          index_(index),
          camera_(camera) {}

    void Run() {
        CameraHandle handle = -1;
        const TavixResult opened = api_.tv_cam_open(camera_.name.c_str(), &handle, 0);
        if (opened != kTavixSuccess) {
            recorder_.Failed(opened, Rule("tv_cam_open", std::nullopt, std::nullopt, Level::Camera));
            settings_.progress("Camera " + std::to_string(index_) + " ('" + camera_.name +
                               "'): does not open");
            return;
        }
        handle_ = handle;
        const OpenCamera open(api_, handle);
        // Destroyed before the camera is closed: the selections are put back first.
        Selections selections(api_, handle);
        selections_ = &selections;

        ReadCameraBlock();
        settings_.progress("Camera " + std::to_string(index_) + " ('" + camera_.name +
                           "'): " + std::to_string(camera_.ports.size()) +
                           (camera_.ports.size() == 1 ? " port" : " ports"));
        if (!context_.IsAborted()) {
            ReadFrameSection();
        }
    }

  private:
    // ---- calls -------------------------------------------------------------------

    sim::FailureRule Rule(const char* entry, std::optional<ParamId> id,
                          std::optional<std::int16_t> attribute, Level level) const {
        sim::FailureRule rule;
        rule.entry = entry;
        rule.param = id;
        rule.attribute = attribute;
        rule.cameraIndex = index_;
        if (level == Level::Port || level == Level::Speed || level == Level::Gain) {
            rule.port = port_;
        }
        if (level == Level::Speed || level == Level::Gain) {
            rule.speed = speed_;
        }
        if (level == Level::Gain) {
            rule.gain = gain_;
        }
        if (level == Level::Feature || level == Level::Parameter) {
            rule.ppFeature = feature_;
        }
        if (level == Level::Parameter) {
            rule.ppParameter = parameter_;
        }
        return rule;
    }

    // A read the report makes: its failure becomes a rule.
    template <class T>
    bool Get(ParamId id, TavixAttribute attribute, T& value, Level level) {
        value = T{};
        const TavixResult result = api_.tv_get_param(handle_, id, attribute, &value);
        if (result == kTavixSuccess) {
            return true;
        }
        recorder_.Failed(result, Rule("tv_get_param", id, attribute, level));
        return false;
    }

    // A read only the capture makes: a failure leaves the attribute out.
    template <class T>
    std::optional<std::int64_t> Peek(ParamId id, TavixAttribute attribute) {
        T value{};
        if (api_.tv_get_param(handle_, id, attribute, &value) != kTavixSuccess) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }

    std::optional<std::string> Text(ParamId id, unsigned size, Level level) {
        std::vector<char> buffer(size, '\0');
        const TavixResult result = api_.tv_get_param(handle_, id, AttrCurrent, buffer.data());
        if (result != kTavixSuccess) {
            recorder_.Failed(result, Rule("tv_get_param", id, AttrCurrent, level));
            return std::nullopt;
        }
        return kx::TextUpToNul(buffer.data(), buffer.size());
    }

    template <class T>
    bool Set(ParamId id, T value, Level level) {
        const TavixResult result = api_.tv_set_param(handle_, id, &value);
        if (result == kTavixSuccess) {
            return true;
        }
        sim::FailureRule rule = Rule("tv_set_param", id, std::nullopt, level);
        rule.value = static_cast<std::int64_t>(value);
        recorder_.Failed(result, rule);
        return false;
    }

    // ---- the camera block ----------------------------------------------------------

    void ReadCameraBlock() {
        std::uint16_t driverVersion = 0;
        if (Get(ParamDriverVersion, AttrCurrent, driverVersion, Level::Camera)) {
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
        if (Get(ParamTemperature, AttrLive, live, Level::Camera) && live != 0) {
            sim::PlainParam& temperature = camera_.params[ParamTemperature];
            temperature.live = live;
            if (const auto current = Peek<std::int16_t>(ParamTemperature, AttrCurrent)) {
                temperature.current = *current;
            }
        }
    }

    void ReadDriverInfo() {
        std::int16_t length = 0;
        if (!Get(ParamDriverInfoLength, AttrCurrent, length, Level::Camera)) {
            return;
        }
        camera_.params[ParamDriverInfoLength].current = length;
        sim::PlainParam& info = camera_.params[ParamDriverInfo];
        info.hasText = true;
        if (length <= 0) {
            return;  // the report reads no text then
        }
        if (const auto text = Text(ParamDriverInfo, static_cast<unsigned>(length), Level::Camera)) {
            info.text = *text;
        }
    }

    void ReadSystemsInfo() {
        std::uint16_t available = 0;
        if (!Get(ParamSystemsInfo, AttrAvailable, available, Level::Camera)) {
            return;
        }
        sim::PlainParam& param = camera_.params[ParamSystemsInfo];
        param.available = available;
        if (available == 0) {
            return;
        }
        std::this_thread::sleep_for(settings_.systemsInfoPause);
        const auto text = Text(ParamSystemsInfo, kSystemsInfoBufferSize, Level::Camera);
        std::this_thread::sleep_for(settings_.systemsInfoPause);
        if (text) {
            param.text = *text;
            param.hasText = true;
        }
    }

    // An identity text: its flag as read, and the text when the flag is set.
    void ReadText(ParamId id, unsigned bufferSize) {
        std::uint16_t available = 0;
        if (!Get(id, AttrAvailable, available, Level::Camera)) {
            return;
        }
        sim::PlainParam& param = camera_.params[id];
        param.available = available;
        if (available == 0) {
            return;
        }
        if (const auto text = Text(id, bufferSize, Level::Camera)) {
            param.text = *text;
            param.hasText = true;
        }
    }

    void ReadPorts() {
        std::uint32_t count = 0;
        if (!Get(ParamReadoutPort, AttrCount, count, Level::Camera)) {
            return;
        }
        for (std::uint32_t port = 0; port < count && !context_.IsAborted(); ++port) {
            port_ = port;
            std::uint32_t length = 0;
            TavixResult result = api_.tv_enum_str_length(handle_, ParamReadoutPort, port, &length);
            if (result != kTavixSuccess) {
                sim::FailureRule rule =
                    Rule("tv_enum_str_length", ParamReadoutPort, std::nullopt, Level::Camera);
                rule.index = port;
                recorder_.Failed(result, rule);
                break;
            }
            std::vector<char> name(length, '\0');
            sim::Port item;
            result = api_.tv_get_enum_param(handle_, ParamReadoutPort, port, &item.value,
                                            name.data(), length);
            if (result != kTavixSuccess) {
                sim::FailureRule rule =
                    Rule("tv_get_enum_param", ParamReadoutPort, std::nullopt, Level::Camera);
                rule.index = port;
                recorder_.Failed(result, rule);
                break;
            }
            item.name = kx::TextUpToNul(name.data(), name.size());
            if (length != item.name.size() + 1) {
                item.nameLength = length;
            }
            camera_.ports.push_back(item);
            ++totals_.ports;
            if (!selections_->Known(Selections::kPort)) {
                Warn(kx::PortLabel(port) + " not walked: the port selected at open is unknown");
                break;
            }
            selections_->Changed(Selections::kPort);
            if (!Set(ParamReadoutPort, item.value, Level::Camera)) {
                break;
            }
            ReadSpeeds(camera_.ports.back());
            ReadRoi(camera_.ports.back());
        }
        if (camera_.ports.size() != count) {
            camera_.portCount = count;
        }
    }

    void ReadSpeeds(sim::Port& port) {
        std::uint32_t count = 0;
        if (!Get(ParamSpeedIndex, AttrCount, count, Level::Port)) {
            return;
        }
        // Speed indices are signed 16-bit, and so is the report's walk over them.
        const auto speeds = static_cast<std::int16_t>(count);
        if (speeds > 0 && !selections_->Known(Selections::kSpeed)) {
            Warn(kx::PortLabel(port_) + " speeds not walked: the speed selected at open is unknown");
            return;
        }
        for (std::int16_t speed = 0; speed < speeds && !context_.IsAborted(); ++speed) {
            speed_ = speed;
            selections_->Changed(Selections::kSpeed);
            if (!Set(ParamSpeedIndex, speed, Level::Port)) {
                break;
            }
            port.speeds.emplace_back();
            ++totals_.speeds;
            ReadSpeed(port.speeds.back());
        }
        if (port.speeds.size() != count) {
            port.speedCount = count;
        }
    }

    // The selected speed: its name or pixel time, its gain range and every gain.
    void ReadSpeed(sim::Speed& speed) {
        std::uint16_t named = 0;
        if (!Get(ParamSpeedName, AttrAvailable, named, Level::Speed)) {
            return;
        }
        if (named != 0) {
            // Named also when the name cannot be read, so that the replay reads it too.
            speed.name = Text(ParamSpeedName, kNameBufferSize, Level::Speed).value_or("");
        } else {
            std::uint16_t pixelTime = 0;
            if (Get(ParamPixelTime, AttrCurrent, pixelTime, Level::Speed)) {
                speed.pixelTime = pixelTime;
            }
        }
        std::int16_t gainMin = 0;
        std::int16_t gainMax = 0;
        std::int16_t gainIncrement = 0;
        if (!Get(ParamGainIndex, AttrMin, gainMin, Level::Speed) ||
            !Get(ParamGainIndex, AttrMax, gainMax, Level::Speed) ||
            !Get(ParamGainIndex, AttrIncrement, gainIncrement, Level::Speed)) {
            return;
        }
        speed.gainMin = gainMin;
        speed.gainMax = gainMax;
        speed.gainIncrement = gainIncrement;
        if (const auto gainDefault = Peek<std::int16_t>(ParamGainIndex, AttrDefault)) {
            speed.gainDefault = static_cast<std::int16_t>(*gainDefault);
        }
        if (gainMin <= gainMax && !selections_->Known(Selections::kGain)) {
            Warn(kx::SpeedLabel(kx::PortLabel(port_), speed_) +
                 " gains not walked: the gain selected at open is unknown");
            return;
        }
        for (std::int16_t gain = gainMin; gain <= gainMax && !context_.IsAborted();) {
            gain_ = gain;
            selections_->Changed(Selections::kGain);
            if (!Set(ParamGainIndex, gain, Level::Speed)) {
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

    void ReadGain(sim::Gain& gain) {
        std::uint16_t named = 0;
        if (!Get(ParamGainName, AttrAvailable, named, Level::Gain)) {
            return;
        }
        if (named != 0) {
            const auto name = Text(ParamGainName, kNameBufferSize, Level::Gain);
            // Named also when the name cannot be read, so that the replay reads it too.
            gain.name = name.value_or("");
            if (!name) {
                return;
            }
        }
        std::int16_t bitDepth = 0;
        if (Get(ParamBitDepth, AttrCurrent, bitDepth, Level::Gain)) {
            gain.bitDepth = bitDepth;
        }
    }

    // The region-of-interest flag and maximum of the selected port, as the report
    // reads them: the maximum only when the flag reads.
    void ReadRoi(sim::Port& port) {
        std::uint16_t available = 0;
        if (!Get(ParamRoiCount, AttrAvailable, available, Level::Port)) {
            return;
        }
        port.roiAvailable = available;
        std::uint16_t maxRegions = 0;
        if (Get(ParamRoiCount, AttrMax, maxRegions, Level::Port)) {
            port.roiMax = maxRegions;
        }
    }

    void ReadPostProcessing() {
        std::uint16_t available = 0;
        if (!Get(ParamPpIndex, AttrAvailable, available, Level::Camera)) {
            return;
        }
        camera_.ppAvailable = available;
        if (available == 0) {
            return;
        }
        std::uint32_t count = 0;
        if (!Get(ParamPpIndex, AttrCount, count, Level::Camera)) {
            return;
        }
        const auto features = static_cast<std::int16_t>(count);
        if (features > 0 && !selections_->Known(Selections::kFeature)) {
            Warn("post-processing not walked: the feature selected at open is unknown");
            return;
        }
        for (std::int16_t feature = 0; feature < features && !context_.IsAborted(); ++feature) {
            feature_ = feature;
            selections_->Changed(Selections::kFeature);
            if (!Set(ParamPpIndex, feature, Level::Camera)) {
                break;
            }
            camera_.ppFeatures.emplace_back();
            ReadFeature(camera_.ppFeatures.back());
        }
        if (camera_.ppFeatures.size() != count) {
            camera_.ppFeatureCount = count;
        }
    }

    void ReadFeature(sim::PpFeature& feature) {
        const auto name = Text(ParamPpFeatureName, kNameBufferSize, Level::Feature);
        if (!name) {
            return;
        }
        feature.name = *name;
        std::int32_t id = 0;
        // The report prints -1 for an id it cannot read and goes on.
        if (Get(ParamPpFeatureId, AttrCurrent, id, Level::Feature)) {
            feature.id = id;
        }
        std::uint32_t count = 0;
        if (!Get(ParamPpParamIndex, AttrCount, count, Level::Feature)) {
            return;
        }
        const auto parameters = static_cast<std::int16_t>(count);
        if (parameters > 0 && !selections_->Known(Selections::kParameter)) {
            Warn("post-processing parameters not walked: the parameter selected at open is unknown");
            return;
        }
        for (std::int16_t parameter = 0; parameter < parameters && !context_.IsAborted();
             ++parameter) {
            parameter_ = parameter;
            selections_->Changed(Selections::kParameter);
            if (!Set(ParamPpParamIndex, parameter, Level::Feature)) {
                break;
            }
            feature.parameters.emplace_back();
            ReadParameter(feature.parameters.back());
        }
        if (feature.parameters.size() != count) {
            feature.parameterCount = count;
        }
    }

    void ReadParameter(sim::PpParameter& parameter) {
        const auto name = Text(ParamPpParamName, kNameBufferSize, Level::Parameter);
        if (!name) {
            return;
        }
        parameter.name = *name;
        std::int32_t id = 0;
        if (Get(ParamPpParamId, AttrCurrent, id, Level::Parameter)) {
            parameter.id = id;
        }
        const std::array<std::pair<TavixAttribute, std::uint32_t*>, 4> values = {{
            {AttrMin, &parameter.min},
            {AttrMax, &parameter.max},
            {AttrDefault, &parameter.defaultValue},
            {AttrCurrent, &parameter.current},
        }};
        for (const auto& [attribute, field] : values) {
            if (!Get(ParamPpParam, attribute, *field, Level::Parameter)) {
                return;
            }
        }
    }

    // ---- the frame-rate section ----------------------------------------------------

    void ReadFrameSection() {
        const TavixResult registered =
            api_.tv_cam_register_callback_ex3(handle_, kTavixEventEndOfFrame, OnEndOfFrame, &context_);
        if (registered != kTavixSuccess) {
            recorder_.Failed(registered, Rule("tv_cam_register_callback_ex3", std::nullopt,
                                              std::nullopt, Level::Camera));
            return;
        }
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        if (!Get(ParamSensorWidth, AttrCurrent, width, Level::Camera)) {
            return;
        }
        camera_.params[ParamSensorWidth].current = width;
        if (!Get(ParamSensorHeight, AttrCurrent, height, Level::Camera)) {
            return;
        }
        camera_.params[ParamSensorHeight].current = height;
        const SensorRegion region{0, static_cast<std::uint16_t>(width - 1),  1,
                                  0, static_cast<std::uint16_t>(height - 1), 1};

        // Written back before the selections and before the close.
        RestoreList settings(api_, handle_);
        for (const AcquisitionSetting& setting : kAcquisitionSettings) {
            if (!ReadSetting(setting, settings)) {
                return;
            }
        }
        // Post-processing stays as the customer set it: the capture does not reset it.
        for (std::size_t port = 0; port < camera_.ports.size(); ++port) {
            port_ = static_cast<std::uint32_t>(port);
            sim::Port& item = camera_.ports[port];
            if (!Set(ParamReadoutPort, item.value, Level::Camera)) {
                return;
            }
            for (std::size_t speed = 0; speed < item.speeds.size(); ++speed) {
                if (context_.IsAborted()) {
                    return;
                }
                speed_ = static_cast<std::int16_t>(speed);
                if (!Set(ParamSpeedIndex, speed_, Level::Port) ||
                    !TimeSpeed(item, item.speeds[speed], region)) {
                    return;
                }
            }
        }
    }

    // One acquisition setting: its flag, its attributes as they read, and (while
    // timing frames) the report's value written, the old one to be written back.
    // False where the report's section would end.
    bool ReadSetting(const AcquisitionSetting& setting, RestoreList& restore) {
        std::uint16_t available = 0;
        if (!Get(setting.id, AttrAvailable, available, Level::Camera)) {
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
        if (settings_.frameBuffer == nullptr) {
            return true;
        }
        if (!param.current) {
            Warn(std::string(setting.name) + " left as it is: its value cannot be read to be written back");
            return true;
        }
        const bool written = setting.wide ? Set(setting.id, std::int32_t{0}, Level::Camera)
                                          : Set(setting.id, std::uint16_t{0}, Level::Camera);
        if (!written) {
            return false;
        }
        restore.Add(setting.id, static_cast<std::int32_t>(*param.current), setting.wide);
        return true;
    }

    // The selected speed's frame size and, while timing frames, its frame rate. False
    // where the report's section would end.
    bool TimeSpeed(const sim::Port& port, sim::Speed& speed, const SensorRegion& region) {
        const std::string line = kx::PortLabel(port_) + " ('" + port.name + "'), " +
                                 kx::SpeedPart(speed_) + " (" + SpeedText(speed) + "): ";
        std::uint32_t frameSize = 0;
        const TavixResult setUp =
            api_.tv_exp_setup_cont(handle_, 1, &region, 0, 0, &frameSize, 1);
        if (setUp != kTavixSuccess) {
            recorder_.Failed(setUp,
                             Rule("tv_exp_setup_cont", std::nullopt, std::nullopt, Level::Speed));
            settings_.progress(line + "the set-up fails");
            return false;
        }
        speed.frameSize = frameSize;
        if (settings_.frameBuffer == nullptr) {
            // No rate was measured: the scenario claims none.
            speed.fps = 0.0;
            settings_.progress(line + "frame size " + std::to_string(frameSize) + ", not timed");
            return frameSize != 0;
        }
        speed.fps = 0.0;
        if (frameSize == 0) {
            settings_.progress(line + "frame size 0");
            return false;
        }
        const auto usableBytes = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(settings_.frameBufferBytes, UINT32_MAX));
        const std::uint32_t wholeFrames = usableBytes / frameSize;
        {
            std::lock_guard<std::mutex> lock(context_.frameMutex);
            context_.frameArrived = false;
        }
        settings_.awaitFrameBuffer();
        kx::Stopwatch stopwatch;
        const TavixResult started =
            api_.tv_exp_start_cont(handle_, settings_.frameBuffer, wholeFrames * frameSize);
        if (started != kTavixSuccess) {
            recorder_.Failed(started,
                             Rule("tv_exp_start_cont", std::nullopt, std::nullopt, Level::Speed));
            settings_.progress(line + "the acquisition does not start");
            return false;
        }
        kx::FrameCount count;
        {
            const kx::RunningAcquisition acquisition(handle_);
            count = kx::CountFrames(context_, stopwatch, settings_.timing);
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
        settings_.progress(kx::FrameRateLine(kx::PortLabel(port_), "'" + port.name + "'",
                                             kx::SpeedPart(speed_), SpeedText(speed), rate));
        return true;
    }

    static std::string SpeedText(const sim::Speed& speed) {
        if (speed.name) {
            return "'" + *speed.name + "'";
        }
        return kx::MegahertzText(speed.pixelTime.value_or(0)) + " MHz";
    }

    void Warn(const std::string& text) {
        settings_.progress("Camera " + std::to_string(index_) + ": " + text);
    }

    const TavixApi& api_;
    ReportContext& context_;
    const CaptureSettings& settings_;
    Recorder& recorder_;
    CaptureTotals& totals_;
    const int index_;
    sim::Camera& camera_;
    CameraHandle handle_ = -1;
    Selections* selections_ = nullptr;
    // The selection the next call is made under.
    std::uint32_t port_ = 0;
    std::int16_t speed_ = 0;
    std::int16_t gain_ = 0;
    std::int16_t feature_ = 0;
    std::int16_t parameter_ = 0;
};

}  // namespace

sim::Scenario CaptureSite(const TavixApi& api, ReportContext& context,
                          const CaptureSettings& settings, CaptureTotals& totals) {
    sim::Scenario scenario;
    Recorder recorder(api, scenario, totals);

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
    if (counted != kTavixSuccess) {
        sim::FailureRule rule;
        rule.entry = "tv_cam_get_total";
        recorder.Failed(counted, rule);
        return scenario;
    }
    bool listed = true;
    for (std::int16_t index = 0; index < count; ++index) {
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
    if (count < 0 || scenario.cameras.size() != static_cast<std::size_t>(count)) {
        scenario.cameraCount = count;
    }
    if (!listed) {
        return scenario;  // the report stops at the listing
    }
    for (std::size_t index = 0; index < scenario.cameras.size() && !context.IsAborted(); ++index) {
        CameraCapture camera(api, context, settings, recorder, totals, static_cast<int>(index),
                             scenario.cameras[index]);
        camera.Run();
        ++totals.cameras;
    }
    return scenario;
}

}  // namespace capture
