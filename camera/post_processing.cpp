#include "camera/post_processing.h"

#include <cstdint>
#include <string>

#include "camera/camera_params.h"
#include "camera/param_access.h"
#include "report/report_text.h"

namespace {

// A feature or parameter id; -1 when it cannot be read. Cleared first, so that the
// printed id is exact however many bytes the library writes.
std::int32_t ReadIdOrMinusOne(CameraHandle handle, ParamId id) {
    std::int32_t value = 0;
    return TryReadParamValue(handle, id, AttrCurrent, value) ? value : -1;
}

std::string ReadPpValue(CameraHandle handle, TavixAttribute attribute, const char* which) {
    ParamValue<ParamPpParam> value = 0;
    ReadParamValue(handle, ParamPpParam, attribute, value,
                   std::string("Failure reading PP parameter ") + which + " value");
    return std::to_string(value);
}

// One parameter line of the selected feature.
void ReportPpParameter(CameraHandle handle, std::int16_t index) {
    // The reads below pass no parameter index of their own, so they describe whatever is selected
    // here.
    SelectParamValue(handle, ParamPpParamIndex, index, "next PP parameter");
    const std::string name = ReadParamText(handle, ParamPpParamName, kNameBufferSize,
                                           "Failure reading PP parameter name");
    const std::int32_t id = ReadIdOrMinusOne(handle, ParamPpParamId);
    const std::string min = ReadPpValue(handle, AttrMin, "min.");
    const std::string max = ReadPpValue(handle, AttrMax, "max.");
    const std::string defaultValue = ReadPpValue(handle, AttrDefault, "default");
    const std::string current = ReadPpValue(handle, AttrCurrent, "current");
    // Printed after the last read, so a parameter whose value read fails leaves no partial line.
    kx::PrintLine("    Parameter " + std::to_string(index) + ": id=" + std::to_string(id) +
                  ", name='" + name + "', min=" + min + ", max=" + max +
                  ", default=" + defaultValue + ", current=" + current);
}

// One feature line and its parameter lines.
void ReportPpFeature(CameraHandle handle, std::int16_t index) {
    SelectParamValue(handle, ParamPpIndex, index, "next PP feature");
    const std::string name = ReadParamText(handle, ParamPpFeatureName, kNameBufferSize,
                                           "Failure reading PP feature name");
    const std::int32_t id = ReadIdOrMinusOne(handle, ParamPpFeatureId);
    ParamCount parameterCount = 0;
    ReadParamValue(handle, ParamPpParamIndex, AttrCount, parameterCount,
                   "Failure reading PP parameter count");
    kx::PrintLine("  Feature " + std::to_string(index) + ": id=" + std::to_string(id) + ", name='" +
                  name + "', parameters=" + std::to_string(parameterCount));
    // Parameter indices are signed 16-bit: the count is compared as one.
    const auto parameters = static_cast<std::int16_t>(parameterCount);
    for (std::int16_t parameter = 0; parameter < parameters; ++parameter) {
        ReportPpParameter(handle, parameter);
    }
}

}  // namespace

void ReportPostProcessing(CameraHandle handle) {
    if (!ReadParamAvailable(handle, ParamPpIndex,
                            "Failure reading camera post-processing availability")) {
        kx::PrintLine("Post-processing: N/A");
        return;
    }
    ParamCount featureCount = 0;
    ReadParamValue(handle, ParamPpIndex, AttrCount, featureCount,
                   "Failure reading PP feature count");
    if (featureCount == 0) {
        kx::PrintLine("Post-processing: N/A");
        return;
    }
    kx::PrintLine("Post-processing:");
    // Feature indices are signed 16-bit: the count is compared as one.
    const auto features = static_cast<std::int16_t>(featureCount);
    for (std::int16_t feature = 0; feature < features; ++feature) {
        ReportPpFeature(handle, feature);
    }
}

void ReportOtherFeatures(CameraHandle handle) {
    ParamFlag live = 0;
    if (TryReadParamValue(handle, ParamTemperature, AttrLive, live) && live == 1) {
        kx::PrintLine("Other features: live-temp-readout=YES");
    }
}
