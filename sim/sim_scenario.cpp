#include "sim_scenario.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "loader/tavix_params.h"
#include "loader/tavix_contract.h"
#include "report/utf8.h"
#include "sim_default_scenario.h"
#include "sim_param_table.h"
#include "sim_scenario_codecs.h"
#include "sim_scenario_json.h"
#include "sim_scenario_schema.h"
#include "sim_scenario_writer.h"

namespace sim {

namespace {

using codec::Json;
using codec::Reader;
using schema::KeyTree;
using schema::kRequired;
using schema::Schema;

template <typename M>
struct Unwrap {
    using type = M;
};
template <typename M>
struct Unwrap<std::optional<M>> {
    using type = M;
};
template <typename M>
constexpr std::int64_t kLow = std::numeric_limits<typename Unwrap<M>::type>::min();
template <typename M>
constexpr std::int64_t kHigh =
    static_cast<std::int64_t>(std::numeric_limits<typename Unwrap<M>::type>::max());

template <typename T>
T ReadObject(const Reader& parser, Json& value, const std::string& path,
             const ParamInfo* param = nullptr);

// A plain parameter's value in its form.
void ReadValue(const Reader& p, const ParamInfo& info, const Json& value, const std::string& path,
               PlainParam& param) {
    if (info.kind == ValueKind::Text) {
        param.text = p.Text(value, path);
        param.hasText = true;
    } else if (info.id == ParamDriverVersion) {
        param.current = p.Version(value, path);
    } else {
        param.current = p.KindValue(info.kind, value, path);
    }
}

// A plain parameter: null (not available), its value alone, or its object.
PlainParam ReadPlain(const Reader& p, const ParamInfo& info, Json& value, const std::string& path) {
    PlainParam param;
    if (value.is_null()) {
        param.available = false;
    } else if (!value.is_object() || Reader::IsByteText(value)) {
        ReadValue(p, info, value, path, param);
    } else {
        param = ReadObject<PlainParam>(p, value, path, &info);
    }
    return param;
}

// Without a ParamDriverInfoLength of its own, a camera's driver info length is its
// text's length plus the zero; that length must fit its signed 16-bit value.
void DefaultDriverInfoLength(const Reader& p, Camera& camera, const std::string& path) {
    const auto info = camera.params.find(ParamDriverInfo);
    if (info == camera.params.end()) {
        return;
    }
    auto length = camera.params.find(ParamDriverInfoLength);
    if (length == camera.params.end()) {
        length = camera.params.emplace(ParamDriverInfoLength, DerivedDriverInfoLength(info->second))
                     .first;
    }
    if (!length->second.current && info->second.text.size() >= kMaxDerivedDriverInfo) {
        p.Fail(Reader::Join(path, "ParamDriverInfo"),
               "a text of " + std::to_string(info->second.text.size()) +
                   " bytes does not fit its 16-bit length (at most " +
                   std::to_string(kMaxDerivedDriverInfo - 1) +
                   " bytes without a ParamDriverInfoLength)");
    }
}

// The irregular keys (nullptr: the key is not given).
void Read(schema::Params, const Reader& p, Json* value, const std::string& path, Camera& camera) {
    if (value == nullptr) {
        return;
    }
    p.Object(*value, path);
    for (auto it = value->begin(); it != value->end(); ++it) {
        const std::string at = Reader::Join(path, it.key());
        if (it.key() == "comment") {
            p.Comment(it.value(), at);
            continue;
        }
        const ParamInfo* info = FindParam(it.key());
        if (info == nullptr) {
            p.Fail(at, "unknown parameter name");
        }
        if (!info->Plain()) {
            p.Fail(at, "this parameter is described by ports or post_processing");
        }
        camera.params[info->id] = ReadPlain(p, *info, it.value(), at);
        it.value() = nullptr;
    }
    DefaultDriverInfoLength(p, camera, path);
}

void Read(schema::RuleEntry, const Reader& p, Json* value, const std::string& path,
          CallMatch& rule) {
    if (value == nullptr) {
        p.Fail(path, "missing");
    }
    rule.entry = p.Text(*value, path);
    if (rule.entry.rfind("tv_", 0) != 0) {
        p.Fail(path, "not an entry point name: " + Printable(rule.entry));
    }
}

void Read(schema::RuleParam, const Reader& p, Json* value, const std::string& path,
          CallMatch& rule) {
    if (value == nullptr) {
        return;
    }
    if (value->is_string() && value->get_ref<const std::string&>().rfind("0x", 0) != 0) {
        const ParamInfo* info = FindParam(value->get<std::string>());
        if (info == nullptr) {
            p.Fail(path, "unknown parameter name");
        }
        rule.param = info->id;
    } else {
        rule.param = p.Int<std::uint32_t>(*value, path);
    }
}

void Read(schema::RuleAttribute, const Reader& p, Json* value, const std::string& path,
          CallMatch& rule) {
    if (value == nullptr) {
        return;
    }
    if (!value->is_string()) {
        rule.attribute = p.Int<std::int16_t>(*value, path);
        return;
    }
    for (const auto& [name, code] : KnownAttributes()) {
        if (value->get_ref<const std::string&>() == name) {
            rule.attribute = code;
        }
    }
    if (!rule.attribute) {
        p.Fail(path, "unknown attribute name");
    }
}

void Read(schema::RuleCamera, const Reader& p, Json* value, const std::string& path,
          CallMatch& rule) {
    if (value == nullptr) {
        return;
    }
    if (value->is_string() || value->is_object()) {
        rule.cameraName = p.Text(*value, path);
    } else {
        rule.cameraIndex = p.Int<std::int16_t>(*value, path);
    }
}

void Read(schema::RuleResult, const Reader& p, Json* value, const std::string& path,
          FailureRule& rule) {
    if (value == nullptr) {
        return;
    }
    rule.result = p.Int<std::uint16_t>(*value, path);
    if (rule.result == 1) {
        p.Fail(path, "1 is the success result; a failure returns another");
    }
}

void Read(schema::RuleDelay, const Reader& p, Json* value, const std::string& path,
          DelayRule& rule) {
    if (value == nullptr) {
        p.Fail(path, "missing");
    }
    if (value->is_string() && value->get_ref<const std::string&>() == "forever") {
        rule.delayMs.reset();
        return;
    }
    if (value->is_string() && value->get_ref<const std::string&>().rfind("0x", 0) != 0) {
        p.Fail(path, "expected milliseconds or \"forever\"");
    }
    rule.delayMs = p.Int<std::uint32_t>(*value, path);
}

// One kind for each note of the object's comment.
template <typename T>
void Read(schema::NoteKinds, const Reader& p, Json* value, const std::string& path, T& out) {
    if (value == nullptr) {
        return;
    }
    Json& kinds = p.Array(*value, path);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string at = Reader::Index(path, i);
        const std::string name = p.Text(kinds[i], at);
        const auto* known =
            std::find_if(std::begin(schema::kNoteKindNames), std::end(schema::kNoteKindNames),
                         [&](const auto& entry) { return name == entry.second; });
        if (known == std::end(schema::kNoteKindNames)) {
            p.Fail(at, "unknown kind of note (camera, frame_rates, no_frames or site)");
        }
        out.noteKinds.push_back(known->first);
    }
    const std::size_t notes = NoteLines(out.comment).size();
    if (out.noteKinds.size() != notes) {
        p.Fail(path, std::to_string(out.noteKinds.size()) + " kinds for the " +
                         std::to_string(notes) + " notes of the comment");
    }
}

// Reads the keys of one object of the schema into the members of out.
template <typename T>
class ObjectReader {
  public:
    ObjectReader(const Reader& parser, Json& object, const std::string& path, T& out,
                 const ParamInfo* param)
        : p_(parser), object_(object), path_(path), out_(out), param_(param) {}

