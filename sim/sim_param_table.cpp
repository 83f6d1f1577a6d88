#include "sim_param_table.h"

#include <algorithm>
#include <iterator>

#include "loader/tavix_contract.h"
#include "sim_camera.h"

namespace sim {

namespace {

Answer Number(std::int64_t number) {
    return {Answer::kNumber, number};
}
Answer Count(std::size_t count) {
    return {Answer::kCount, static_cast<std::int64_t>(count)};
}
// A flag: 0 or 1, or the raw 16-bit number a scenario gives.
Answer Flag(std::int64_t flag) {
    return {Answer::kFlag, flag};
}
Answer Text(const std::string& text, std::optional<std::size_t> size = std::nullopt) {
    return {Answer::kText, 0, &text, size};
}
constexpr Answer kNotAvailable{};
constexpr Answer kNoAttribute{Answer::kNoAttribute};

Answer Zero(const Located&) {
    return Number(0);
}
Answer One(const Located&) {
    return Number(1);
}

// ---- Plain parameters: Camera::params ----------------------------------------------

bool PlainThere(const PlainParam* p) {
    return p != nullptr && p->available != 0;
}

// The driver info length: the scenario's, or the text's length and its zero while the
// text is available.
std::optional<std::int64_t> DriverInfoLength(const Camera& camera) {
    const auto length = camera.params.find(ParamDriverInfoLength);
    if (length != camera.params.end() && length->second.current) {
        return length->second.current;
    }
    const auto text = camera.params.find(ParamDriverInfo);
    if (text != camera.params.end() && text->second.available != 0) {
        return static_cast<std::int64_t>(text->second.text.size() + 1);
    }
    return std::nullopt;
}

Answer PlainNumber(const Located& at) {
    return at.plain->current ? Number(*at.plain->current) : kNotAvailable;
}
Answer PlainText(const Located& at) {
    return at.plain->hasText ? Text(at.plain->text) : kNotAvailable;
}
Answer DriverInfoLengthNumber(const Located& at) {
    const auto length = DriverInfoLength(at.camera);
    return length ? Number(*length) : kNotAvailable;
}
// The driver info into a buffer of its length.
Answer DriverInfoText(const Located& at) {
    const auto size =
        static_cast<std::size_t>(std::max<std::int64_t>(0, *DriverInfoLength(at.camera)));
    return at.plain->hasText ? Text(at.plain->text, size) : kNotAvailable;
}

template <std::optional<std::int64_t> PlainParam::*limit>
Answer PlainLimit(const Located& at) {
    return at.plain->*limit ? Number(*(at.plain->*limit)) : kNoAttribute;
}

template <Answer (*current)(const Located&)>
constexpr AttributeRead kPlainReads[] = {
    {AttrAvailable, [](const Located& at) { return Flag(at.plain ? at.plain->available : 0); },
     true},
    {AttrLive, [](const Located& at) { return Flag(PlainThere(at.plain) ? at.plain->live : 0); },
     true},
    {AttrCurrent, current},
    {AttrCount,
     [](const Located& at) {
         return at.plain->count ? Count(static_cast<std::size_t>(*at.plain->count)) : kNoAttribute;
     }},
    {AttrMin, PlainLimit<&PlainParam::min>},
    {AttrMax, PlainLimit<&PlainParam::max>},
    {AttrDefault, PlainLimit<&PlainParam::defaultValue>},
    {AttrIncrement, PlainLimit<&PlainParam::increment>},
};

std::optional<Refusal> NotAvailable(const ParamInfo& info) {
    return Refusal{kErrNotAvailable, std::string("parameter ") + info.name + " not available"};
}
std::optional<Refusal> OutOfRange(const ParamInfo& info, std::int64_t value) {
    return Refusal{kErrBadValue,
                   "value " + std::to_string(value) + " out of range for parameter " + info.name};
}

std::optional<Refusal> WritePlain(CameraModel& camera, const ParamInfo& info, std::int64_t value) {
    auto found = camera.live.params.find(info.id);
    if (found == camera.live.params.end() || found->second.available == 0) {
        return NotAvailable(info);
    }
    PlainParam& p = found->second;
    if ((p.min && value < *p.min) || (p.max && value > *p.max)) {
        return OutOfRange(info, value);
    }
    p.current = value;
    return std::nullopt;
}

// ---- Selected parameters -----------------------------------------------------------

// An index into a list of the selection: what AttrCount reports, the items listed and
// the index selected.
struct IndexList {
    std::size_t count, listed;
    std::int16_t selected;
};
template <IndexList (*list)(const Located&)>
constexpr AttributeRead kIndexReads[] = {
    {AttrCount, [](const Located& at) { return Count(list(at).count); }},
    {AttrCurrent, [](const Located& at) { return Number(list(at).selected); }},
    {AttrMin, Zero},
    {AttrDefault, Zero},
    {AttrMax,
     [](const Located& at) { return Number(static_cast<std::int64_t>(list(at).listed) - 1); }},
    {AttrIncrement, One},
};

IndexList Speeds(const Located& at) {
    const Port& port = *at.at.port;
    return {port.speedCount.value_or(port.speeds.size()), port.speeds.size(), at.held.speed};
}
IndexList Features(const Located& at) {
    const Camera& c = at.camera;
    return {c.ppFeatureCount.value_or(c.ppFeatures.size()), c.ppFeatures.size(), at.held.ppFeature};
}
IndexList Parameters(const Located& at) {
    const PpFeature& feature = *at.at.feature;
    return {feature.parameterCount.value_or(feature.parameters.size()), feature.parameters.size(),
            at.held.ppParameter};
}

// A parameter of the selection that has only AttrCurrent (and AttrAvailable).
template <Answer (*current)(const Located&)>
constexpr AttributeRead kCurrentOnly[] = {{AttrCurrent, current}};

constexpr AttributeRead kPortReads[] = {
    {AttrAvailable, [](const Located& at) { return Flag(at.camera.ports.empty() ? 0 : 1); }},
    {AttrCount,
     [](const Located& at) { return Count(at.camera.portCount.value_or(at.camera.ports.size())); }},
    {AttrCurrent,
     [](const Located& at) { return at.at.port ? Number(at.at.port->value) : kNotAvailable; }},
    {AttrDefault,
     [](const Located& at) {
         return at.at.port ? Number(at.camera.ports[0].value) : kNotAvailable;
     }},
};

constexpr AttributeRead kGainIndexReads[] = {
    {AttrCurrent, [](const Located& at) { return Number(*at.at.gainIndex); }},
    {AttrMin, [](const Located& at) { return Number(at.at.speed->gainMin); }},
    {AttrMax, [](const Located& at) { return Number(at.at.speed->gainMax); }},
    {AttrIncrement, [](const Located& at) { return Number(at.at.speed->gainIncrement); }},
    {AttrDefault, [](const Located& at) { return Number(DefaultGain(*at.at.speed)); }},
    {AttrCount,
     [](const Located& at) {
         const Speed& s = *at.at.speed;
         return Count(s.gainMin <= s.gainMax && s.gainIncrement > 0
                          ? (s.gainMax - s.gainMin) / s.gainIncrement + 1
                          : 0);
     }},
};

// The largest region count is readable also where several regions are not available;
// the program reads it either way.
constexpr AttributeRead kRoiReads[] = {
    {AttrAvailable,
     [](const Located& at) { return Flag(at.at.port ? at.at.port->roiAvailable : 0); }, true},
    {AttrMax, [](const Located& at) { return Number(at.at.port->roiMax); }},
    {AttrMin, One},
    {AttrCurrent, One},
    {AttrDefault, One},
    {AttrIncrement, One},
};

constexpr AttributeRead kPpReads[] = {
    {AttrAvailable, [](const Located& at) { return Flag(at.camera.ppAvailable); }, true},
    kIndexReads<Features>[0],
    kIndexReads<Features>[1],
    kIndexReads<Features>[2],
    kIndexReads<Features>[3],
    kIndexReads<Features>[4],
    kIndexReads<Features>[5],
};

constexpr AttributeRead kPpParamReads[] = {
    {AttrCurrent, [](const Located& at) { return Number(at.at.parameter->current); }},
    {AttrMin, [](const Located& at) { return Number(at.at.parameter->min); }},
    {AttrMax, [](const Located& at) { return Number(at.at.parameter->max); }},
    {AttrDefault, [](const Located& at) { return Number(at.at.parameter->defaultValue); }},
    {AttrIncrement, One},
};

// The values a selection level may be written with, by what the level above selects;
// none: nothing can be selected there.
using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
template <typename T>
Range Listed(const std::vector<T>& list) {
    return Range({0, static_cast<std::int64_t>(list.size()) - 1});
}
Range SpeedRange(const Located& at) {
    return at.at.port ? Listed(at.at.port->speeds) : std::nullopt;
}
Range GainRange(const Located& at) {
    return at.at.speed ? Range({at.at.speed->gainMin, at.at.speed->gainMax}) : std::nullopt;
}
Range FeatureRange(const Located& at) {
    return at.camera.ppAvailable != 0 ? Listed(at.camera.ppFeatures) : std::nullopt;
}
Range ParameterRange(const Located& at) {
    return at.at.feature ? Listed(at.at.feature->parameters) : std::nullopt;
}

Located At(const CameraModel& camera) {
    return {camera.live, nullptr, camera.selection, SelectedOf(camera)};
}

template <Level level, Range (*range)(const Located&)>
std::optional<Refusal> WriteLevel(CameraModel& camera, const ParamInfo& info, std::int64_t value) {
    const Range limits = range(At(camera));
    if (!limits || value < limits->first || value > limits->second) {
        return OutOfRange(info, value);
    }
    Select(camera.selection, level, value);
    return std::nullopt;
}

std::optional<Refusal> WritePort(CameraModel& camera, const ParamInfo&, std::int64_t value) {
    const std::vector<Port>& ports = camera.live.ports;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].value == value) {
            Select(camera.selection, kPort, static_cast<std::int64_t>(i));
            return std::nullopt;
        }
    }
    return Refusal{kErrBadValue, "value " + std::to_string(value) +
                                     " is not a value of parameter ParamReadoutPort"};
}

