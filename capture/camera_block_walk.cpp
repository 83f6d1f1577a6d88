/*
 * Walks a camera from its driver version down to its gains and post-processing parameters and
 * fills the camera's record with what it reads. ReadBlock opens the camera and hands the walk to
 * Run, which puts the selections back and closes. A port, speed, gain, feature or parameter is
 * selected before the values under it are read, so the order of calls decides what each read
 * refers to. A failed read ends at most its own level, and the level above carries on. Where a
 * list of ports, speeds, features or parameters differs in length from the camera's count, that
 * count is kept beside it.
 */
#include "capture/camera_block_walk.h"

#include <array>
#include <vector>

#include "camera/camera_text.h"
#include "camera/readout_labels.h"
#include "report/report_text.h"

namespace capture {

void CameraBlockWalk::ReadBlock() {
    CameraPutBack* putBack = Open(calls_.blockOpen);
    if (putBack == nullptr) {
        return;
    }
    // Run rethrows what the walk threw after closing the camera, so the progress line below
    // appears only for a walk that returned.
    Run(*putBack, calls_.blockOpen, [this] { ReadCameraBlock(); });
    Progress(std::to_string(camera_.ports.size()) +
             (camera_.ports.size() == 1 ? " port" : " ports"));
}

void CameraBlockWalk::ReadCameraBlock() {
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
        // Peek rather than Get, as the report does not make this read: a failure leaves current
        // unset and records no rule.
        if (const auto current = Peek<std::int16_t>(ParamTemperature, AttrCurrent)) {
            temperature.current = *current;
        }
    }
}

void CameraBlockWalk::ReadDriverInfo() {
    std::int16_t length = 0;
    if (!Get(ParamDriverInfoLength, AttrCurrent, length)) {
        return;
    }
    camera_.params[ParamDriverInfoLength].current = length;
    sim::PlainParam& info = camera_.params[ParamDriverInfo];
    // Set before any text is read, so it stays set when the length is 0 or the read below fails.
    // ReadText and ReadSystemsInfo set it only after a successful read.
    info.hasText = true;
    if (length <= 0) {
        return;  // the report reads no text then
    }
    if (const auto text = Text(ParamDriverInfo, static_cast<unsigned>(length))) {
        info.text = *text;
    }
}

void CameraBlockWalk::ReadSystemsInfo() {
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
    // The result is looked at only after the second pause, so the camera gets that pause after a
    // failed read too.
    if (text) {
        param.text = *text;
        param.hasText = true;
    }
}

void CameraBlockWalk::ReadText(ParamId id, unsigned bufferSize) {
    std::uint16_t available = 0;
    if (!Get(id, AttrAvailable, available)) {
        return;
    }
    sim::PlainParam& param = camera_.params[id];
    // Kept also when it is 0, which lets the record tell a text the camera does not offer from a
    // flag that could not be read.
    param.available = available;
    if (available == 0) {
        return;
    }
    if (const auto text = Text(id, bufferSize)) {
        param.text = *text;
        param.hasText = true;
    }
}

void CameraBlockWalk::ReadPorts() {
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
        // Added before the complete check, so a port whose item could not be read still takes its
        // place in the list, with at most its name length.
        camera_.ports.push_back(*item);
        if (!complete) {
            // CameraCapture::TimePort compares against this index to fill the entry in if the item
            // can be read later.
            unreadPort_ = port;
            break;
        }
        ++totals_.ports;
        // The camera is given the item's value, while the position in the enumeration is what gets
        // noted as selected; the two need not be equal.
        if (!Select(kPort, item->value, port, kx::PortLabel(port))) {
            break;
        }
        ReadSpeeds(port, camera_.ports.back());
        ReadRoi(camera_.ports.back());
    }
    // With a count of 3 and an unreadable second item, the list holds 2 ports and portCount
    // becomes 3. Equal numbers leave portCount unset.
    if (camera_.ports.size() != count) {
        camera_.portCount = count;
    }
}

