// The behaviour of the simulated TAVIX library: what a scenario file describes, and
// the parser that reads it (strictly: unknown keys, wrong types and out-of-range
// numbers are errors naming the key path).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// How a parameter's value is read and written.
enum class ValueKind { Text, U16, I16, U32, I32 };

// A parameter whose value does not depend on the port, speed, gain or
// post-processing selection.
struct PlainParam {
    bool available = true;
    std::optional<std::int64_t> current;
    std::string text;  // the value of a text parameter
    bool hasText = false;
    std::optional<std::int64_t> min, max, defaultValue, increment, count;
    bool live = false;
};

struct Gain {
    std::int16_t index = 0;
    std::optional<std::string> name;
    std::int16_t bitDepth = 16;
};

struct Speed {
    std::optional<std::string> name;
    std::optional<std::uint16_t> pixelTime;
    std::int16_t gainMin = 1, gainMax = 1, gainIncrement = 1;
    std::optional<std::int16_t> gainDefault;
    std::vector<Gain> gains;
    std::int16_t bitDepth = 16;  // for gains that are not listed
    double fps = 20.0;
    std::optional<std::uint32_t> frameSize;
};

struct Port {
    std::int32_t value = 0;
    std::string name;
    bool roiAvailable = false;
    std::uint16_t roiMax = 1;
    std::vector<Speed> speeds;
};

struct PpParameter {
    std::string name;
    std::int32_t id = 0;
    std::uint32_t min = 0, max = 0, defaultValue = 0, current = 0;
};

struct PpFeature {
    std::string name;
    std::int32_t id = 0;
    std::vector<PpParameter> parameters;
};

struct Camera {
    std::string name;
    std::map<std::uint32_t, PlainParam> params;  // by parameter id
    std::vector<Port> ports;
    bool ppAvailable = false;
    std::vector<PpFeature> ppFeatures;
};

// Makes a matching call fail.
struct FailureRule {
    std::string entry;
    std::optional<std::uint32_t> param;
    std::optional<std::int16_t> attribute;
    std::optional<int> cameraIndex;
    std::optional<std::string> cameraName;
    std::optional<unsigned> call;  // the n-th matching call (1-based); none: every one
    std::int16_t code = -1;
    std::string message;
};

struct Scenario {
    std::uint16_t version = 0x0321;
    std::vector<Camera> cameras;
    std::vector<FailureRule> failures;
};

// A scenario that cannot be used; the text names the file, the key path and the problem.
class ScenarioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the parameter table says about an id: its name, how its value is held and,
// for texts, the buffer size the caller passes (0: the driver info, sized by its length).
struct ParamInfo {
    std::uint32_t id;
    const char* name;
    ValueKind kind;
    unsigned textSize;
    bool writable;
    bool plain;  // kept in Camera::params rather than derived from the selections
};
const ParamInfo* FindParam(std::uint32_t id);
const ParamInfo* FindParam(const std::string& name);

// Parses scenario text; origin names the file in error texts. Throws ScenarioError.
Scenario ParseScenario(const std::string& text, const std::string& origin);
// The scenario used when no file is named.
Scenario BuiltInScenario();
// The JSON text of the built-in scenario.
const char* BuiltInScenarioText();

}  // namespace sim