std::optional<Refusal> WritePpParam(CameraModel& camera, const ParamInfo& info,
                                    std::int64_t value) {
    const Selected s = SelectedOf(camera);
    if (s.parameter == nullptr || value < s.parameter->min || value > s.parameter->max) {
        return OutOfRange(info, value);
    }
    camera.live.ppFeatures[static_cast<std::size_t>(*s.featureIndex)]
        .parameters[static_cast<std::size_t>(*s.parameterIndex)]
        .current = static_cast<std::uint32_t>(value);
    return std::nullopt;
}

bool SpeedNameThere(const Located& at) {
    return at.at.speed && at.at.speed->name;
}
bool PixelTimeThere(const Located& at) {
    return at.at.speed && at.at.speed->pixelTime;
}
bool GainNameThere(const Located& at) {
    return at.at.gain && at.at.gain->name;
}
bool PpThere(const Located& at) {
    return at.camera.ppAvailable != 0;
}

Answer SpeedName(const Located& at) {
    return Text(*at.at.speed->name);
}
Answer PixelTime(const Located& at) {
    return Number(*at.at.speed->pixelTime);
}
Answer GainName(const Located& at) {
    return Text(*at.at.gain->name);
}
Answer BitDepth(const Located& at) {
    const Gain* gain = at.at.gain;
    return Number(gain && gain->bitDepth ? *gain->bitDepth : at.at.speed->bitDepth);
}
Answer FeatureName(const Located& at) {
    return Text(at.at.feature->name);
}
Answer FeatureId(const Located& at) {
    return Number(at.at.feature->id);
}
Answer ParameterName(const Located& at) {
    return Text(at.at.parameter->name);
}
Answer ParameterId(const Located& at) {
    return Number(at.at.parameter->id);
}

