/*
 * Picks the injected failure or delay that applies to a call. Count tests the call against the
 * rules in order through Matches, raises the count of those that match and returns the first whose
 * turn it is. Counts and rules are parallel vectors, which Reset replaces together.
 */
#include "sim_rules.h"

namespace sim {

namespace {

// No matcher matches anything; a matcher matches only a call that has that value.
template <typename T, typename U>
bool Same(const std::optional<T>& wanted, const std::optional<U>& actual) {
    return !wanted ||
           (actual && static_cast<std::int64_t>(*wanted) == static_cast<std::int64_t>(*actual));
}

}  // namespace

bool Matches(const CallMatch& rule, const CallFacts& call, const std::vector<Camera>& cameras) {
    if (rule.entry != call.entry || !Same(rule.param, call.param) ||
        !Same(rule.attribute, call.attribute) || !Same(rule.value, call.value) ||
        !Same(rule.index, call.index)) {
        return false;
    }
    const bool knownCamera =
        call.cameraIndex >= 0 && call.cameraIndex < static_cast<int>(cameras.size());
    if (rule.cameraIndex && (!knownCamera || *rule.cameraIndex != call.cameraIndex)) {
        return false;
    }
    // knownCamera is tested first because it keeps the index inside cameras.
    if (rule.cameraName && (!knownCamera || cameras[call.cameraIndex].name != *rule.cameraName)) {
        return false;
    }
    if (rule.port || rule.speed || rule.gain || rule.ppFeature || rule.ppParameter) {
        if (call.camera == nullptr) {
            return false;
        }
        const Selected now = SelectedOf(*call.camera);
        return Same(rule.port, now.portIndex) && Same(rule.speed, now.speedIndex) &&
               Same(rule.gain, now.gainIndex) && Same(rule.ppFeature, now.featureIndex) &&
               Same(rule.ppParameter, now.parameterIndex);
    }
    return true;
}

template <typename Rule>
void CountedRules<Rule>::Reset(const std::vector<Rule>& rules) {
    rules_ = rules;
    counts_.assign(rules_.size(), 0);
}

template <typename Rule>
const Rule* CountedRules<Rule>::Count(const CallFacts& call, const std::vector<Camera>& cameras) {
    const Rule* hit = nullptr;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        if (!Matches(rules_[i], call, cameras)) {
            continue;
        }
        // Counting goes on after a hit. With two matching rules that both give call 2, the second
        // call returns the first rule and takes the other rule's count to 2 as well, so that one's
        // turn passes unused.
        const unsigned count = ++counts_[i];
        if (hit == nullptr && (!rules_[i].call || *rules_[i].call == count)) {
            // Points into rules_, so it holds until the next Reset.
            hit = &rules_[i];
        }
    }
    return hit;
}

template class CountedRules<FailureRule>;
template class CountedRules<DelayRule>;

}  // namespace sim
