// An open camera of the simulated TAVIX library: its values as written since the open,
// what is selected on it, and the frames its selected port and speed deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "loader/tavix_contract.h"
#include "sim_errors.h"
#include "sim_scenario.h"

namespace sim {

struct CameraModel {
    // The scenario's camera, selected at port 0, speed 0, its default gain, feature 0
    // and parameter 0.
    explicit CameraModel(const Camera& camera);

    Camera live;  // the scenario's camera with the values written since the open
    std::size_t port = 0;
    std::int16_t speed = 0;
    std::int16_t gain = 0;
    std::int16_t ppFeature = 0;
    std::int16_t ppParam = 0;
};

// What the selections point at; null where nothing is selected.
struct Selection {
    const Port* port = nullptr;
    const Speed* speed = nullptr;
    const Gain* gain = nullptr;  // the listed gain of the selected index, if any
    PpFeature* feature = nullptr;
    PpParameter* parameter = nullptr;
};
Selection Selected(CameraModel& camera);

// The selected indices; none where nothing is selected.
struct SelectedIndices {
    std::optional<std::uint32_t> port;
    std::optional<std::int16_t> speed, gain, ppFeature, ppParameter;
};
SelectedIndices SelectedIndicesOf(const CameraModel& camera);

// The selections of a camera as its model keeps them; gain none: the selected speed's
// default gain, as selecting a port or a speed leaves it.
struct Selections {
    std::size_t port = 0;
    std::int16_t speed = 0;
    std::optional<std::int16_t> gain;
    std::int16_t ppFeature = 0;
    std::int16_t ppParameter = 0;
};
// What is selected on a camera holding these selections: the one answer the library
// gives and the capture's failure rules are matched by. None at a level the camera does
// not have there (no such port, speed, feature or parameter; post-processing not
// available).
SelectedIndices SelectedIndicesIn(const Camera& camera, const Selections& selections);

std::int16_t DefaultGain(const Speed& speed);
// Selects a listed port, its speed 0 and that speed's default gain.
void SelectPort(CameraModel& camera, std::size_t port);

// When the frames of an acquisition come: frame k (from 1) at start + firstFrameDelayMs
// + k / fps, until maxFrames have come; then none until the acquisition stops.
struct FrameSchedule {
    double fps = 0.0;  // 0: no frames
    std::optional<std::uint32_t> maxFrames;
    std::uint32_t firstFrameDelayMs = 0;
};

// What a set-up of a continuous acquisition of one region gives on the selected port
// and speed.
struct FrameSetUp {
    std::uint32_t frameSize = 0;
    FrameSchedule schedule;
};
// Checks the region against the sensor; a refusal when it is not one region inside it.
std::optional<Refusal> SetUpFrames(CameraModel& camera, std::uint16_t regionCount,
                                   const SensorRegion& region, FrameSetUp& setUp);

}  // namespace sim
