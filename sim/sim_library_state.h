// What the simulated TAVIX library keeps between calls: whether it is initialised, the
// scenario and its failure rules, every camera's open state and acquisition, and the
// last error. All of it is guarded by the one mutex; calls hold it from start to end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loader/tavix_contract.h"
#include "sim_acquisition.h"
#include "sim_camera.h"
#include "sim_errors.h"
#include "sim_rules.h"
#include "sim_scenario.h"

namespace sim {

struct CameraState {
    std::optional<CameraModel> model;  // while the camera is open
    // A closed camera that keeps its writes: its values and selections at the close, which
    // the next open starts from.
    std::optional<CameraModel> kept;
    TavixFrameCallback callback = nullptr;
    void* callbackContext = nullptr;
    std::optional<FrameSetUp> setUp;  // of the last tv_exp_setup_cont
    std::unique_ptr<Acquisition> acquisition;
    std::uint64_t callbacks = 0;  // frame callbacks of the acquisitions since the open
};

struct Library {
    std::mutex mutex;
    bool initialized = false;
    Scenario scenario;
    std::string origin;  // the scenario file, or "built-in"
    FailureRules rules;
    DelayRules delays;
    std::vector<CameraState> cameras;  // one per camera of the scenario
    std::int16_t lastCode = kNoError;
    std::string lastMessage = "no error";
};

// The one library of the process.
Library& Lib();

// Reads the scenario TAVIX_SIM_SCENARIO names, or the built-in one, and takes its
// failure rules. Throws ScenarioError, and then leaves no failure rules.
void LoadScenario(Library& lib);

// Stops a running acquisition; returns how many frames it delivered and how punctually.
DeliveryStats StopAcquisition(CameraState& camera);
// Opens a camera: from what it kept at its last close, or else from the scenario's camera.
void OpenCamera(CameraState& camera, const Camera& scenarioCamera);
// Stops the acquisition and forgets the camera's open state (not its callback count);
// a camera that keeps its writes keeps its values and selections for the next open.
void CloseCamera(CameraState& camera);

// When TAVIX_SIM_STATE is set (and not "0"), writes every camera's state into the call
// log, one "STATE" line a camera (format in sim/README.md); when is "init" or "uninit".
void LogCameraStates(const Library& lib, const char* when);

}  // namespace sim
