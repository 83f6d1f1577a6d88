// What the capture's recorder keeps of each call the report makes, in the terms of the
// simulated library's model, and the scenario built from a run of them: every value
// read placed where the model reads it, every failure a failure rule counted as the
// library met it, every slow call a delay rule, every stream at the rate its end-of-frame
// callbacks came. No Windows header.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"
#include "sim/sim_scenario.h"
#include "sim/sim_selection.h"

namespace capture {

struct RecordedCall {
    std::string entry;
    std::optional<int> camera;  // the scenario's camera the call is about
    std::optional<std::int16_t> handle;
    std::optional<std::uint32_t> param;
    std::optional<std::int16_t> attribute;
    std::optional<std::int64_t> value;   // what tv_set_param writes
    std::optional<std::uint32_t> index;  // an enumeration item's index
    std::optional<std::string> name;     // the camera tv_cam_open opens
    std::optional<std::int16_t> code;    // the error tv_error_message is asked about
    bool returned = false;               // false: the call in progress, or held
    std::int64_t result = 0;             // tv_error_code: the code
    // What a call that returned 1 gave back: a number (a value, version, count, length,
    // handle, frame size, item value) and a text (a name, a value's text, a message).
    std::optional<std::int64_t> number;
    std::optional<std::string> text;
    std::chrono::steady_clock::duration took{};
    // tv_exp_start_cont: each end-of-frame callback of the acquisition, in seconds from
    // the call's return, up to its abort, and when that came.
    std::vector<double> frames;
    std::optional<double> stoppedAfter;

    bool Succeeded() const { return returned && result == 1; }
};

// A line of the capture's own about a camera (or the whole site): what it withheld,
// could not put back, or changed in its walk to stay safe.
struct CaptureNote {
    std::optional<int> camera;
    std::string text;
};

// A value the put-back layer read before the report changed it: not a call of the
// report's, but what the camera held, so that a capture of the replay reads it too.
struct ValueAtOpen {
    int camera = 0;
    std::uint32_t param = 0;
    std::int64_t value = 0;
};

struct BuildOptions {
    // The report's longest wait for a frame: a stream whose last frame came that long
    // before its abort had stopped; a first frame is never moved past it.
    std::chrono::milliseconds frameWait{10000};
    // Calls that took this long or longer are slowed as much in the replay.
    std::chrono::milliseconds slowCall{500};
    // Whether the streams were timed (a capture with --no-frames claims no rate).
    bool frames = true;
};

// The scenario of the calls in their order; the last may be one that has not returned,
// which the scenario then holds for ever.
sim::Scenario BuildScenario(const std::vector<RecordedCall>& calls,
                            const std::vector<CaptureNote>& notes,
                            const std::vector<ValueAtOpen>& values, const BuildOptions& options);

// The parameter that writes a level of the selection, and the level a parameter writes.
inline constexpr ParamId kSelectionParams[sim::kLevels] = {
    ParamReadoutPort, ParamSpeedIndex, ParamGainIndex, ParamPpIndex, ParamPpParamIndex};
inline std::optional<sim::Level> SelectionLevel(std::uint32_t id) {
    for (int level = 0; level < sim::kLevels; ++level) {
        if (kSelectionParams[level] == id) {
            return static_cast<sim::Level>(level);
        }
    }
    return std::nullopt;
}

// The width a parameter's attribute is read in: flags 16-bit, counts 32-bit, every other
// value the contract's type of the parameter; none for an id the contract lacks.
inline std::optional<ParamType> ValueType(std::uint32_t id, std::int16_t attribute) {
    const ParamSpec* spec = FindParamSpec(id);
    if (spec == nullptr) {
        return std::nullopt;
    }
    if (attribute == AttrAvailable || attribute == AttrLive) {
        return ParamType::U16;
    }
    return attribute == AttrCount ? ParamType::U32 : spec->type;
}

// Adds a note to a comment (a camera's or the scenario's): one note a line, in the
// comment's UTF-8, each note once.
void AddNote(std::string& comment, const std::string& note);

}  // namespace capture
