#include "sim_param_table.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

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

template <std::int64_t number>
Answer Constant(const Located&) {
    return Number(number);
}

// ---- Plain parameters: Camera::params ----------------------------------------------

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
    const std::int64_t size = std::max<std::int64_t>(0, *DriverInfoLength(at.camera));
    return at.plain->hasText ? Text(at.plain->text, static_cast<std::size_t>(size)) : kNotAvailable;
}
template <std::optional<std::int64_t> PlainParam::*limit>
Answer PlainLimit(const Located& at) {
    return at.plain->*limit ? Number(*(at.plain->*limit)) : kNoAttribute;
}

template <Answer (*current)(const Located&)>
constexpr AttributeRead kPlainReads[] = {
    {AttrAvailable, [](const Located& at) { return Flag(at.plain ? at.plain->available : 0); },
     true},
    {AttrLive,
     [](const Located& at) {
         return Flag(at.plain && at.plain->available != 0 ? at.plain->live : 0);
     },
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

std::optional<Refusal> OutOfRange(const ParamInfo& info, std::int64_t value) {
    return Refusal{kErrBadValue,
                   "value " + std::to_string(value) + " out of range for parameter " + info.name};
}

std::optional<Refusal> WritePlain(CameraModel& camera, const ParamInfo& info, std::int64_t value) {
    auto found = camera.live.params.find(info.id);
    if (found == camera.live.params.end() || found->second.available == 0) {
        return Refusal{kErrNotAvailable, std::string("parameter ") + info.name + " not available"};
    }
    PlainParam& p = found->second;
    if ((p.min && value < *p.min) || (p.max && value > *p.max)) {
        return OutOfRange(info, value);
    }
    p.current = value;
    return std::nullopt;
}

// ---- Parameters of the selection ---------------------------------------------------

// The item of type T the selection reaches; null where it reaches none.
template <typename T>
const T* Item(const Located& at) {
    if constexpr (std::is_same_v<T, Port>) {
        return at.at.port;
    } else if constexpr (std::is_same_v<T, Speed>) {
        return at.at.speed;
    } else if constexpr (std::is_same_v<T, Gain>) {
        return at.at.gain;
    } else if constexpr (std::is_same_v<T, PpFeature>) {
        return at.at.feature;
    } else {
        return at.at.parameter;
    }
}
template <typename M>
struct MemberOf;
template <typename T, typename M>
struct MemberOf<M T::*> {
    using type = T;
};
template <auto member>
const auto& FieldOf(const Located& at) {
    return Item<typename MemberOf<decltype(member)>::type>(at)->*member;
}

// What a member of the item reads: a text or a number (an optional one, its value).
template <auto member>
Answer Field(const Located& at) {
    const auto& field = FieldOf<member>(at);
    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) {
        return Text(field);
    } else if constexpr (std::is_same_v<std::decay_t<decltype(field)>,
                                        std::optional<std::string>>) {
        return Text(*field);
    } else if constexpr (requires { *field; }) {
        return Number(*field);
    } else {
        return Number(field);
    }
}
// Whether the item is there with a value in an optional member.
template <auto member>
bool Has(const Located& at) {
    return Item<typename MemberOf<decltype(member)>::type>(at) != nullptr &&
           FieldOf<member>(at).has_value();
}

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
    {AttrMin, Constant<0>},
    {AttrDefault, Constant<0>},
    {AttrMax,
     [](const Located& at) { return Number(static_cast<std::int64_t>(list(at).listed) - 1); }},
    {AttrIncrement, Constant<1>},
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
    {AttrMin, Field<&Speed::gainMin>},
    {AttrMax, Field<&Speed::gainMax>},
    {AttrIncrement, Field<&Speed::gainIncrement>},
    {AttrDefault, [](const Located& at) { return Number(DefaultGain(*at.at.speed)); }},
    {AttrCount,
     [](const Located& at) {
         const Speed& s = *at.at.speed;
         return Count(s.gainMin <= s.gainMax && s.gainIncrement > 0
                          ? (s.gainMax - s.gainMin) / s.gainIncrement + 1
                          : 0);
     }},
};

Answer BitDepth(const Located& at) {
    const Gain* gain = at.at.gain;
    return Number(gain && gain->bitDepth ? *gain->bitDepth : at.at.speed->bitDepth);
}

