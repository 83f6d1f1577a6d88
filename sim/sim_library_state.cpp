#include "sim_library_state.h"

#include "sim_call_log.h"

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
    lib.rules.Reset({});
    lib.origin = path.empty() ? "built-in" : path;
    lib.scenario = path.empty() ? BuiltInScenario() : ReadScenarioFile(path);
    lib.rules.Reset(lib.scenario.failures);
}

DeliveryStats StopAcquisition(CameraState& camera) {
    DeliveryStats delivery;
    if (camera.acquisition) {
        camera.acquisition->Stop();
        delivery = camera.acquisition->Delivery();
        camera.callbacks += camera.acquisition->Callbacks();
        camera.acquisition.reset();
    }
    return delivery;
}

void CloseCamera(CameraState& camera) {
    StopAcquisition(camera);
    camera.model.reset();
    camera.callback = nullptr;
    camera.callbackContext = nullptr;
    camera.setUp.reset();
}

}  // namespace sim