    // The member may be a base's (the matchers of a rule).
    template <typename M, typename C>
    void Int(const char* key, M C::*member, unsigned mode = 0, std::int64_t low = kLow<M>,
             std::int64_t high = kHigh<M>) {
        if (Json* value = Find(key, mode)) {
            out_.*member =
                static_cast<typename Unwrap<M>::type>(p_.Integer(*value, At(key), low, high));
        }
    }
    void Flag(const char* key, std::uint16_t T::*member, int whenGiven = -1) {
        if (Json* value = Find(key, 0)) {
            out_.*member = p_.Flag16(*value, At(key));
        } else if (whenGiven >= 0) {
            out_.*member = static_cast<std::uint16_t>(whenGiven);
        }
    }
    void Bool(const char* key, bool T::*member, unsigned mode = 0) {
        if (Json* value = Find(key, mode)) {
            if (!value->is_boolean()) {
                p_.Fail(At(key), std::string("expected true or false, got ") + value->type_name());
            }
            out_.*member = value->get<bool>();
        }
    }
    template <typename M>
    void Text(const char* key, M T::*member, unsigned mode = 0) {
        if (Json* value = Find(key, mode)) {
            out_.*member = p_.Text(*value, At(key));
        }
    }
    void Number(const char* key, double T::*member, double low, double high, const char* problem,
                unsigned mode) {
        if (Json* value = Find(key, mode)) {
            out_.*member = p_.Number(*value, At(key));
            if (!(out_.*member >= low && out_.*member <= high)) {
                p_.Fail(At(key), problem);
            }
        }
    }
    void Version(const char* key, std::uint16_t T::*member, unsigned mode) {
        if (Json* value = Find(key, mode)) {
            out_.*member = p_.Version(*value, At(key));
        }
    }
    void Value(const char* key) {
        if (Json* value = Find(key, 0)) {
            ReadValue(p_, *param_, *value, At(key), out_);
        }
    }
    void Limit(const char* key, std::optional<std::int64_t> T::*member) {
        if (Json* value = Find(key, 0)) {
            if (param_->kind == ValueKind::Text) {
                p_.Fail(At(key), "a text parameter has no numeric limits");
            }
            out_.*member = p_.KindValue(param_->kind, *value, At(key));
        }
    }
    // Each element is freed once it is read: the document and the data it becomes are
    // never both held whole.
    template <typename E>
    void List(const char* key, std::vector<E> T::*member, unsigned mode,
              std::size_t most = std::numeric_limits<std::size_t>::max(),
              const char* problem = nullptr) {
        Json* value = Find(key, mode);
        if (value == nullptr) {
            return;
        }
        const std::string at = At(key);
        Json& array = p_.Array(*value, at);
        std::vector<E>& list = out_.*member;
        list.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            list.push_back(ReadObject<E>(p_, array[i], Reader::Index(at, i)));
            array[i] = nullptr;
        }
        if (list.size() > most) {
            p_.Fail(at, problem);
        }
    }
    template <typename E>
    void CountedList(const char* key, std::vector<E> T::*member, const char* countKey,
                     std::optional<std::uint32_t> T::*count) {
        Int(countKey, count);
        List(key, member, 0);
    }
    template <typename Describe>
    void Group(const char* key, Describe describe) {
        if (Json* value = Find(key, 0)) {
            const std::string at = At(key);
            p_.Object(*value, at);
            p_.Keys(*value, at, KeyTree::OfGroup(describe));
            ObjectReader inner(p_, *value, at, out_, param_);
            describe(inner);
        }
    }
    template <typename Tag>
    void Special(const char* key) {
        Read(Tag{}, p_, Find(key, 0), At(key), out_);
    }

