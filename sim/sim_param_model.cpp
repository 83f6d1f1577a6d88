/*
 * Answers attribute reads and applies writes for the parameters of a simulated camera. A plain
 * parameter is served from its own stored entry; the others are worked out from the current
 * selection, which runs from port to speed to gain and from post-processing feature to its
 * parameter. Writing an index parameter changes that selection, so later reads of the dependent
 * parameters give other answers. A request that cannot be met comes back as a Refusal with a code
 * and a message, and success is an empty optional.
 */
#include "sim_param_model.h"

#include <algorithm>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"
#include "sim_text.h"

namespace sim {

namespace {

Refusal NotAvailable(const ParamInfo& info) {
    return Refusal{kErrNotAvailable, std::string("parameter ") + info.name + " not available"};
}

Value Number(ValueKind kind, std::int64_t number) {
    Value v;
    v.kind = kind;
    v.number = number;
    return v;
}
Value Flag(bool set) {
    return Number(ValueKind::U16, set ? 1 : 0);
}
// A flag as the scenario gives it: any 16-bit number.
Value RawFlag(std::uint16_t value) {
    // The number is passed on as it stands, so a 2 in the scenario reads back as 2, whereas Flag
    // yields just 0 or 1.
    return Number(ValueKind::U16, value);
}
Value Count(std::size_t count) {
    return Number(ValueKind::U32, static_cast<std::int64_t>(count));
}
// The size is carried apart from the text and need not match its length; most callers pass the
// fixed textSize of the parameter's table entry.
Value Text(const std::string& text, std::size_t size) {
    Value v;
    v.kind = ValueKind::Text;
    v.text = text;
    v.textSize = size;
    return v;
}

// An attribute of an index parameter (speed, feature, post-processing parameter): count
// is what AttrCount reports, listed the items there are, selected the current index.
// nullopt for an attribute it does not have.
std::optional<Value> IndexAttribute(ValueKind kind, std::int16_t attribute, std::size_t count,
                                    std::size_t listed, std::int16_t selected) {
    switch (attribute) {
        case AttrCount:
            // Count and maximum come from different sources, so a scenario can make them disagree:
            // a stated count of 5 with 3 listed items reports count 5 but maximum 2.
            return Count(count);
        case AttrCurrent:
            return Number(kind, selected);
        case AttrMin:
        case AttrDefault:
            return Number(kind, 0);
        case AttrMax:
            // The last valid index; with nothing listed this is -1, below the minimum of 0.
            return Number(kind, static_cast<std::int64_t>(listed) - 1);
        case AttrIncrement:
            return Number(kind, 1);
        default:
            return std::nullopt;
    }
}

// Reads one attribute of a parameter; nullopt after setting the refusal.
std::optional<Value> Read(CameraModel& cam, std::uint32_t id, std::int16_t attribute,
                          Refusal& refusal) {
    const ParamInfo* info = FindParam(id);
    if (info == nullptr) {
        refusal = UnknownParam(id);
        return std::nullopt;
    }
    // The two helpers below set the refusal and return nullopt together, so a branch that returns
    // through them cannot leave the refusal unset.
    auto notAvailable = [&]() -> std::optional<Value> {
        refusal = NotAvailable(*info);
        return std::nullopt;
    };
    auto badAttribute = [&]() -> std::optional<Value> {
        refusal = Refusal{kErrBadAttribute, "attribute " + std::to_string(attribute) +
                                                " not supported for parameter " + info->name};
        return std::nullopt;
    };
    // A parameter of the selection that has only AttrAvailable and AttrCurrent.
    auto currentOnly = [&](bool available, auto current) -> std::optional<Value> {
        if (attribute == AttrAvailable) {
            return Flag(available);
        }
        // Availability is tested before the attribute, so an unavailable parameter is refused as
        // not available even when the attribute is one it never has.
        if (!available) {
            return notAvailable();
        }
        if (attribute != AttrCurrent) {
            return badAttribute();
        }
        // The callable runs only once the parameter is known to be available; that is why the
        // lambdas passed in can dereference selection pointers and optional names without a test
        // of their own.
        return current();
    };
    const Camera& c = cam.live;

    if (info->plain) {
        const auto found = c.params.find(id);
        // A parameter the scenario leaves out has a null entry here and is treated like one marked
        // unavailable.
        const PlainParam* p = found == c.params.end() ? nullptr : &found->second;
        const bool available = p != nullptr && p->available != 0;
        if (attribute == AttrAvailable) {
            return RawFlag(p != nullptr ? p->available : 0);
        }
        // Answered before the availability test, so an unavailable parameter reports 0 here and is
        // not refused.
        if (attribute == AttrLive) {
            return RawFlag(available ? p->live : 0);
        }
        if (!available) {
            return notAvailable();
        }
        std::optional<std::int64_t> number;
        switch (attribute) {
            case AttrCurrent:
                if (info->kind == ValueKind::Text) {
                    std::size_t size = info->textSize;
                    // The size of this text follows the separate length parameter when that has a
                    // current value, with negative lengths raised to 0. Otherwise it is the text
                    // plus its terminator: "abc" gives 4. A scenario can thus report a length that
                    // does not fit the text.
                    if (id == ParamDriverInfo) {
                        const auto length = c.params.find(ParamDriverInfoLength);
                        size = p->text.size() + 1;
                        if (length != c.params.end() && length->second.current) {
                            size = static_cast<std::size_t>(
                                std::max<std::int64_t>(0, *length->second.current));
                        }
                    }
                    if (!p->hasText) {
                        return notAvailable();
                    }
                    return Text(p->text, size);
                }
                number = p->current;
                // Without a stated length, it is derived from the driver text in the same way as
                // above, so the two parameters agree by default: "abc" reads as 4. If the text is
                // not available either, the length is refused.
                if (!number && id == ParamDriverInfoLength) {
                    const auto text = c.params.find(ParamDriverInfo);
                    if (text != c.params.end() && text->second.available != 0) {
                        number = static_cast<std::int64_t>(text->second.text.size() + 1);
                    }
                }
                if (!number) {
                    return notAvailable();
                }
                return Number(info->kind, *number);
            case AttrCount:
                // Only parameters whose scenario entry states a count have this attribute.
                return p->count ? std::optional<Value>(Count(static_cast<std::size_t>(*p->count)))
                                : badAttribute();
            case AttrMin:
                number = p->min;
                break;
            case AttrMax:
                number = p->max;
                break;
            case AttrDefault:
                number = p->defaultValue;
                break;
            case AttrIncrement:
                number = p->increment;
                break;
            default:
                break;
        }
        // Reached with no number both for attributes outside the switch and for a limit, default
        // or increment that the entry does not state. Either counts as an unsupported attribute,
        // while a missing current value was refused above as not available.
        if (!number) {
            return badAttribute();
        }
        return Number(info->kind, *number);
    }

    // Taken afresh on each call, so it reflects the latest writes. Its pointers are null where
    // nothing is selected, and each case below tests the one it depends on before use.
    const Selection s = Selected(cam);
    const auto kind = info->kind;
    switch (id) {
        case ParamReadoutPort:
            switch (attribute) {
                case AttrAvailable:
                    return Flag(!c.ports.empty());
                case AttrCount:
                    // The stated count, when there is one, overrides the number of ports listed.
                    return Count(c.portCount.value_or(c.ports.size()));
                case AttrCurrent:
                    // The port is reported by its own value, not by its position in the list. With
                    // values 5 and 9 and the second port selected, this reads 9, and the default
                    // below reads 5.
                    return s.port ? std::optional<Value>(Number(kind, s.port->value))
                                  : notAvailable();
                case AttrDefault:
                    return s.port ? std::optional<Value>(Number(kind, c.ports[0].value))
                                  : notAvailable();
                default:
                    return badAttribute();
            }
        case ParamSpeedIndex: {
            if (attribute == AttrAvailable) {
                return Flag(s.port != nullptr);
            }
            if (s.port == nullptr) {
                return notAvailable();
            }
            const std::size_t listed = s.port->speeds.size();
            if (auto value = IndexAttribute(kind, attribute, s.port->speedCount.value_or(listed),
                                            listed, cam.speed)) {
                return value;
            }
            return badAttribute();
        }
        case ParamSpeedName:
            // A speed without a name makes this parameter unavailable; it does not read as an
            // empty text. The pixel time and the gain name work alike.
            return currentOnly(s.speed && s.speed->name,
                               [&] { return Text(*s.speed->name, info->textSize); });
        case ParamPixelTime:
            return currentOnly(s.speed && s.speed->pixelTime,
                               [&] { return Number(kind, *s.speed->pixelTime); });
        case ParamGainIndex: {
            if (attribute == AttrAvailable) {
                return Flag(s.speed != nullptr);
            }
            if (s.speed == nullptr) {
                return notAvailable();
            }
            const Speed& sp = *s.speed;
            switch (attribute) {
                case AttrCurrent:
                    return Number(kind, cam.gain);
                case AttrMin:
                    return Number(kind, sp.gainMin);
                case AttrMax:
                    return Number(kind, sp.gainMax);
                case AttrIncrement:
                    return Number(kind, sp.gainIncrement);
                case AttrDefault:
                    return Number(kind, DefaultGain(sp));
                case AttrCount:
                    // Counts the steps that fit in the range: minimum 1, maximum 4 and increment 2
                    // give 3 / 2 + 1 = 2, the gains 1 and 3. The test in front yields 0 for a
                    // reversed range and keeps a zero increment out of the division.
                    return Count(sp.gainMin <= sp.gainMax && sp.gainIncrement > 0
                                     ? (sp.gainMax - sp.gainMin) / sp.gainIncrement + 1
                                     : 0);
                default:
                    return badAttribute();
            }
        }
        case ParamGainName:
            return currentOnly(s.gain && s.gain->name,
                               [&] { return Text(*s.gain->name, info->textSize); });
        case ParamBitDepth:
            return currentOnly(s.speed != nullptr, [&] {
                // A depth stated for the selected gain takes precedence over the speed's, so a
                // gain write can change the bit depth that is read.
                return Number(kind,
                              s.gain && s.gain->bitDepth ? *s.gain->bitDepth : s.speed->bitDepth);
            });
        case ParamRoiCount:
            // The largest region count is readable also where several regions are not
            // available; the program reads it either way.
            if (s.port == nullptr) {
                return attribute == AttrAvailable ? std::optional<Value>(Flag(false))
                                                  : notAvailable();
            }
            switch (attribute) {
                case AttrAvailable:
                    // This value is only reported; the attributes below are answered whatever it
                    // is.
                    return RawFlag(s.port->roiAvailable);
                case AttrMax:
                    return Number(kind, s.port->roiMax);
                case AttrMin:
                case AttrCurrent:
                case AttrDefault:
                case AttrIncrement:
                    return Number(kind, 1);
                default:
                    return badAttribute();
            }
        case ParamPpIndex:
        case ParamPpParamIndex: {
            // The two index parameters share this code. The feature index depends on the camera's
            // own flag, the parameter index on a selected feature.
            const bool features = id == ParamPpIndex;
            const bool available = features ? c.ppAvailable != 0 : s.feature != nullptr;
            if (attribute == AttrAvailable) {
                return features ? RawFlag(c.ppAvailable) : Flag(available);
            }
            if (!available) {
                return notAvailable();
            }
            // The feature pointer can be dereferenced here because the parameter index has already
            // been refused when no feature is selected.
            const std::size_t listed =
                features ? c.ppFeatures.size() : s.feature->parameters.size();
            const std::size_t count = features ? c.ppFeatureCount.value_or(listed)
                                               : s.feature->parameterCount.value_or(listed);
            if (auto value = IndexAttribute(kind, attribute, count, listed,
                                            features ? cam.ppFeature : cam.ppParam)) {
                return value;
            }
            return badAttribute();
        }
        case ParamPpFeatureName:
            return currentOnly(s.feature != nullptr,
                               [&] { return Text(s.feature->name, info->textSize); });
        case ParamPpFeatureId:
            return currentOnly(s.feature != nullptr, [&] { return Number(kind, s.feature->id); });
        case ParamPpParamName:
            return currentOnly(s.parameter != nullptr,
                               [&] { return Text(s.parameter->name, info->textSize); });
        case ParamPpParamId:
            return currentOnly(s.parameter != nullptr,
                               [&] { return Number(kind, s.parameter->id); });
        case ParamPpParam:
            if (attribute == AttrAvailable) {
                return Flag(s.parameter != nullptr);
            }
            if (s.parameter == nullptr) {
                return notAvailable();
            }
            switch (attribute) {
                case AttrCurrent:
                    return Number(kind, s.parameter->current);
                case AttrMin:
                    return Number(kind, s.parameter->min);
                case AttrMax:
                    return Number(kind, s.parameter->max);
                case AttrDefault:
                    return Number(kind, s.parameter->defaultValue);
                case AttrIncrement:
                    return Number(kind, 1);
                default:
                    return badAttribute();
            }
        default:
            break;
    }
    // A known parameter that is neither plain nor handled by the switch ends here for every
    // attribute, AttrAvailable included.
    return badAttribute();
}

}  // namespace

Refusal UnknownParam(std::uint32_t id) {
    return Refusal{kErrUnknownParam, "unknown parameter id " + Hex32(id)};
}

std::optional<Refusal> ReadParam(CameraModel& camera, std::uint32_t id, std::int16_t attribute,
                                 Value& value) {
    // The initial code is a placeholder: each path of Read that returns nullopt sets the refusal
    // first. The caller's value is assigned only on success and otherwise stays as it was.
    Refusal refusal{kNoError, {}};
    const std::optional<Value> read = Read(camera, id, attribute, refusal);
    if (!read) {
        return refusal;
    }
    value = *read;
    return std::nullopt;
}

std::optional<Refusal> WriteParam(CameraModel& cam, const ParamInfo& info, std::int64_t value) {
    auto outOfRange = [&]() {
        return Refusal{kErrBadValue, "value " + std::to_string(value) +
                                         " out of range for parameter " + info.name};
    };
    // Tested first, so a read-only parameter is refused as such even when it is also unavailable
    // or the value is out of range.
    if (!info.writable) {
        return Refusal{kErrReadOnly, std::string("parameter ") + info.name + " is read-only"};
    }
    Camera& c = cam.live;
    const Selection s = Selected(cam);
    if (info.plain) {
        auto found = c.params.find(info.id);
        if (found == c.params.end() || found->second.available == 0) {
            return NotAvailable(info);
        }
        PlainParam& p = found->second;
        // Both limits are inclusive, and one that is not stated leaves its side open: with only a
        // minimum of 10, the value 10 and anything above it are accepted.
        if ((p.min && value < *p.min) || (p.max && value > *p.max)) {
            return outOfRange();
        }
        p.current = value;
        return std::nullopt;
    }
    switch (info.id) {
        case ParamReadoutPort:
            for (std::size_t i = 0; i < c.ports.size(); ++i) {
                // The value must equal that of a listed port; it is not an index. If two ports
                // share a value, the first one is selected.
                if (c.ports[i].value == value) {
                    SelectPort(cam, i);
                    return std::nullopt;
                }
            }
            return Refusal{kErrBadValue, "value " + std::to_string(value) +
                                             " is not a value of parameter ParamReadoutPort"};
        case ParamSpeedIndex:
            // A missing port gives the same refusal as a bad index, unlike plain parameters, which
            // answer not available. The null test must stay first, since the last comparison reads
            // the port's speeds.
            if (s.port == nullptr || value < 0 ||
                value >= static_cast<std::int64_t>(s.port->speeds.size())) {
                return outOfRange();
            }
            cam.speed = static_cast<std::int16_t>(value);
            // Gain limits belong to the speed, so the old gain may not exist at the new one. A
            // client that wants a particular gain must write it after the speed.
            cam.gain = DefaultGain(s.port->speeds[cam.speed]);
            return std::nullopt;
        case ParamGainIndex:
            if (s.speed == nullptr || value < s.speed->gainMin || value > s.speed->gainMax) {
                return outOfRange();
            }
            cam.gain = static_cast<std::int16_t>(value);
            return std::nullopt;
        case ParamPpIndex:
            if (c.ppAvailable == 0 || value < 0 ||
                value >= static_cast<std::int64_t>(c.ppFeatures.size())) {
                return outOfRange();
            }
            cam.ppFeature = static_cast<std::int16_t>(value);
            // The old parameter index referred to another feature's list, which may be longer than
            // the new one, so the selection returns to the first parameter.
            cam.ppParam = 0;
            return std::nullopt;
        case ParamPpParamIndex:
            if (s.feature == nullptr || value < 0 ||
                value >= static_cast<std::int64_t>(s.feature->parameters.size())) {
                return outOfRange();
            }
            cam.ppParam = static_cast<std::int16_t>(value);
            return std::nullopt;
        case ParamPpParam:
            // The limits are tested on the full 64-bit value, before the cast below narrows it.
            if (s.parameter == nullptr || value < s.parameter->min || value > s.parameter->max) {
                return outOfRange();
            }
            s.parameter->current = static_cast<std::uint32_t>(value);
            return std::nullopt;
        default:
            break;
    }
    // Reached by a parameter marked writable that is neither plain nor has a case above.
    return Refusal{kErrReadOnly, std::string("parameter ") + info.name + " is read-only"};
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
