/*
 * Holds the fixed table of parameters and finds an entry by id or by name. The macro that builds a
 * row also makes its name, so a lookup by name needs the exact, case-sensitive spelling of the id
 * constant. Both lookups walk the table from its start and return a pointer into it, and the two
 * listing functions return views; all of them refer to static data that stays valid for the whole
 * run and is not changed here.
 */
#include "sim_param_table.h"

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"

namespace sim {

namespace {

// Each entry's name is the spelling of its id constant.
#define SIM_PARAM(id, ...) \
    { id, #id, __VA_ARGS__ }
// After the kind come textSize, writable and plain, in that order; the two flags are both bool, so
// swapping them would still compile. The row of ParamReadoutPort expands to {ParamReadoutPort,
// "ParamReadoutPort", ValueKind::I32, 0, true, false}: it is written, and its value is derived
// from the selections.
constexpr ParamInfo kParams[] = {
    SIM_PARAM(ParamDriverVersion, ValueKind::U16, 0, false, true),
    SIM_PARAM(ParamDriverInfoLength, ValueKind::I16, 0, false, true),
    SIM_PARAM(ParamDriverInfo, ValueKind::Text, 0, false, true),
    SIM_PARAM(ParamSystemsInfo, ValueKind::Text, kSystemsInfoBufferSize, false, true),
    SIM_PARAM(ParamVendorName, ValueKind::Text, kNameBufferSize, false, true),
    SIM_PARAM(ParamSystemName, ValueKind::Text, kNameBufferSize, false, true),
    SIM_PARAM(ParamProductName, ValueKind::Text, kNameBufferSize, false, true),
    SIM_PARAM(ParamPartNumber, ValueKind::Text, kNameBufferSize, false, true),
    SIM_PARAM(ParamSerialNumber, ValueKind::Text, kNameBufferSize, false, true),
    SIM_PARAM(ParamChipName, ValueKind::Text, kChipNameBufferSize, false, true),
    SIM_PARAM(ParamReadoutPort, ValueKind::I32, 0, true, false),
    SIM_PARAM(ParamSpeedIndex, ValueKind::I16, 0, true, false),
    SIM_PARAM(ParamSpeedName, ValueKind::Text, kNameBufferSize, false, false),
    SIM_PARAM(ParamPixelTime, ValueKind::U16, 0, false, false),
    SIM_PARAM(ParamGainIndex, ValueKind::I16, 0, true, false),
    SIM_PARAM(ParamGainName, ValueKind::Text, kNameBufferSize, false, false),
    SIM_PARAM(ParamBitDepth, ValueKind::I16, 0, false, false),
    SIM_PARAM(ParamRoiCount, ValueKind::U16, 0, false, false),
    SIM_PARAM(ParamTemperature, ValueKind::I16, 0, false, true),
    SIM_PARAM(ParamPpIndex, ValueKind::I16, 0, true, false),
    SIM_PARAM(ParamPpFeatureName, ValueKind::Text, kNameBufferSize, false, false),
    SIM_PARAM(ParamPpFeatureId, ValueKind::I32, 0, false, false),
    SIM_PARAM(ParamPpParamIndex, ValueKind::I16, 0, true, false),
    SIM_PARAM(ParamPpParamName, ValueKind::Text, kNameBufferSize, false, false),
    SIM_PARAM(ParamPpParamId, ValueKind::I32, 0, false, false),
    SIM_PARAM(ParamPpParam, ValueKind::U32, 0, true, false),
    SIM_PARAM(ParamExposureResolution, ValueKind::U16, 0, true, true),
    SIM_PARAM(ParamClearMode, ValueKind::I32, 0, true, true),
    SIM_PARAM(ParamMetadataEnabled, ValueKind::U16, 0, true, true),
    SIM_PARAM(ParamZentaStreamingEnabled, ValueKind::U16, 0, true, true),
    SIM_PARAM(ParamCentroidsEnabled, ValueKind::U16, 0, true, true),
    SIM_PARAM(ParamSensorWidth, ValueKind::U16, 0, false, true),
    SIM_PARAM(ParamSensorHeight, ValueKind::U16, 0, false, true),
};
#undef SIM_PARAM

}  // namespace

const ParamInfo* FindParam(std::uint32_t id) {
    for (const ParamInfo& info : kParams) {
        if (info.id == id) {
            return &info;
        }
    }
    return nullptr;
}

// Compares the characters, not the pointers, so a name read from a scenario finds its row.
const ParamInfo* FindParam(const std::string& name) {
    for (const ParamInfo& info : kParams) {
        if (name == info.name) {
            return &info;
        }
    }
    return nullptr;
}

std::span<const ParamInfo> KnownParams() {
    return kParams;
}

std::span<const AttributeName> KnownAttributes() {
    // The array is static because the returned span does not own it: a plain local array would be
    // gone when the caller reads the span.
    static const AttributeName names[] = {{"AttrCurrent", AttrCurrent},
                                          {"AttrCount", AttrCount},
                                          {"AttrMin", AttrMin},
                                          {"AttrMax", AttrMax},
                                          {"AttrDefault", AttrDefault},
                                          {"AttrIncrement", AttrIncrement},
                                          {"AttrAvailable", AttrAvailable},
                                          {"AttrLive", AttrLive}};
    return names;
}

}  // namespace sim
