// The scenario schema, written once: every key of every object with its member, its
// kind and range, and whether it is written when it holds its default. The reader
// (sim_scenario.cpp) and the writer (sim_scenario_writer.cpp) both walk these
// descriptions, in the order the writer writes the keys, and so does the key tree below,
// which lists every object's keys; a new key is one line here.
//
// A description is a function template that calls its visitor once per key:
//   Int(key, member[, mode][, low, high])  an integer or an optional one; the range of its
//                                          type unless given
//   Flag(key, member[, whenGiven])         true, false or a raw 16-bit number; whenGiven:
//                                          the value when the key is left out of an
//                                          object that is given (a "roi" given is available)
//   Bool(key, member[, mode])              true or false
//   Text(key, member[, mode])              a text (a string, or {"bytes": ...})
//   Number(key, member, low, high, problem, mode)  a JSON number within low..high
//   Version(key, member, mode)             "major.minor.build" or the packed number
//   Value(key)                             a plain parameter's value in its form: a text,
//                                          the driver version or a number of its width
//   Limit(key, member)                     a plain parameter's limit, a number of its width
//   List(key, member, mode[, most, problem])  an array of objects described here
//   CountedList(key, member, countKey, countMember)  a list, always written, and the
//                                          optional unsigned count that reports another
//                                          number than it holds (read before the list,
//                                          written after it)
//   Group(key, describe)                   members of this struct kept in an object of their
//                                          own, written when one of them is not its default
//   Special<Tag>(key)                      an irregular key, read and written by hand
// Every key may be Required (a missing one is an error). A member is left out of the
// written text when it holds the value of a default-constructed struct (or whenGiven),
// unless its mode is Always.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_scenario.h"

