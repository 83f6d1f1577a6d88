#include "sim_param_model.h"

#include <algorithm>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"
#include "sim_text.h"

namespace sim {

namespace {

// Whether the item at a place is there.
bool ThereAt(Place place, const Located& at) {
    switch (place) {
        case Place::Plain:
            return at.plain != nullptr && at.plain->available != 0;
        case Place::Camera:
            return true;
        case Place::Port:
            return at.at.port != nullptr;
        case Place::Speed:
            return at.at.speed != nullptr;
        case Place::Gain:
            return at.at.gain != nullptr;
        case Place::Feature:
            return at.at.feature != nullptr;
        case Place::Parameter:
            return at.at.parameter != nullptr;
    }
    return false;
}

Value Number(ValueKind kind, std::int64_t number) {
    Value v;
    v.kind = kind;
    v.number = number;
    return v;
}

}  // namespace

Refusal UnknownParam(std::uint32_t id) {
    return Refusal{kErrUnknownParam, "unknown parameter id " + Hex32(id)};
}

std::optional<Refusal> ReadParam(CameraModel& camera, std::uint32_t id, std::int16_t attribute,
                                 Value& value) {
    const ParamInfo* info = FindParam(id);
    if (info == nullptr) {
        return UnknownParam(id);
    }
    const auto plain = camera.live.params.find(id);
    const Located at{camera.live, plain == camera.live.params.end() ? nullptr : &plain->second,
                     camera.selection, SelectedOf(camera)};
    const bool there = info->there != nullptr ? info->there(at) : ThereAt(info->place, at);
    const auto read =
        std::find_if(info->reads.begin(), info->reads.end(),
                     [&](const AttributeRead& r) { return r.attribute == attribute; });
    const bool has = read != info->reads.end();
    Answer answer{Answer::kNoAttribute};
    if (attribute == AttrAvailable && !has) {
        answer = Answer{Answer::kFlag, there ? 1 : 0};
    } else if (!there && !(has && read->evenWhereAbsent)) {
        answer = Answer{Answer::kNotAvailable};
    } else if (has) {
        answer = read->read(at);
    }
    switch (answer.form) {
        case Answer::kNotAvailable:
            return Refusal{kErrNotAvailable,
                           std::string("parameter ") + info->name + " not available"};
        case Answer::kNoAttribute:
            return Refusal{kErrBadAttribute, "attribute " + std::to_string(attribute) +
                                                 " not supported for parameter " + info->name};
        case Answer::kNumber:
            value = Number(info->kind, answer.number);
            break;
        case Answer::kCount:
            value = Number(ValueKind::U32, answer.number);
            break;
        case Answer::kFlag:
            value = Number(ValueKind::U16, answer.number);
            break;
        case Answer::kText:
            value = Value{ValueKind::Text, 0, *answer.text, answer.size.value_or(info->textSize)};
            break;
    }
    return std::nullopt;
}

std::optional<Refusal> WriteParam(CameraModel& camera, const ParamInfo& info, std::int64_t value) {
    if (info.write == nullptr) {
        return Refusal{kErrReadOnly, std::string("parameter ") + info.name + " is read-only"};
    }
    return info.write(camera, info, value);
}

std::optional<Refusal> EnumItem(const CameraModel& camera, std::uint32_t id, std::uint32_t index,
                                const Port*& item) {
    // An unknown id is told apart from a known parameter that is no enumeration, so the order of
    // these two tests decides which code the caller gets.
    if (FindParam(id) == nullptr) {
        return UnknownParam(id);
    }
    if (id != ParamReadoutPort) {
        return Refusal{kErrNotEnum, "parameter " + Hex32(id) + " is not an enumeration"};
    }
    if (index >= camera.live.ports.size()) {
        return Refusal{kErrBadValue,
                       "enumeration index " + std::to_string(index) + " out of range"};
    }
    // Points into the camera's own port list, so it holds only as long as that list is neither
    // changed nor destroyed. On a refusal item is left untouched.
    item = &camera.live.ports[index];
    return std::nullopt;
}

std::uint32_t EnumNameLength(const Port& item) {
    // A stated length overrides the real one; otherwise the terminator is counted, so "Fast" gives
    // 5.
    return item.nameLength.value_or(static_cast<std::uint32_t>(item.name.size() + 1));
}

void ResetPostProcessing(CameraModel& camera) {
    // Covers the parameters of all features, not just the selected one, and leaves the selected
    // feature and parameter indexes as they are.
    for (PpFeature& feature : camera.live.ppFeatures) {
        for (PpParameter& parameter : feature.parameters) {
            parameter.current = parameter.defaultValue;
        }
    }
}

}  // namespace sim