// The largest region count is readable also where several regions are not available;
// the program reads it either way.
constexpr AttributeRead kRoiReads[] = {
    {AttrAvailable,
     [](const Located& at) { return Flag(at.at.port ? at.at.port->roiAvailable : 0); }, true},
    {AttrMax, Field<&Port::roiMax>},
    {AttrMin, Constant<1>},
    {AttrCurrent, Constant<1>},
    {AttrDefault, Constant<1>},
    {AttrIncrement, Constant<1>},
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
bool PpThere(const Located& at) {
    return at.camera.ppAvailable != 0;
}

constexpr AttributeRead kPpParamReads[] = {
    {AttrCurrent, Field<&PpParameter::current>},
    {AttrMin, Field<&PpParameter::min>},
    {AttrMax, Field<&PpParameter::max>},
    {AttrDefault, Field<&PpParameter::defaultValue>},
    {AttrIncrement, Constant<1>},
};

// The values a selection level may be written with, by what the level above
// selects; none: nothing can be selected there.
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

template <Level level, Range (*range)(const Located&)>
std::optional<Refusal> WriteLevel(CameraModel& camera, const ParamInfo& info, std::int64_t value) {
    const Range limits = range({camera.live, nullptr, camera.selection, SelectedOf(camera)});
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

// Each row's name, width and buffer size are the contract's; there null: the item at
// its place is there.
#define SIM_PARAM(id, place, there, reads, write)                                            \
    ParamInfo {                                                                              \
        id, FindParamSpec(id)->name, FindParamSpec(id)->type, FindParamSpec(id)->bufferSize, \
            Place::place, there, reads, write                                                \
    }
#define SIM_PLAIN(id, current, write) SIM_PARAM(id, Plain, nullptr, kPlainReads<current>, write)
// NOLINTBEGIN(bugprone-macro-parentheses): member is a template argument, &T::m
#define SIM_FIELD(id, place, there, member) \
    SIM_PARAM(id, place, there, kCurrentOnly<Field<member>>, nullptr)
// NOLINTEND(bugprone-macro-parentheses)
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
    SIM_FIELD(ParamSpeedName, Speed, Has<&Speed::name>, &Speed::name),
    SIM_FIELD(ParamPixelTime, Speed, Has<&Speed::pixelTime>, &Speed::pixelTime),
    SIM_PARAM(ParamGainIndex, Speed, nullptr, kGainIndexReads, (WriteLevel<kGain, GainRange>)),
    SIM_FIELD(ParamGainName, Gain, Has<&Gain::name>, &Gain::name),
    SIM_PARAM(ParamBitDepth, Speed, nullptr, kCurrentOnly<BitDepth>, nullptr),
    SIM_PARAM(ParamRoiCount, Port, nullptr, kRoiReads, nullptr),
    SIM_PLAIN(ParamTemperature, PlainNumber, nullptr),
    SIM_PARAM(ParamPpIndex, Camera, PpThere, kPpReads, (WriteLevel<kFeature, FeatureRange>)),
    SIM_FIELD(ParamPpFeatureName, Feature, nullptr, &PpFeature::name),
    SIM_FIELD(ParamPpFeatureId, Feature, nullptr, &PpFeature::id),
    SIM_PARAM(ParamPpParamIndex, Feature, nullptr, kIndexReads<Parameters>,
              (WriteLevel<kParameter, ParameterRange>)),
    SIM_FIELD(ParamPpParamName, Parameter, nullptr, &PpParameter::name),
    SIM_FIELD(ParamPpParamId, Parameter, nullptr, &PpParameter::id),
    SIM_PARAM(ParamPpParam, Parameter, nullptr, kPpParamReads, WritePpParam),
    SIM_PLAIN(ParamExposureResolution, PlainNumber, WritePlain),
    SIM_PLAIN(ParamClearMode, PlainNumber, WritePlain),
    SIM_PLAIN(ParamMetadataEnabled, PlainNumber, WritePlain),
    SIM_PLAIN(ParamZentaStreamingEnabled, PlainNumber, WritePlain),
    SIM_PLAIN(ParamCentroidsEnabled, PlainNumber, WritePlain),
    SIM_PLAIN(ParamSensorWidth, PlainNumber, nullptr),
    SIM_PLAIN(ParamSensorHeight, PlainNumber, nullptr),
};
#undef SIM_FIELD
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
static_assert(RowsFollowTheContract(), "one row per parameter of loader/tavix_params.h");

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

std::span<const ParamInfo> KnownParams() {
    return kParams;
}

std::span<const AttributeName> KnownAttributes() {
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
