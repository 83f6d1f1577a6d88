#include "sim_param_table.h"

#include "camera/camera_params.h"

namespace sim {

namespace {

constexpr ParamInfo kParams[] = {
    {ParamDriverVersion, "ParamDriverVersion", ValueKind::U16, 0, false, true},
    {ParamDriverInfoLength, "ParamDriverInfoLength", ValueKind::I16, 0, false, true},
    {ParamDriverInfo, "ParamDriverInfo", ValueKind::Text, 0, false, true},
    {ParamSystemsInfo, "ParamSystemsInfo", ValueKind::Text, kSystemsInfoBufferSize, false, true},
    {ParamVendorName, "ParamVendorName", ValueKind::Text, kNameBufferSize, false, true},
    {ParamSystemName, "ParamSystemName", ValueKind::Text, kNameBufferSize, false, true},
    {ParamProductName, "ParamProductName", ValueKind::Text, kNameBufferSize, false, true},
    {ParamPartNumber, "ParamPartNumber", ValueKind::Text, kNameBufferSize, false, true},
    {ParamSerialNumber, "ParamSerialNumber", ValueKind::Text, kNameBufferSize, false, true},
    {ParamChipName, "ParamChipName", ValueKind::Text, kChipNameBufferSize, false, true},
    {ParamReadoutPort, "ParamReadoutPort", ValueKind::I32, 0, true, false},
    {ParamSpeedIndex, "ParamSpeedIndex", ValueKind::I16, 0, true, false},
    {ParamSpeedName, "ParamSpeedName", ValueKind::Text, kNameBufferSize, false, false},
    {ParamPixelTime, "ParamPixelTime", ValueKind::U16, 0, false, false},
    {ParamGainIndex, "ParamGainIndex", ValueKind::I16, 0, true, false},
    {ParamGainName, "ParamGainName", ValueKind::Text, kNameBufferSize, false, false},
    {ParamBitDepth, "ParamBitDepth", ValueKind::I16, 0, false, false},
    {ParamRoiCount, "ParamRoiCount", ValueKind::U16, 0, false, false},
    {ParamTemperature, "ParamTemperature", ValueKind::I16, 0, false, true},
    {ParamPpIndex, "ParamPpIndex", ValueKind::I16, 0, true, false},
    {ParamPpFeatureName, "ParamPpFeatureName", ValueKind::Text, kNameBufferSize, false, false},
    {ParamPpFeatureId, "ParamPpFeatureId", ValueKind::I32, 0, false, false},
    {ParamPpParamIndex, "ParamPpParamIndex", ValueKind::I16, 0, true, false},
    {ParamPpParamName, "ParamPpParamName", ValueKind::Text, kNameBufferSize, false, false},
    {ParamPpParamId, "ParamPpParamId", ValueKind::I32, 0, false, false},
    {ParamPpParam, "ParamPpParam", ValueKind::U32, 0, true, false},
    {ParamExposureResolution, "ParamExposureResolution", ValueKind::U16, 0, true, true},
    {ParamClearMode, "ParamClearMode", ValueKind::I32, 0, true, true},
    {ParamMetadataEnabled, "ParamMetadataEnabled", ValueKind::U16, 0, true, true},
    {ParamZentaStreamingEnabled, "ParamZentaStreamingEnabled", ValueKind::U16, 0, true, true},
    {ParamCentroidsEnabled, "ParamCentroidsEnabled", ValueKind::U16, 0, true, true},
    {ParamSensorWidth, "ParamSensorWidth", ValueKind::U16, 0, false, true},
    {ParamSensorHeight, "ParamSensorHeight", ValueKind::U16, 0, false, true},
};

}  // namespace

const ParamInfo* FindParam(std::uint32_t id) {
    for (const ParamInfo& info : kParams) {
        if (info.id == id) {
            return &info;
        }
    }
    return nullptr;
}

const ParamInfo* FindParam(const std::string& name) {
    for (const ParamInfo& info : kParams) {
        if (name == info.name) {
            return &info;
        }
    }
    return nullptr;
}

}  // namespace sim