// Each row's name, width and buffer size are the contract's; there null: the item at
// its place is there.
#define SIM_PARAM(id, place, there, reads, write)                                            \
    ParamInfo {                                                                              \
        id, FindParamSpec(id)->name, FindParamSpec(id)->type, FindParamSpec(id)->bufferSize, \
            Place::place, there, reads, write                                                \
    }
#define SIM_PLAIN(id, current, write) SIM_PARAM(id, Plain, nullptr, kPlainReads<current>, write)
constexpr ParamInfo kParams[] = {
    SIM_PLAIN(ParamDriverVersion, PlainNumber, nullptr),
    SIM_PLAIN(ParamDriverInfoLength, DriverInfoLengthNumber, nullptr),
    SIM_PLAIN(ParamDriverInfo, DriverInfoText, nullptr),
    SIM_PLAIN(ParamSystemsInfo, PlainText, nullptr),
    SIM_PLAIN(ParamVendorName, PlainText, nullptr),
    SIM_PLAIN(ParamSystemName, PlainText, nullptr),
    SIM_PLAIN(ParamProductName, PlainText, nullptr),
    SIM_PLAIN(ParamPartNumber, PlainText, nullptr),
    SIM_PLAIN(ParamSerialNumber, PlainText, nullptr),
    SIM_PLAIN(ParamChipName, PlainText, nullptr),
    SIM_PARAM(ParamReadoutPort, Camera, nullptr, kPortReads, WritePort),
    SIM_PARAM(ParamSpeedIndex, Port, nullptr, kIndexReads<Speeds>,
              (WriteLevel<kSpeed, SpeedRange>)),
    SIM_PARAM(ParamSpeedName, Speed, SpeedNameThere, kCurrentOnly<SpeedName>, nullptr),
    SIM_PARAM(ParamPixelTime, Speed, PixelTimeThere, kCurrentOnly<PixelTime>, nullptr),
    SIM_PARAM(ParamGainIndex, Speed, nullptr, kGainIndexReads, (WriteLevel<kGain, GainRange>)),
    SIM_PARAM(ParamGainName, Gain, GainNameThere, kCurrentOnly<GainName>, nullptr),
    SIM_PARAM(ParamBitDepth, Speed, nullptr, kCurrentOnly<BitDepth>, nullptr),
    SIM_PARAM(ParamRoiCount, Port, nullptr, kRoiReads, nullptr),
    SIM_PLAIN(ParamTemperature, PlainNumber, nullptr),
    SIM_PARAM(ParamPpIndex, Camera, PpThere, kPpReads, (WriteLevel<kFeature, FeatureRange>)),
    SIM_PARAM(ParamPpFeatureName, Feature, nullptr, kCurrentOnly<FeatureName>, nullptr),
    SIM_PARAM(ParamPpFeatureId, Feature, nullptr, kCurrentOnly<FeatureId>, nullptr),
    SIM_PARAM(ParamPpParamIndex, Feature, nullptr, kIndexReads<Parameters>,
              (WriteLevel<kParameter, ParameterRange>)),
    SIM_PARAM(ParamPpParamName, Parameter, nullptr, kCurrentOnly<ParameterName>, nullptr),
    SIM_PARAM(ParamPpParamId, Parameter, nullptr, kCurrentOnly<ParameterId>, nullptr),
    SIM_PARAM(ParamPpParam, Parameter, nullptr, kPpParamReads, WritePpParam),
    SIM_PLAIN(ParamExposureResolution, PlainNumber, WritePlain),
    SIM_PLAIN(ParamClearMode, PlainNumber, WritePlain),
    SIM_PLAIN(ParamMetadataEnabled, PlainNumber, WritePlain),
    SIM_PLAIN(ParamZentaStreamingEnabled, PlainNumber, WritePlain),
    SIM_PLAIN(ParamCentroidsEnabled, PlainNumber, WritePlain),
    SIM_PLAIN(ParamSensorWidth, PlainNumber, nullptr),
    SIM_PLAIN(ParamSensorHeight, PlainNumber, nullptr),
};
#undef SIM_PLAIN
#undef SIM_PARAM

// Every parameter of the contract has its row, in the contract's order.
constexpr bool RowsFollowTheContract() {
    if (std::size(kParams) != std::size(kParamSpecs)) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(kParams); ++i) {
        if (kParams[i].id != kParamSpecs[i].id) {
            return false;
        }
    }
    return true;
}
static_assert(RowsFollowTheContract(), "one row per parameter of camera/camera_params.h");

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

PlainParam DerivedDriverInfoLength(const PlainParam& driverInfo) {
    PlainParam derived;
    derived.available = driverInfo.available;
    return derived;
}

}  // namespace sim
