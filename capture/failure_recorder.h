// The failures a capture meets: each failed call with the library's code and message,
// read right after the call, and the selection of a call with a handle; they become
// the scenario's failure rules once the cameras are captured.
#pragma once

#include <optional>
#include <vector>

#include "loader/tavix_binding.h"
#include "sim/sim_camera.h"
#include "sim/sim_scenario.h"

namespace capture {

// Gives a rule the selection matchers of what the captured camera has selected under
// these selections (sim::SelectedIndicesIn: as the replay's library will match them);
// none at a level the camera does not have there.
void MatchSelection(sim::CallMatch& rule, const std::optional<sim::Selection>& selections,
                    const std::vector<sim::Camera>& cameras);

class FailureRecorder {
  public:
    explicit FailureRecorder(const TavixApi& api) : api_(api) {}

    // A failed call: the rule gets the result, the library's code and message. A
    // message that cannot be read becomes a failure of tv_error_message too. Selections:
    // what the camera had selected at the call, in the replay's terms.
    void Failed(TavixResult result, sim::FailureRule rule,
                const std::optional<sim::Selection>& selections = std::nullopt);

    // Forgets the failures of one camera, whose record is not kept.
    void DropCamera(int index);

    // The rules, each once, in the order they were met, with the selection matchers of
    // what the captured camera has selected at each (sim::SelectedIndicesIn: as the
    // replay's library will match them).
    std::vector<sim::FailureRule> Rules(const std::vector<sim::Camera>& cameras) const;

  private:
    struct Recorded {
        sim::FailureRule rule;
        std::optional<sim::Selection> selections;
    };
    const TavixApi& api_;
    std::vector<Recorded> failures_;
};

}  // namespace capture
