// The injected failures and delays of a scenario: which calls a rule matches, and the
// count of matching calls that decides which of them fails or waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim_camera.h"
#include "sim_scenario.h"

namespace sim {

// What the rules see of one call.
struct CallFacts {
    std::string entry;
    int cameraIndex = -1;                 // the scenario's camera the call is about, if any
    const CameraModel* camera = nullptr;  // the open camera of a call with a handle
    std::optional<std::uint32_t> param;
    std::optional<std::int16_t> attribute;
    std::optional<std::int64_t> value;   // what tv_set_param writes
    std::optional<std::uint32_t> index;  // the enumeration item index
};

// Whether a rule matches a call: every matcher it gives must match, and a call that
// lacks what a matcher asks for does not match it.
bool Matches(const CallMatch& rule, const CallFacts& call, const std::vector<Camera>& cameras);

// The rules of one kind of a scenario and the number of calls each has matched so far.
template <typename Rule>
class CountedRules {
  public:
    // Takes another set of rules; every count starts again at 0.
    void Reset(const std::vector<Rule>& rules);
    // Counts the call against every rule it matches; returns the first rule whose
    // count hits, or null.
    const Rule* Count(const CallFacts& call, const std::vector<Camera>& cameras);

  private:
    std::vector<Rule> rules_;
    std::vector<unsigned> counts_;
};

using FailureRules = CountedRules<FailureRule>;
using DelayRules = CountedRules<DelayRule>;

}  // namespace sim