void CameraBlockWalk::ReadSpeeds(std::uint32_t portIndex, sim::Port& port) {
    std::uint32_t count = 0;
    if (!Get(ParamSpeedIndex, AttrCount, count)) {
        return;
    }
    // Speed indices are signed 16-bit, and so is the report's walk over them.
    const auto speeds = static_cast<std::int16_t>(count);
    const std::string portLabel = kx::PortLabel(portIndex);
    for (std::int16_t speed = 0; speed < speeds && !context_.IsAborted(); ++speed) {
        // Selected before the entry is added, unlike a port: a speed that cannot be selected
        // leaves no entry and shows up only as a difference from the count.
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

void CameraBlockWalk::ReadSpeed(const std::string& speedLabel, sim::Speed& speed) {
    if (!ReadSpeedName(speed)) {
        return;
    }
    std::int16_t gainMin = 0;
    std::int16_t gainMax = 0;
    std::int16_t gainIncrement = 0;
    // The first of the three reads that fails skips the rest, so one rule is recorded and the
    // range is stored whole or not at all.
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
    // The step is taken at the end of the body, where NextGainIndex may also end the walk by
    // giving no next index. A minimum above the maximum walks no gain.
    for (std::int16_t gain = gainMin; gain <= gainMax && !context_.IsAborted();) {
        if (!Select(kGain, gain, gain, kx::GainLabel(speedLabel, gain))) {
            break;
        }
        sim::Gain item;
        item.index = gain;
        ReadGain(item);
        // A gain that was selected is listed even when ReadGain could not read its name or bit
        // depth.
        speed.gains.push_back(item);
        ++totals_.gains;
        const std::optional<std::int16_t> next = kx::NextGainIndex(gain, gainIncrement);
        if (!next) {
            break;
        }
        gain = *next;
    }
}

void CameraBlockWalk::ReadGain(sim::Gain& gain) {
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

void CameraBlockWalk::ReadRoi(sim::Port& port) {
    std::uint16_t available = 0;
    if (!Get(ParamRoiCount, AttrAvailable, available)) {
        return;
    }
    port.roiAvailable = available;
    std::uint16_t maxRegions = 0;
    // The flag's value is not tested: the maximum is asked for even when the flag reads 0.
    if (Get(ParamRoiCount, AttrMax, maxRegions)) {
        port.roiMax = maxRegions;
    }
}

void CameraBlockWalk::ReadPostProcessing() {
    // Cleared first so that every early return leaves it false. CameraCapture::ResetPostProcessing
    // does not reset anything unless it is true.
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
        if (!Select(kFeature, feature, feature,
                    "post-processing feature " + std::to_string(feature))) {
            complete = false;
            break;
        }
        // Added before it is read, so a feature that fails keeps its place. ResetPostProcessing
        // uses positions in this list as the camera's feature indices, and those in the parameter
        // list likewise.
        camera_.ppFeatures.emplace_back();
        // The call stands left of the && on purpose: the other way round, one incomplete feature
        // would keep all later ones from being read.
        complete = ReadFeature(camera_.ppFeatures.back()) && complete;
    }
    if (camera_.ppFeatures.size() != count) {
        camera_.ppFeatureCount = count;
        complete = false;
    }
    postProcessingComplete_ = complete && !context_.IsAborted();
}

// A missing id does not make the feature incomplete, because writing values back needs positions
// and current values, not ids.
bool CameraBlockWalk::ReadFeature(sim::PpFeature& feature) {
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

bool CameraBlockWalk::ReadParameter(sim::PpParameter& parameter) {
    const auto name = Text(ParamPpParamName, kNameBufferSize);
    if (!name) {
        return false;
    }
    parameter.name = *name;
    std::int32_t id = 0;
    if (Get(ParamPpParamId, AttrCurrent, id)) {
        parameter.id = id;
    }
    // The current value comes last, so a true result means it was read along with the other three.
    // Get writes straight into the record through these pointers, and sets each field to 0 before
    // its call.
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

}  // namespace capture
