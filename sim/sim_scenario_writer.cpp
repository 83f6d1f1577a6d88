#include "sim_scenario_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"
#include "report/utf8.h"
#include "sim/sim_scenario_schema.h"
#include "sim_param_table.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// A text as the parser reads it: a string when it is UTF-8, otherwise {"bytes": ...}
// with every byte written as the character of that value (U+0000 to U+00FF).
Json Text(const std::string& text) {
    if (kx::IsUtf8(text)) {
        return text;
    }
    Json bytes = Json::object();
    bytes["bytes"] = CommentText(text);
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
    return length->second == DerivedDriverInfoLength(info->second);
}

template <typename T>
Json WriteObject(const T& in);

// The irregular keys (a null Json: the key is left out).
Json Write(schema::Params, const Camera& camera) {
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
    return params;
}

Json Write(schema::RuleEntry, const CallMatch& rule) {
    return Text(rule.entry);
}

Json Write(schema::RuleParam, const CallMatch& rule) {
    if (!rule.param) {
        return nullptr;
    }
    const ParamInfo* info = FindParam(*rule.param);
    return info != nullptr ? Json(info->name) : Json(Hex(*rule.param, 8));
}

Json Write(schema::RuleAttribute, const CallMatch& rule) {
    if (!rule.attribute) {
        return nullptr;
    }
    for (const auto& [name, code] : KnownAttributes()) {
        if (code == *rule.attribute) {
            return name;
        }
    }
    return *rule.attribute;
}

// A rule naming its camera both ways is written with the name; the check after writing
// refuses it.
Json Write(schema::RuleCamera, const CallMatch& rule) {
    if (rule.cameraName) {
        return Text(*rule.cameraName);
    }
    return rule.cameraIndex ? Json(*rule.cameraIndex) : Json();
}

Json Write(schema::RuleResult, const FailureRule& rule) {
    if (rule.result == 0) {
        return nullptr;
    }
    return rule.result < 10 ? Json(rule.result) : Json(Hex(rule.result, 1));
}

Json Write(schema::RuleDelay, const DelayRule& rule) {
    return rule.delayMs ? Json(*rule.delayMs) : Json("forever");
}

// A default-constructed struct, what a member left out of the text holds. (Not T{}:
// for a struct with a base, GCC 12 then warns of members used uninitialised.)
template <typename T>
T MakeDefault() {
    T plain;
    return plain;
}

template <typename M>
const M& Value(const M& value) {
    return value;
}
template <typename M>
const M& Value(const std::optional<M>& value) {
    return *value;
}

// Whether any member a description names differs from a default-constructed struct's.
template <typename T>
struct Differs {
    const T& in;
    bool any = false;

    template <typename M>
    void Member(M T::*member) {
        static const T plain = MakeDefault<T>();
        any = any || !(in.*member == plain.*member);
    }
    template <typename M, typename... A>
    void Int(const char*, M T::*member, A...) {
        Member(member);
    }
    template <typename M, typename... A>
    void Flag(const char*, M T::*member, A...) {
        Member(member);
    }
    template <typename M, typename... A>
    void Bool(const char*, M T::*member, A...) {
        Member(member);
    }
    template <typename M, typename... A>
    void Text(const char*, M T::*member, A...) {
        Member(member);
    }
    template <typename M, typename... A>
    void List(const char*, M T::*member, A...) {
        Member(member);
    }
    template <typename M, typename C>
    void CountedList(const char*, M T::*member, const char*, C T::*count) {
        Member(member);
        Member(count);
    }
};

// Writes the members of one struct as the keys of an object, in the description's order.
template <typename T>
class ObjectWriter {
  public:
    ObjectWriter(const T& in, Json& out) : in_(in), out_(out) {}

    // The member may be a base's (the matchers of a rule).
    template <typename M, typename C, typename... A>
    void Int(const char* key, M C::*member, unsigned mode = 0, A...) {
        if (Kept(member, mode)) {
            out_[key] = Value(in_.*member);
        }
    }
    void Flag(const char* key, std::uint16_t T::*member, int whenGiven = -1) {
        const int plain = whenGiven >= 0 ? whenGiven : Plain().*member;
        if (in_.*member != plain) {
            out_[key] = sim::Flag(in_.*member);
        }
    }
    void Bool(const char* key, bool T::*member, unsigned mode = 0) {
        if (Kept(member, mode)) {
            out_[key] = in_.*member;
        }
    }
    template <typename M>
    void Text(const char* key, M T::*member, unsigned mode = 0) {
        if (Kept(member, mode)) {
            out_[key] = sim::Text(Value(in_.*member));
        }
    }
    void Number(const char* key, double T::*member, double, double, const char*, unsigned mode) {
        if (Kept(member, mode)) {
            out_[key] = Fps(in_.*member);
        }
    }
    void Version(const char* key, std::uint16_t T::*member, unsigned mode) {
        if (Kept(member, mode)) {
            out_[key] = sim::Version(in_.*member);
        }
    }
    template <typename E, typename... A>
    void List(const char* key, std::vector<E> T::*member, unsigned mode, A...) {
        if (Kept(member, mode)) {
            Json list = Json::array();
            for (const E& element : in_.*member) {
                list.push_back(WriteObject(element));
            }
            out_[key] = std::move(list);
        }
    }
    template <typename M, typename C>
    void CountedList(const char* key, M T::*member, const char* countKey, C T::*count) {
        List(key, member, schema::kAlways);
        Int(countKey, count);
    }
    template <typename Describe>
    void Group(const char* key, Describe describe) {
        Differs<T> differs{in_};
        describe(differs);
        if (differs.any) {
            Json group = Json::object();
            ObjectWriter inner(in_, group);
            describe(inner);
            out_[key] = std::move(group);
        }
    }
    template <typename Tag>
    void Special(const char* key) {
        Json value = Write(Tag{}, in_);
        if (!value.is_null()) {
            out_[key] = std::move(value);
        }
    }

  private:
    static const T& Plain() {
        static const T plain = MakeDefault<T>();
        return plain;
    }
    template <typename M, typename C>
    bool Kept(M C::*member, unsigned mode) const {
        return (mode & schema::kAlways) != 0 || !(in_.*member == Plain().*member);
    }

    const T& in_;
    Json& out_;
};

template <typename T>
Json WriteObject(const T& in) {
    Json out = Json::object();
    // First, so that whoever opens the file reads the notes before what they concern.
    if constexpr (requires { in.comment; }) {
        if (!in.comment.empty()) {
            out["comment"] = CommentText(in.comment);
        }
    }
    ObjectWriter<T> writer(in, out);
    schema::Schema<T>::Describe(writer);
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

std::string CommentText(const std::string& text) {
    if (kx::IsUtf8(text)) {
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
    return latin;
}

std::string WriteScenario(const Scenario& scenario) {
    const Json top = WriteObject(scenario);
    std::string text;
    Format(top, 0, 0, text);
    text += "\n";

    // Data the schema cannot hold (a rule naming a camera both by index and by name, a
    // value outside its parameter's width, ...) must not become a file that replays
    // something else: read the text back and compare.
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