  private:
    std::string At(const char* key) const { return Reader::Join(path_, key); }

    Json* Find(const char* key, unsigned mode) const {
        const auto it = object_.find(key);
        if (it != object_.end()) {
            return &*it;
        }
        if ((mode & kRequired) != 0) {
            p_.Fail(At(key), "missing");
        }
        return nullptr;
    }

    const Reader& p_;
    Json& object_;
    const std::string& path_;
    T& out_;
    const ParamInfo* param_;  // a plain parameter's
};

template <typename T>
T ReadObject(const Reader& parser, Json& value, const std::string& path, const ParamInfo* param) {
    parser.Object(value, path);
    parser.Keys(value, path, KeyTree::Of<T>());
    T out;
    // The comments the model keeps (a capture's notes); every other one is only checked.
    if constexpr (requires { out.comment; }) {
        if (const auto comment = value.find("comment"); comment != value.end()) {
            out.comment = comment->template get<std::string>();
        }
    }
    ObjectReader<T> reader(parser, value, path, out, param);
    Schema<T>::Describe(reader);
    return out;
}

}  // namespace

std::vector<std::string> NoteLines(const std::string& comment) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < comment.size();) {
        const std::size_t feed = std::min(comment.find('\n', at), comment.size());
        std::string line = comment.substr(at, feed - at);
        if (feed < comment.size() && line.ends_with('\r')) {
            line.pop_back();  // the carriage return of CRLF goes with the line feed
        }
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        at = feed + 1;
    }
    return lines;
}

