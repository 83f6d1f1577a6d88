#include "sim_scenario_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// Whether text is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF), the form a JSON string holds.
bool IsUtf8(const std::string& text) {
    std::size_t i = 0;
    const std::size_t size = text.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    auto continuation = [&](std::size_t k, unsigned char low, unsigned char high) {
        return k < size && at(k) >= low && at(k) <= high;
    };
    while (i < size) {
        const unsigned char lead = at(i);
        std::size_t length = 0;
        bool ok = false;
        if (lead < 0x80) {
            length = 1;
            ok = true;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            ok = continuation(i + 1, 0x80, 0xBF);
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
            ok = continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF);
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
            ok = continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) &&
                 continuation(i + 3, 0x80, 0xBF);
        }
        if (!ok) {
            return false;
        }
        i += length;
    }
    return true;
}

// A text as the parser reads it: a string when it is UTF-8, otherwise {"bytes": ...}
// with every byte written as the character of that value (U+0000 to U+00FF).
Json Text(const std::string& text) {
    if (IsUtf8(text)) {
        return text;
    }
    std::string latin;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            latin += c;
        } else {
            latin += static_cast<char>(0xC0 | (byte >> 6));
            latin += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    Json bytes = Json::object();
    bytes["bytes"] = latin;
    return bytes;
}

std::string Hex(std::uint64_t value, int digits) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits,
                  static_cast<unsigned long long>(value));
    return buffer;
}

// A raw 16-bit flag: true, false, a small number as it is, a larger one in hex (a bit mask
// such as 0x100 reads better so).
Json Flag(std::uint16_t value) {
    if (value <= 1) {
        return value == 1;
    }
    if (value < 10) {
        return value;
    }
    return Hex(value, 1);
}

std::string Version(std::uint16_t packed) {
    return std::to_string(packed >> 8) + "." + std::to_string((packed >> 4) & 0xF) + "." +
           std::to_string(packed & 0xF);
}

Json Fps(double fps) {
    if (std::isfinite(fps) && fps == std::floor(fps) && std::fabs(fps) < 9.0e15) {
        return static_cast<std::int64_t>(fps);
    }
    return fps;
}

Json Plain(const ParamInfo& info, const PlainParam& param) {
    Json value;
    if (info.kind == ValueKind::Text) {
        if (param.hasText) {
            value = Text(param.text);
        }
    } else if (param.current) {
        if (info.id == ParamDriverVersion && *param.current >= 0 && *param.current <= 0xFFFF) {
            value = Version(static_cast<std::uint16_t>(*param.current));
        } else {
            value = *param.current;
        }
    }
    const bool limits =
        param.min || param.max || param.defaultValue || param.increment || param.count;
    if (param.available == 1 && param.live == 0 && !limits && !value.is_null()) {
        return value;  // "ParamVendorName": "Korvalenta"
    }
    if (param.available == 0 && param.live == 0 && !limits && value.is_null()) {
        return nullptr;  // not available
    }
    Json object = Json::object();
    if (param.available != 1) {
        object["available"] = Flag(param.available);
    }
    if (!value.is_null()) {
        object["value"] = value;
    }
    const std::pair<const char*, const std::optional<std::int64_t>*> numbers[] = {
        {"min", &param.min},
        {"max", &param.max},
        {"default", &param.defaultValue},
        {"increment", &param.increment},
        {"count", &param.count}};
    for (const auto& [key, number] : numbers) {
        if (*number) {
            object[key] = **number;
        }
    }
    if (param.live != 0) {
        object["live"] = Flag(param.live);
    }
    return object;
}

// Whether the camera's driver info length is the one the parser derives from its driver
// info (the text's length plus the zero, available when the text is): then it is not written.
bool DerivedDriverInfoLength(const Camera& camera) {
    const auto info = camera.params.find(ParamDriverInfo);
    const auto length = camera.params.find(ParamDriverInfoLength);
    if (info == camera.params.end() || length == camera.params.end()) {
        return false;
    }
    PlainParam derived;
    derived.available = info->second.available;
    return length->second == derived;
}

