// The behaviour of the simulated TAVIX library: what a scenario file describes, and
// the parser that reads it (strictly: unknown keys, wrong types and out-of-range
// numbers are errors naming the key path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A parameter whose value does not depend on the port, speed, gain or
// post-processing selection.
struct PlainParam {
    std::uint16_t available = 1;  // what AttrAvailable reads; non-zero: available
    std::optional<std::int64_t> current;
    std::string text;  // the value of a text parameter
    bool hasText = false;
    std::optional<std::int64_t> min, max, defaultValue, increment, count;
    std::uint16_t live = 0;  // what AttrLive reads while the parameter is available

    bool operator==(const PlainParam&) const = default;
};

struct Gain {
    std::int16_t index = 0;
    std::optional<std::string> name;
    std::optional<std::int16_t> bitDepth;  // none: the speed's

    bool operator==(const Gain&) const = default;
};

struct Speed {
    std::optional<std::string> name;
    std::optional<std::uint16_t> pixelTime;
    std::int16_t gainMin = 1, gainMax = 1, gainIncrement = 1;
    std::optional<std::int16_t> gainDefault;
    std::vector<Gain> gains;
    std::int16_t bitDepth = 16;  // for gains without a bit depth of their own
    double fps = 20.0;
    std::optional<std::uint32_t> frameSize;
    std::optional<std::uint32_t> maxFrames;  // none: frames until the abort
    std::uint32_t firstFrameDelayMs = 0;

    bool operator==(const Speed&) const = default;
};

struct Port {
    std::int32_t value = 0;
    std::string name;
    std::optional<std::uint32_t> nameLength;  // what tv_enum_str_length reports; none: name + 1
    std::uint16_t roiAvailable = 0;
    std::uint16_t roiMax = 1;
    std::vector<Speed> speeds;
    std::optional<std::uint32_t> speedCount;  // what AttrCount reports; none: the listed speeds

    bool operator==(const Port&) const = default;
};

struct PpParameter {
    std::string name;
    std::int32_t id = 0;
    std::uint32_t min = 0, max = 0, defaultValue = 0, current = 0;

    bool operator==(const PpParameter&) const = default;
};

struct PpFeature {
    std::string name;
    std::int32_t id = 0;
    std::vector<PpParameter> parameters;
    std::optional<std::uint32_t> parameterCount;  // none: the listed parameters

    bool operator==(const PpFeature&) const = default;
};

struct Camera {
    std::string name;
    std::map<std::uint32_t, PlainParam> params;  // by parameter id
    std::vector<Port> ports;
    std::optional<std::uint32_t> portCount;  // what AttrCount reports; none: the listed ports
    std::uint16_t ppAvailable = 0;
    std::vector<PpFeature> ppFeatures;
    std::optional<std::uint32_t> ppFeatureCount;  // none: the listed features
    // Keeps written values and selections across a close and a reopen, until the
    // library is uninitialised; otherwise an open starts from the values above.
    bool keepsWrites = false;
    // The object's "comment" (UTF-8): what a capture noted about the camera, one note a
    // line. The library ignores it.
    std::string comment;

    bool operator==(const Camera&) const = default;
};

// Which calls a rule reaches: every matcher it gives must match. Failure rules and
// delay rules share them.
struct CallMatch {
    std::string entry;
    std::optional<std::uint32_t> param;
    std::optional<std::int16_t> attribute;
    std::optional<int> cameraIndex;
    std::optional<std::string> cameraName;
    // Matched against the selection of the call's camera (calls with a handle only).
    std::optional<std::uint32_t> port;  // the selected port's index, not its value
    std::optional<std::int16_t> speed, gain, ppFeature, ppParameter;
    std::optional<std::int64_t> value;   // the value tv_set_param writes
    std::optional<std::uint32_t> index;  // the enumeration item index
    std::optional<unsigned> call;        // the n-th matching call (1-based); none: every one

    bool operator==(const CallMatch&) const = default;
};

// Makes a matching call fail.
struct FailureRule : CallMatch {
    std::uint16_t result = 0;  // what the failing call returns; never 1
    std::int16_t code = -1;
    std::string message = "injected failure";

    bool operator==(const FailureRule&) const = default;
};

// Makes a matching call wait before it does anything else; it then goes on as usual
// (a failure rule may still fail it).
struct DelayRule : CallMatch {
    std::optional<std::uint32_t> delayMs;  // none: for ever, the call never returns

    bool operator==(const DelayRule&) const = default;
};

struct Scenario {
    std::uint16_t version = 0x0321;
    std::vector<Camera> cameras;
    std::optional<std::int16_t> cameraCount;  // what tv_cam_get_total reports; none: the listed
    std::vector<FailureRule> failures;
    std::vector<DelayRule> delays;
    // The top level's "comment" (UTF-8): what a capture noted about the whole site, one
    // note a line. The library ignores it.
    std::string comment;
    // "code_page": the ANSI code page of the site's machine (932 in Japan, 1252 in western
    // Europe), which its texts and its report are in; the capture records it, the replay
    // reads the reports in it. None: not recorded. The library ignores it.
    std::optional<std::uint16_t> codePage;

    bool operator==(const Scenario&) const = default;
};

// A scenario that cannot be used; the text names the file, the key path and the problem.
class ScenarioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The largest scenario read, in bytes: 1 MiB. A capture of a camera with 16 kB of driver
// info takes 36 kB, so this holds a workstation of many such cameras; anything larger
// is refused before it is parsed, which keeps the reader's memory bounded (a few tens of
// megabytes at most, whatever the file holds).
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{1024} * 1024;
// The deepest nesting of arrays and objects read; the schema itself needs 10.
inline constexpr std::size_t kMaxScenarioDepth = 64;

// Parses scenario text; origin names the file in error texts. Throws ScenarioError.
Scenario ParseScenario(const std::string& text, const std::string& origin);
// Reads and parses a scenario file (its path in UTF-8), refusing one larger than
// kMaxScenarioBytes before reading it. Throws ScenarioError.
Scenario ReadScenarioFile(const std::string& path);
// The scenario used when no file is named.
Scenario BuiltInScenario();
// The JSON text of the built-in scenario.
const char* BuiltInScenarioText();

}  // namespace sim
