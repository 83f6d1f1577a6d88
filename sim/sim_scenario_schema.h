// The scenario schema, written once: every key of every object with its member, its
// kind and range, and whether it is written when it holds its default. The reader
// (sim_scenario.cpp) and the writer (sim_scenario_writer.cpp) both walk these
// descriptions, in the order the writer writes the keys; a new key is one line here.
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

// The keys of a plain parameter's object form ("ParamClearMode": {"value": 1, ...}).
inline constexpr const char* kPlainParamKeys[] = {"available", "value",     "min",   "max",
                                                  "default",   "increment", "count", "live"};

template <typename T>
struct Schema;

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

// The keys of every object of the schema, by the object's place ("cameras[].ports[]",
// "cameras[].params.*" for a plain parameter's object form): for the schema's guide.
std::vector<std::pair<std::string, std::vector<std::string>>> ObjectKeys();

}  // namespace sim::schema