Json WriteSpeed(const Speed& speed) {
    Json out = Json::object();
    if (speed.name) {
        out["name"] = Text(*speed.name);
    }
    if (speed.pixelTime) {
        out["pixel_time"] = *speed.pixelTime;
    }
    const Speed plain;
    if (speed.gainMin != plain.gainMin || speed.gainMax != plain.gainMax ||
        speed.gainIncrement != plain.gainIncrement || speed.gainDefault) {
        Json gain = Json::object();
        gain["min"] = speed.gainMin;
        gain["max"] = speed.gainMax;
        if (speed.gainIncrement != plain.gainIncrement) {
            gain["increment"] = speed.gainIncrement;
        }
        if (speed.gainDefault) {
            gain["default"] = *speed.gainDefault;
        }
        out["gain"] = gain;
    }
    if (!speed.gains.empty()) {
        Json gains = Json::array();
        for (const Gain& g : speed.gains) {
            Json gain = Json::object();
            gain["index"] = g.index;
            if (g.name) {
                gain["name"] = Text(*g.name);
            }
            if (g.bitDepth) {
                gain["bit_depth"] = *g.bitDepth;
            }
            gains.push_back(gain);
        }
        out["gains"] = gains;
    }
    if (speed.bitDepth != plain.bitDepth) {
        out["bit_depth"] = speed.bitDepth;
    }
    // Always written: the rate decides what the frame-rate test shows.
    out["fps"] = Fps(speed.fps);
    if (speed.frameSize) {
        out["frame_size"] = *speed.frameSize;
    }
    if (speed.maxFrames) {
        out["max_frames"] = *speed.maxFrames;
    }
    if (speed.firstFrameDelayMs != 0) {
        out["first_frame_delay_ms"] = speed.firstFrameDelayMs;
    }
    return out;
}

Json WritePort(const Port& port) {
    Json out = Json::object();
    out["value"] = port.value;
    out["name"] = Text(port.name);
    if (port.nameLength) {
        out["name_length"] = *port.nameLength;
    }
    // Without "roi" the region count is not available and its maximum is 1.
    if (port.roiAvailable != 0 || port.roiMax != 1) {
        Json roi = Json::object();
        if (port.roiAvailable != 1) {
            roi["available"] = Flag(port.roiAvailable);
        }
        roi["max"] = port.roiMax;
        out["roi"] = roi;
    }
    Json speeds = Json::array();
    for (const Speed& speed : port.speeds) {
        speeds.push_back(WriteSpeed(speed));
    }
    out["speeds"] = speeds;
    if (port.speedCount) {
        out["speed_count"] = *port.speedCount;
    }
    return out;
}

Json WriteFeature(const PpFeature& feature) {
    Json out = Json::object();
    out["name"] = Text(feature.name);
    out["id"] = feature.id;
    Json parameters = Json::array();
    for (const PpParameter& p : feature.parameters) {
        Json parameter = Json::object();
        parameter["name"] = Text(p.name);
        parameter["id"] = p.id;
        parameter["min"] = p.min;
        parameter["max"] = p.max;
        parameter["default"] = p.defaultValue;
        parameter["current"] = p.current;
        parameters.push_back(parameter);
    }
    out["parameters"] = parameters;
    if (feature.parameterCount) {
        out["parameter_count"] = *feature.parameterCount;
    }
    return out;
}

Json WriteCamera(const Camera& camera) {
    Json out = Json::object();
    out["name"] = Text(camera.name);
    Json params = Json::object();
    for (const ParamInfo& info : KnownParams()) {
        const auto found = camera.params.find(info.id);
        const bool derived = info.id == ParamDriverInfoLength && DerivedDriverInfoLength(camera);
        if (found != camera.params.end() && !derived) {
            params[info.name] = Plain(info, found->second);
        }
    }
    // A parameter id outside the table cannot be written by name; the parser would refuse
    // it too, which the check after writing reports.
    std::size_t known = 0;
    for (const auto& entry : camera.params) {
        known += FindParam(entry.first) != nullptr ? 1 : 0;
    }
    if (known != camera.params.size()) {
        throw ScenarioError("cannot write scenario: camera \"" + camera.name +
                            "\" holds a parameter id the library does not know");
    }
    out["params"] = params;
    Json ports = Json::array();
    for (const Port& port : camera.ports) {
        ports.push_back(WritePort(port));
    }
    out["ports"] = ports;
    if (camera.portCount) {
        out["port_count"] = *camera.portCount;
    }
    // Without "post_processing" it is not available and has no features.
    if (camera.ppAvailable != 0 || !camera.ppFeatures.empty() || camera.ppFeatureCount) {
        Json pp = Json::object();
        if (camera.ppAvailable != 1) {
            pp["available"] = Flag(camera.ppAvailable);
        }
        Json features = Json::array();
        for (const PpFeature& feature : camera.ppFeatures) {
            features.push_back(WriteFeature(feature));
        }
        pp["features"] = features;
        if (camera.ppFeatureCount) {
            pp["feature_count"] = *camera.ppFeatureCount;
        }
        out["post_processing"] = pp;
    }
    if (camera.keepsWrites) {
        out["keeps_writes"] = true;
    }
    return out;
}