namespace sim::schema {

enum Mode : unsigned { kOmitDefault = 0, kAlways = 1, kRequired = 2 };

// The irregular keys; each has a reader and a writer of its own.
struct Params {};         // a camera's plain parameters, keyed by parameter name
struct RuleEntry {};      // an entry point's name, "tv_..."
struct RuleParam {};      // a parameter name or id
struct RuleAttribute {};  // an attribute name or number
struct RuleCamera {};     // a camera index or name (two members)
struct RuleResult {};     // 0 to 65535 except 1, the success
struct RuleDelay {};      // milliseconds (unsigned 32-bit) or "forever"
struct NoteKinds {};      // the kind of each note of the comment, by name

inline constexpr std::pair<NoteKind, const char*> kNoteKindNames[] = {
    {NoteKind::kCamera, "camera"},
    {NoteKind::kFrameRates, "frame_rates"},
    {NoteKind::kNoFrames, "no_frames"},
    {NoteKind::kSite, "site"}};

template <typename T>
struct Schema;

// A plain parameter's object form ("ParamClearMode": {"value": 1, "min": 0, ...}); its
// value alone stands for {"value": ...}, and null for {"available": false}.
template <>
struct Schema<PlainParam> {
    template <typename V>
    static void Describe(V& v) {
        v.Flag("available", &PlainParam::available);
        v.Value("value");
        v.Limit("min", &PlainParam::min);
        v.Limit("max", &PlainParam::max);
        v.Limit("default", &PlainParam::defaultValue);
        v.Limit("increment", &PlainParam::increment);
        v.Int("count", &PlainParam::count, kOmitDefault, 0,
              std::numeric_limits<std::uint32_t>::max());
        v.Flag("live", &PlainParam::live);
    }
};

template <>
struct Schema<Gain> {
    template <typename V>
    static void Describe(V& v) {
        v.Int("index", &Gain::index, kAlways | kRequired);
        v.Text("name", &Gain::name);
        v.Int("bit_depth", &Gain::bitDepth);
    }
};

template <>
struct Schema<Speed> {
    template <typename V>
    static void Describe(V& v) {
        v.Text("name", &Speed::name);
        v.Int("pixel_time", &Speed::pixelTime);
        v.Group("gain", [](auto& g) {
            g.Int("min", &Speed::gainMin, kAlways);
            g.Int("max", &Speed::gainMax, kAlways);
            g.Int("increment", &Speed::gainIncrement);
            g.Int("default", &Speed::gainDefault);
        });
        v.List("gains", &Speed::gains, kOmitDefault);
        v.Int("bit_depth", &Speed::bitDepth);
        // Always written: the rate decides what the frame-rate test shows.
        v.Number("fps", &Speed::fps, 0.0, 1e6, "expected 0 to 1000000 frames per second", kAlways);
        v.Int("frame_size", &Speed::frameSize);
        v.Int("max_frames", &Speed::maxFrames);
        v.Int("first_frame_delay_ms", &Speed::firstFrameDelayMs);
    }
};

template <>
struct Schema<Port> {
    template <typename V>
    static void Describe(V& v) {
        v.Int("value", &Port::value, kAlways | kRequired);
        v.Text("name", &Port::name, kAlways);
        v.Int("name_length", &Port::nameLength);
        // Without "roi" the region count is not available and its maximum is 1.
        v.Group("roi", [](auto& g) {
            g.Flag("available", &Port::roiAvailable, 1);
            g.Int("max", &Port::roiMax, kAlways);
        });
        v.CountedList("speeds", &Port::speeds, "speed_count", &Port::speedCount);
    }
};

template <>
struct Schema<PpParameter> {
    template <typename V>
    static void Describe(V& v) {
        v.Text("name", &PpParameter::name, kAlways);
        v.Int("id", &PpParameter::id, kAlways);
        v.Int("min", &PpParameter::min, kAlways);
        v.Int("max", &PpParameter::max, kAlways);
        v.Int("default", &PpParameter::defaultValue, kAlways);
        v.Int("current", &PpParameter::current, kAlways);
    }
};

template <>
struct Schema<PpFeature> {
    template <typename V>
    static void Describe(V& v) {
        v.Text("name", &PpFeature::name, kAlways);
        v.Int("id", &PpFeature::id, kAlways);
        v.CountedList("parameters", &PpFeature::parameters, "parameter_count",
                      &PpFeature::parameterCount);
    }
};

template <>
struct Schema<Camera> {
    template <typename V>
    static void Describe(V& v) {
        v.template Special<NoteKinds>("note_kinds");
        v.Text("name", &Camera::name, kAlways | kRequired);
        v.template Special<Params>("params");
        v.CountedList("ports", &Camera::ports, "port_count", &Camera::portCount);
        // Without "post_processing" it is not available and has no features.
        v.Group("post_processing", [](auto& g) {
            g.Flag("available", &Camera::ppAvailable, 1);
            g.CountedList("features", &Camera::ppFeatures, "feature_count",
                          &Camera::ppFeatureCount);
        });
        v.Bool("keeps_writes", &Camera::keepsWrites);
    }
};

// The matchers of a rule, for failure and delay rules alike.
template <>
struct Schema<CallMatch> {
    template <typename V>
    static void Describe(V& v) {
        v.template Special<RuleEntry>("entry");
        v.template Special<RuleParam>("param");
        v.template Special<RuleAttribute>("attribute");
        v.template Special<RuleCamera>("camera");
        v.Int("port", &CallMatch::port);
        v.Int("speed", &CallMatch::speed);
        v.Int("gain", &CallMatch::gain);
        v.Int("pp_feature", &CallMatch::ppFeature);
        v.Int("pp_parameter", &CallMatch::ppParameter);
        // Any value tv_set_param can write: signed or unsigned 32-bit.
        v.Int("value", &CallMatch::value, kOmitDefault, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::uint32_t>::max());
        v.Int("index", &CallMatch::index);
        v.Int("call", &CallMatch::call, kOmitDefault, 1, std::numeric_limits<int>::max());
    }
};

template <>
struct Schema<FailureRule> {
    template <typename V>
    static void Describe(V& v) {
        Schema<CallMatch>::Describe(v);
        v.template Special<RuleResult>("result");
        v.Int("code", &FailureRule::code, kAlways);
        v.Text("message", &FailureRule::message, kAlways);
    }
};

template <>
struct Schema<DelayRule> {
    template <typename V>
    static void Describe(V& v) {
        Schema<CallMatch>::Describe(v);
        v.template Special<RuleDelay>("delay_ms");
    }
};

template <>
struct Schema<Scenario> {
    template <typename V>
    static void Describe(V& v) {
        v.template Special<NoteKinds>("note_kinds");
        v.Version("version", &Scenario::version, kAlways);
        // Two cameras may have one name: a library that cuts names to its buffer lists
        // them so, and opening that name opens the first of them.
        v.List("cameras", &Scenario::cameras, kAlways, 32767, "too many cameras");
        v.Int("camera_count", &Scenario::cameraCount);
        v.List("failures", &Scenario::failures, kAlways);
        v.List("delays", &Scenario::delays, kOmitDefault);
        v.Int("code_page", &Scenario::codePage);
    }
};

// The keys of the objects of the schema: of a struct and every object within it.
class KeyTree {
  public:
    using Objects = std::vector<std::pair<std::string, std::vector<std::string>>>;

