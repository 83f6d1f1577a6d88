// An open camera of the simulated TAVIX library: its values as written since the open,
// what is selected on it, and the frames its selected port and speed deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "loader/tavix_contract.h"
#include "sim_errors.h"
#include "sim_scenario.h"
#include "sim_selection.h"

namespace sim {

struct CameraModel {
    // The scenario's camera, selected at port 0, speed 0, its default gain, feature 0
    // and parameter 0.
    explicit CameraModel(const Camera& camera) : live(camera) {}

    Camera live;  // the scenario's camera with the values written since the open
    Selection selection;
};

// What the camera's selection selects.
inline Selected SelectedOf(const CameraModel& camera) {
    return SelectedIn(camera.live, camera.selection);
}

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
