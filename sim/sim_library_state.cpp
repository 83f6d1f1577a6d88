#include "sim_library_state.h"

#include <string>
#include <utility>

#include "sim_call_log.h"
#include "sim_text.h"

namespace sim {

Library& Lib() {
    // Never destroyed: a library unloaded while a thread still runs must not run
    // destructors of running threads.
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): never destroyed, as said above
    static Library* library = new Library;
    return *library;
}

void LoadScenario(Library& lib) {
    const std::string path = EnvironmentText("TAVIX_SIM_SCENARIO");
    // Both rule sets are emptied before the file is read, so no former rule stays in force if the
    // reading throws. By then origin already names the new file, while scenario still holds the
    // old content.
    lib.rules.Reset({});
    lib.delays.Reset({});
    lib.origin = path.empty() ? "built-in" : path;
    lib.scenario = path.empty() ? BuiltInScenario() : ReadScenarioFile(path);
    lib.rules.Reset(lib.scenario.failures);
    lib.delays.Reset(lib.scenario.delays);
}

DeliveryStats StopAcquisition(CameraState& camera) {
    DeliveryStats delivery;
    if (camera.acquisition) {
        camera.acquisition->Stop();
        // The figures are taken after the stop and before reset destroys the object that holds
        // them.
        delivery = camera.acquisition->Delivery();
        camera.callbacks += camera.acquisition->Callbacks();
        camera.acquisition.reset();
    }
    return delivery;
}

void OpenCamera(CameraState& camera, const Camera& scenarioCamera) {
    // Moved out first, because the next line overwrites the whole state, the callback count
    // included.
    std::optional<CameraModel> kept = std::move(camera.kept);
    camera = CameraState();
    if (kept) {
        camera.model = std::move(kept);
    } else {
        camera.model.emplace(scenarioCamera);
    }
}

void CloseCamera(CameraState& camera) {
    StopAcquisition(camera);
    if (camera.model && camera.model->live.keepsWrites) {
        // Moving from an optional leaves it engaged, so the reset below is what marks the camera
        // closed. A camera that is not open skips this and retains what it kept earlier.
        camera.kept = std::move(camera.model);
    }
    camera.model.reset();
    camera.callback = nullptr;
    camera.callbackContext = nullptr;
    camera.setUp.reset();
}

namespace {

std::string StateLine(const CameraModel& camera, std::size_t index, const char* when) {
    const Camera& c = camera.live;
    std::string line = std::string("STATE at=") + when + " camera=" + std::to_string(index) +
                       " name=" + Quoted(c.name) +
                       " port=" + std::to_string(camera.selection.port) +
                       " speed=" + std::to_string(camera.selection.speed) +
                       " gain=" + std::to_string(SelectedOf(camera).gainIndex.value_or(0)) +
                       " pp_feature=" + std::to_string(camera.selection.ppFeature) +
                       " pp_parameter=" + std::to_string(camera.selection.ppParameter);
    for (const auto& [id, param] : c.params) {
        line += " " + Hex32(id) + "=";
        if (param.hasText) {
            line += Quoted(param.text);
        } else if (param.current) {
            line += std::to_string(*param.current);
        } else {
            line += "-";
        }
    }
    for (std::size_t f = 0; f < c.ppFeatures.size(); ++f) {
        const std::vector<PpParameter>& parameters = c.ppFeatures[f].parameters;
        for (std::size_t p = 0; p < parameters.size(); ++p) {
            line += " pp" + std::to_string(f) + "." + std::to_string(p) + "=" +
                    std::to_string(parameters[p].current);
        }
    }
    return line;
}

}  // namespace

void LogCameraStates(const Library& lib, const char* when) {
    const std::string wanted = EnvironmentText("TAVIX_SIM_STATE");
    if (wanted.empty() || wanted == "0") {
        return;
    }
    // Bounded by both lists, since the last branch indexes the scenario's cameras with the same i.
    for (std::size_t i = 0; i < lib.cameras.size() && i < lib.scenario.cameras.size(); ++i) {
        const CameraState& cam = lib.cameras[i];
        if (cam.model) {
            AppendLogLine(StateLine(*cam.model, i, when));
        } else if (cam.kept) {
            AppendLogLine(StateLine(*cam.kept, i, when));
        } else {
            AppendLogLine(StateLine(CameraModel(lib.scenario.cameras[i]), i, when));
        }
    }
}

}  // namespace sim