namespace {

template <typename T>
void AddNoteTo(T& object, const std::string& note, NoteKind kind) {
    const std::string text = CommentText(note);
    if (("\n" + object.comment + "\n").find("\n" + text + "\n") != std::string::npos) {
        return;  // each note once
    }
    object.comment += (object.comment.empty() ? "" : "\n") + text;
    object.noteKinds.insert(object.noteKinds.end(), NoteLines(text).size(), kind);
}

}  // namespace

void AddNote(Camera& camera, const std::string& note, NoteKind kind) {
    AddNoteTo(camera, note, kind);
}

void AddNote(Scenario& scenario, const std::string& note, NoteKind kind) {
    AddNoteTo(scenario, note, kind);
}

Scenario ParseScenario(const std::string& text, const std::string& origin) {
    Reader parser(origin);
    if (text.size() > kMaxScenarioBytes) {
        parser.Fail("", "larger than " + std::to_string(kMaxScenarioBytes) +
                            " bytes, the largest scenario read");
    }
    Json document;
    ReadJsonDocument(text, origin, document);
    try {
        return ReadObject<Scenario>(parser, document, "");
    } catch (const ScenarioError&) {
        throw;
    } catch (const std::exception& e) {
        throw ScenarioError(std::string("bad scenario: ") + e.what() + " (" + origin + ")");
    }
}

Scenario ReadScenarioFile(const std::string& path) {
    const Reader parser(path);
    std::ifstream in(kx::PathFromUtf8(path), std::ios::binary);
    if (!in) {
        throw ScenarioError("bad scenario: cannot open the file (" + path + ")");
    }
    // The size first, where the file has one; either way no more than the limit and one
    // byte is read.
    const auto tooLarge = [&] {
        parser.Fail("", "larger than " + std::to_string(kMaxScenarioBytes) +
                            " bytes, the largest scenario read");
    };
    std::size_t room = kMaxScenarioBytes + 1;
    if (in.seekg(0, std::ios::end)) {
        const std::streamoff size = in.tellg();
        if (size > static_cast<std::streamoff>(kMaxScenarioBytes)) {
            tooLarge();
        }
        if (size >= 0) {
            room = static_cast<std::size_t>(size) + 1;
        }
        in.seekg(0, std::ios::beg);
    }
    in.clear();
    std::string text(room, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        throw ScenarioError("bad scenario: cannot read the file (" + path + ")");
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScenarioBytes) {
        tooLarge();
    }
    return ParseScenario(text, path);
}

const char* BuiltInScenarioText() {
    return kDefaultScenarioJson;
}

Scenario BuiltInScenario() {
    return ParseScenario(kDefaultScenarioJson, "built-in scenario");
}

}  // namespace sim
