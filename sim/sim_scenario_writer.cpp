#include "sim_scenario_writer.h"

#include <algorithm>

#include "loader/tavix_params.h"
#include "loader/tavix_contract.h"
#include "sim/sim_scenario_schema.h"
#include "sim_param_table.h"
#include "sim_scenario_codecs.h"

namespace sim {

namespace {

using codec::WriteFlag;
using codec::WriteHex;
using codec::WriteText;
using Json = codec::WrittenJson;

template <typename T>
Json WriteObject(const T& in, const ParamInfo* param = nullptr);

// A plain parameter: its value alone, null when it is not available and nothing else is
// given, else its object.
Json Plain(const ParamInfo& info, const PlainParam& param) {
    Json object = WriteObject(param, &info);
    if (object.size() == 1 && object.contains("value")) {
        return object["value"];  // "ParamVendorName": "Korvalenta"
    }
    if (object.size() == 1 && object.contains("available") && object["available"] == false) {
        return nullptr;
    }
    return object;
}

// The value of a plain parameter in its form; null when it has none.
Json PlainValue(const ParamInfo& info, const PlainParam& param) {
    if (info.kind == ValueKind::Text) {
        return param.hasText ? WriteText(param.text) : Json();
    }
    if (!param.current) {
        return nullptr;
    }
    if (info.id == ParamDriverVersion && *param.current >= 0 && *param.current <= 0xFFFF) {
        return TavixVersionText(static_cast<std::uint16_t>(*param.current));
    }
    return *param.current;
}

// Whether the camera's driver info length is the one the parser derives from its driver
// info (the text's length plus the zero, available when the text is): then it is not written.
bool LengthIsDerived(const Camera& camera) {
    const auto info = camera.params.find(ParamDriverInfo);
    const auto length = camera.params.find(ParamDriverInfoLength);
    if (info == camera.params.end() || length == camera.params.end()) {
        return false;
    }
    return length->second == DerivedDriverInfoLength(info->second);
}

// The irregular keys (a null Json: the key is left out).
Json Write(schema::Params, const Camera& camera) {
    Json params = Json::object();
    for (const ParamInfo& info : KnownParams()) {
        const auto found = camera.params.find(info.id);
        const bool derived = info.id == ParamDriverInfoLength && LengthIsDerived(camera);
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
    return WriteText(rule.entry);
}

Json Write(schema::RuleParam, const CallMatch& rule) {
    if (!rule.param) {
        return nullptr;
    }
    const ParamInfo* info = FindParam(*rule.param);
    return info != nullptr ? Json(info->name) : Json(WriteHex(*rule.param, 8));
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
        return WriteText(*rule.cameraName);
    }
    return rule.cameraIndex ? Json(*rule.cameraIndex) : Json();
}

Json Write(schema::RuleResult, const FailureRule& rule) {
    if (rule.result == 0) {
        return nullptr;
    }
    return rule.result < 10 ? Json(rule.result) : Json(WriteHex(rule.result, 1));
}

template <typename T>
Json Write(schema::NoteKinds, const T& in) {
    if (in.noteKinds.empty()) {
        return nullptr;
    }
    Json kinds = Json::array();
    for (const NoteKind kind : in.noteKinds) {
        for (const auto& [known, name] : schema::kNoteKindNames) {
            if (known == kind) {
                kinds.push_back(name);
            }
        }
    }
    return kinds;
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
const M& Unwrapped(const M& value) {
    return value;
}
template <typename M>
const M& Unwrapped(const std::optional<M>& value) {
    return *value;
}

// Writes the members of one struct as the keys of an object, in the description's order.
template <typename T>
class ObjectWriter {
  public:
    ObjectWriter(const T& in, Json& out, const ParamInfo* param = nullptr)
        : in_(in), out_(out), param_(param) {}

    // The member may be a base's (the matchers of a rule).
    template <typename M, typename C, typename... A>
    void Int(const char* key, M C::*member, unsigned mode = 0, A...) {
        if (Kept(member, mode)) {
            out_[key] = Unwrapped(in_.*member);
        }
    }
    void Flag(const char* key, std::uint16_t T::*member, int whenGiven = -1) {
        const int plain = whenGiven >= 0 ? whenGiven : Plain().*member;
        if (in_.*member != plain) {
            out_[key] = WriteFlag(in_.*member);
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
            out_[key] = WriteText(Unwrapped(in_.*member));
        }
    }
    void Number(const char* key, double T::*member, double, double, const char*, unsigned mode) {
        if (Kept(member, mode)) {
            out_[key] = codec::WriteFps(in_.*member);
        }
    }
    void Version(const char* key, std::uint16_t T::*member, unsigned mode) {
        if (Kept(member, mode)) {
            out_[key] = TavixVersionText(in_.*member);
        }
    }
    void Value(const char* key) {
        Json value = PlainValue(*param_, in_);
        if (!value.is_null()) {
            out_[key] = std::move(value);
        }
    }
    void Limit(const char* key, std::optional<std::int64_t> T::*member) {
        if (in_.*member) {
            out_[key] = *(in_.*member);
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
    // Written when it reads otherwise than a default-constructed struct's: each member
    // reads back as written, so the texts differ where the members do.
    template <typename Describe>
    void Group(const char* key, Describe describe) {
        Json group = Json::object();
        Json plain = Json::object();
        ObjectWriter inner(in_, group);
        describe(inner);
        ObjectWriter none(Plain(), plain);
        describe(none);
        if (group != plain) {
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
    const ParamInfo* param_;  // a plain parameter's
};

template <typename T>
Json WriteObject(const T& in, const ParamInfo* param) {
    Json out = Json::object();
    // First, so that whoever opens the file reads the notes before what they concern.
    if constexpr (requires { in.comment; }) {
        if (!in.comment.empty()) {
            out["comment"] = CommentText(in.comment);
        }
    }
    ObjectWriter<T> writer(in, out, param);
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
