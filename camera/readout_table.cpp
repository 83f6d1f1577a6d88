#include "camera/readout_table.h"

#include <cstdint>
#include <optional>
#include <string>

#include "camera/camera_params.h"
#include "camera/camera_text.h"
#include "camera/param_access.h"
#include "camera/readout_labels.h"
#include "report/report_text.h"

namespace {

// "'<name>'" when the selected speed or gain has a name (param), else nothing.
std::optional<std::string> QuotedName(CameraHandle handle, ParamId param,
                                      const std::string& label) {
    // Availability is asked first, so that a missing name is an empty result and not a failed text
    // read that would throw.
    if (!ReadParamAvailable(handle, param, "Failure reading " + label + " name availability")) {
        return std::nullopt;
    }
    return "'" +
           ReadParamText(handle, param, kNameBufferSize, "Failure reading " + label + " name") +
           "'";
}

// One gain line of the selected speed.
void ReportGain(CameraHandle handle, const std::string& speedLabel, std::int16_t gain) {
    const std::string gainLabel = kx::GainLabel(speedLabel, gain);
    SelectParamValue(handle, ParamGainIndex, gain, gainLabel);
    const std::string gainText = QuotedName(handle, ParamGainName, gainLabel).value_or("");
    ParamValue<ParamBitDepth> bitDepth = 0;
    ReadParamValue(handle, ParamBitDepth, AttrCurrent, bitDepth,
                   "Failure reading " + gainLabel + " bit depth");
    kx::PrintLine("      Gain " + std::to_string(gain) + ": " + gainText + " (" +
                  std::to_string(bitDepth) + "-bit)");
}

// One speed line of the selected port, then the speed's gains.
void ReportSpeed(CameraHandle handle, const std::string& portLabel, std::int16_t speed) {
    const std::string speedPart = kx::SpeedPart(speed);
    const std::string speedLabel = kx::SpeedLabel(portLabel, speed);
    SelectParamValue(handle, ParamSpeedIndex, speed, speedLabel);
    kx::PrintLine("    Speed " + std::to_string(speed) + ": " +
                  ReadSpeedDescription(handle, speedLabel));

    ParamValue<ParamGainIndex> gainMin = 0;
    ParamValue<ParamGainIndex> gainMax = 0;
    ParamValue<ParamGainIndex> gainIncrement = 0;
    ReadParamValue(handle, ParamGainIndex, AttrMin, gainMin,
                   "Failure reading " + speedPart + " gain min index");
    ReadParamValue(handle, ParamGainIndex, AttrMax, gainMax,
                   "Failure reading " + speedPart + " gain max index");
    ReadParamValue(handle, ParamGainIndex, AttrIncrement, gainIncrement,
                   "Failure reading " + speedPart + " gain increment value");
    for (std::int16_t gain = gainMin; gain <= gainMax;) {
        ReportGain(handle, speedLabel, gain);
        // An increment that would not move the walk forward ends it.
        const std::optional<std::int16_t> next = kx::NextGainIndex(gain, gainIncrement);
        if (!next) {
            break;
        }
        gain = *next;
    }
}

// One port line, its speeds and its features line.
void ReportPort(CameraHandle handle, std::uint32_t port) {
    const std::string portLabel = kx::PortLabel(port);
    const EnumItem item = ReadEnumItem(handle, ParamReadoutPort, port, portLabel);
    // Ports are selected by their value, which need not be their index.
    SelectParamValue(handle, ParamReadoutPort, item.value, portLabel);
    kx::PrintLine("  Port " + std::to_string(port) + ": '" + item.name + "'");

    ParamCount speedCount = 0;
    ReadParamValue(handle, ParamSpeedIndex, AttrCount, speedCount,
                   "Failure reading " + portLabel + " speed count");
    // Speed indices are signed 16-bit: the count is compared as one.
    const auto speeds = static_cast<std::int16_t>(speedCount);
    for (std::int16_t speed = 0; speed < speeds; ++speed) {
        ReportSpeed(handle, portLabel, speed);
    }
    ReportPortFeatures(handle);
}

}  // namespace

void ReportReadoutTable(CameraHandle handle) {
    kx::PrintLine("Port/Speed/Gain table:");
    ParamCount portCount = 0;
    ReadParamValue(handle, ParamReadoutPort, AttrCount, portCount, "Failure reading port count");
    for (std::uint32_t port = 0; port < portCount; ++port) {
        ReportPort(handle, port);
    }
}

void ReportPortFeatures(CameraHandle handle) {
    std::string mroi;
    ParamFlag available = 0;
    if (!TryReadParamValue(handle, ParamRoiCount, AttrAvailable, available)) {
        mroi = "?";
    } else {
        ParamValue<ParamRoiCount> maxRegions = 0;
        const bool maxRead = TryReadParamValue(handle, ParamRoiCount, AttrMax, maxRegions);
        if (!maxRead || maxRegions < 2 || available == 0) {
            mroi = "N/A";
        } else {
            mroi = "Yes(" + std::to_string(maxRegions) + ")";
        }
    }
    kx::PrintLine("    Features: MROI=" + mroi);
}

std::string ReadSpeedDescription(CameraHandle handle, const std::string& speedLabel) {
    if (!ReadParamAvailable(handle, ParamSpeedName,
                            "Failure reading " + speedLabel + " name availability")) {
        ParamValue<ParamPixelTime> pixelTime = 0;
        ReadParamValue(handle, ParamPixelTime, AttrCurrent, pixelTime,
                       "Failure reading " + speedLabel + " pixel time");
        return kx::SpeedDescription(std::nullopt, pixelTime);
    }
    return kx::SpeedDescription(ReadParamText(handle, ParamSpeedName, kNameBufferSize,
                                              "Failure reading " + speedLabel + " name"),
                                0);
}