Json Attribute(std::int16_t attribute) {
    for (const auto& [name, code] : KnownAttributes()) {
        if (code == attribute) {
            return name;
        }
    }
    return attribute;
}

Json WriteRule(const FailureRule& rule) {
    Json out = Json::object();
    out["entry"] = Text(rule.entry);
    if (rule.param) {
        const ParamInfo* info = FindParam(*rule.param);
        if (info != nullptr) {
            out["param"] = info->name;
        } else {
            out["param"] = Hex(*rule.param, 8);
        }
    }
    if (rule.attribute) {
        out["attribute"] = Attribute(*rule.attribute);
    }
    if (rule.cameraIndex) {
        out["camera"] = *rule.cameraIndex;
    }
    if (rule.cameraName) {
        out["camera"] = Text(*rule.cameraName);
    }
    if (rule.port) {
        out["port"] = *rule.port;
    }
    const std::pair<const char*, const std::optional<std::int16_t>*> selections[] = {
        {"speed", &rule.speed},
        {"gain", &rule.gain},
        {"pp_feature", &rule.ppFeature},
        {"pp_parameter", &rule.ppParameter}};
    for (const auto& [key, selection] : selections) {
        if (*selection) {
            out[key] = **selection;
        }
    }
    if (rule.value) {
        out["value"] = *rule.value;
    }
    if (rule.index) {
        out["index"] = *rule.index;
    }
    if (rule.call) {
        out["call"] = *rule.call;
    }
    if (rule.result != 0) {
        out["result"] = rule.result < 10 ? Json(rule.result) : Json(Hex(rule.result, 1));
    }
    out["code"] = rule.code;
    out["message"] = Text(rule.message);
    return out;
}

// One line for an object or array of plain values that fits within the width, as people
// write scenario files: {"index": 1, "name": "Full well", "bit_depth": 12}.
std::string Inline(const Json& value) {
    if (!value.is_structured()) {
        return value.dump();
    }
    const bool object = value.is_object();
    std::string line = object ? "{" : "[";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        line += first ? "" : ", ";
        first = false;
        if (object) {
            line += Json(it.key()).dump() + ": ";
        }
        line += Inline(it.value());
    }
    return line + (object ? "}" : "]");
}

bool Flat(const Json& value) {
    return std::none_of(value.begin(), value.end(), [](const Json& member) {
        return member.is_structured() && !member.empty();
    });
}

constexpr std::size_t kWidth = 100;

void Format(const Json& value, std::size_t indent, std::size_t prefix, std::string& out) {
    if (!value.is_structured() || value.empty() ||
        (Flat(value) && indent + prefix + Inline(value).size() <= kWidth)) {
        out += Inline(value);
        return;
    }
    const bool object = value.is_object();
    out += object ? "{\n" : "[\n";
    const std::string inner(indent + 2, ' ');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        out += first ? "" : ",\n";
        first = false;
        out += inner;
        std::string key;
        if (object) {
            key = Json(it.key()).dump() + ": ";
            out += key;
        }
        Format(it.value(), indent + 2, key.size(), out);
    }
    out += "\n" + std::string(indent, ' ') + (object ? "}" : "]");
}

}  // namespace

std::string WriteScenario(const Scenario& scenario) {
    Json top = Json::object();
    top["version"] = Version(scenario.version);
    Json cameras = Json::array();
    for (const Camera& camera : scenario.cameras) {
        cameras.push_back(WriteCamera(camera));
    }
    top["cameras"] = cameras;
    if (scenario.cameraCount) {
        top["camera_count"] = *scenario.cameraCount;
    }
    Json failures = Json::array();
    for (const FailureRule& rule : scenario.failures) {
        failures.push_back(WriteRule(rule));
    }
    top["failures"] = failures;
    std::string text;
    Format(top, 0, 0, text);
    text += "\n";

    // Data the schema cannot hold (a rule naming a camera both by index and by name, a
    // value outside its parameter's width, ...) must not become
    // a file that replays something else: read the text back and compare.
    Scenario reread;
    try {
        reread = ParseScenario(text, "the written scenario");
    } catch (const ScenarioError& e) {
        throw ScenarioError(std::string("cannot write scenario: ") + e.what());
    }
    if (!(reread == scenario)) {
        throw ScenarioError(
            "cannot write scenario: the data holds what the scenario schema cannot express "
            "(it would read back differently)");
    }
    return text;
}

}  // namespace sim