    // The keys of the struct's own object.
    template <typename T>
    static const std::vector<std::string>& Of() {
        static const std::vector<std::string> keys = [] {
            Objects objects;
            Add<T>("", objects);
            return objects.front().second;
        }();
        return keys;
    }
    // The keys of a group's object.
    template <typename Describe>
    static const std::vector<std::string>& OfGroup(Describe describe) {
        static const std::vector<std::string> keys = [&] {
            Objects objects{{"", {}}};
            KeyTree tree("", objects);
            describe(tree);
            return objects.front().second;
        }();
        return keys;
    }

    template <typename T>
    static void Add(const std::string& place, Objects& objects) {
        objects.push_back({place, {}});
        KeyTree tree(place, objects);
        Schema<T>::Describe(tree);
    }

    // The keys of one value each: only their names.
    // NOLINTBEGIN(bugprone-macro-parentheses): kind is a member function's name
#define SIM_SCHEMA_KEY(kind)             \
    template <typename... A>             \
    void kind(const char* key, A&&...) { \
        Key(key);                        \
    }
    SIM_SCHEMA_KEY(Int)
    SIM_SCHEMA_KEY(Flag)
    SIM_SCHEMA_KEY(Bool)
    SIM_SCHEMA_KEY(Text)
    SIM_SCHEMA_KEY(Number)
    SIM_SCHEMA_KEY(Version)
    SIM_SCHEMA_KEY(Value)
    SIM_SCHEMA_KEY(Limit)
#undef SIM_SCHEMA_KEY
    // NOLINTEND(bugprone-macro-parentheses)
    template <typename T, typename E, typename... A>
    void List(const char* key, std::vector<E> T::*, A&&...) {
        Key(key);
        Add<E>(Place(key) + "[]", objects_);
    }
    template <typename T, typename E, typename C>
    void CountedList(const char* key, std::vector<E> T::*member, const char* countKey, C) {
        List(key, member);
        Key(countKey);
    }
    template <typename Describe>
    void Group(const char* key, Describe describe) {
        Key(key);
        objects_.push_back({Place(key), {}});
        KeyTree group(Place(key), objects_);
        describe(group);
    }
    template <typename Tag>
    void Special(const char* key) {
        Key(key);
        if constexpr (std::is_same_v<Tag, Params>) {
            Add<PlainParam>(Place(key) + ".*", objects_);
        }
    }

  private:
    KeyTree(std::string place, Objects& objects)
        : place_(std::move(place)), index_(objects.size() - 1), objects_(objects) {}

    void Key(const char* key) {
        objects_[index_].second.emplace_back(key);
    }
    std::string Place(const char* key) const {
        return place_.empty() ? std::string(key) : place_ + "." + key;
    }

    std::string place_;
    std::size_t index_;
    Objects& objects_;
};

// The keys of every object of the schema, by the object's place ("cameras[].ports[]",
// "cameras[].params.*" for a plain parameter's object form): for the schema's guide.
inline KeyTree::Objects ObjectKeys() {
    KeyTree::Objects objects;
    KeyTree::Add<Scenario>("", objects);
    return objects;
}

}  // namespace sim::schema
