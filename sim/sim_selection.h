// What is selected on a camera and what that selects: the one selection of the
// simulated library's camera model and of the capture, with the cascade of its levels
// (a port selects speed 0 and its default gain, a speed its default gain, a feature
// parameter 0). No Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sim_scenario.h"

namespace sim {

// The levels of a selection, from the top; each is written by its own parameter
// (ParamReadoutPort, ParamSpeedIndex, ParamGainIndex, ParamPpIndex, ParamPpParamIndex).
enum Level { kPort, kSpeed, kGain, kFeature, kParameter, kLevels };

// A selection as it is held: an opened camera holds all zeros, with the default gain.
struct Selection {
    std::size_t port = 0;  // the listed port's index, not its value
    std::int16_t speed = 0;
    std::optional<std::int16_t> gain;  // none: the selected speed's default gain
    std::int16_t ppFeature = 0;
    std::int16_t ppParameter = 0;

    bool operator==(const Selection&) const = default;
};

// Selects index at level, and what the levels below start at: a port selects speed 0
// and that speed's default gain, a speed its default gain, a feature its parameter 0.
void Select(Selection& selection, Level level, std::int64_t index);

// What a selection selects on a camera: null or none at a level the camera does not
// have there (no such port, speed, feature or parameter; post-processing not
// available). The one answer the library gives and failure rules are matched by.
struct Selected {
    const Port* port = nullptr;
    const Speed* speed = nullptr;
    const Gain* gain = nullptr;  // the listed gain of the selected index, if any
    const PpFeature* feature = nullptr;
    const PpParameter* parameter = nullptr;
    std::optional<std::uint32_t> portIndex;
    std::optional<std::int16_t> speedIndex, gainIndex, featureIndex, parameterIndex;
};
Selected SelectedIn(const Camera& camera, const Selection& selection);

std::int16_t DefaultGain(const Speed& speed);

}  // namespace sim
