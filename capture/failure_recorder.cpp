#include "capture/failure_recorder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "report/report_text.h"

namespace capture {

void MatchSelection(sim::CallMatch& rule, const std::optional<sim::Selection>& selections,
                    const std::vector<sim::Camera>& cameras) {
    if (selections && rule.cameraIndex && *rule.cameraIndex >= 0 &&
        static_cast<std::size_t>(*rule.cameraIndex) < cameras.size()) {
        // The library matches no selection matcher of a level the camera does not have
        // there.
        const sim::Selected selected =
            sim::SelectedIn(cameras[static_cast<std::size_t>(*rule.cameraIndex)], *selections);
        rule.port = selected.portIndex;
        rule.speed = selected.speedIndex;
        rule.gain = selected.gainIndex;
        rule.ppFeature = selected.featureIndex;
        rule.ppParameter = selected.parameterIndex;
    }
}

void FailureRecorder::Failed(TavixResult result, sim::FailureRule rule,
                             const std::optional<sim::Selection>& selections) {
    rule.result = result;
    rule.code = api_.tv_error_code();
    std::array<char, kTavixErrorMessageSize> message{};
    if (api_.tv_error_message(rule.code, message.data()) == kTavixSuccess) {
        rule.message = kx::TextUpToNul(message.data(), message.size());
    } else {
        // The site could not tell the message either: the replay must not.
        sim::FailureRule messageRule;
        messageRule.entry = "tv_error_message";
        failures_.push_back({std::move(messageRule), std::nullopt});
    }
    // An open or close that fails every time it is counted fails every time: one
    // rule without a count, which also reaches cameras listed under the same name.
    if (rule.call) {
        for (Recorded& known : failures_) {
            sim::FailureRule uncounted = known.rule;
            uncounted.call = rule.call;
            if (known.rule.call && uncounted == rule) {
                known.rule.call.reset();
                return;
            }
        }
    }
    failures_.push_back({std::move(rule), selections});
}

void FailureRecorder::DropCamera(int index) {
    std::erase_if(failures_,
                  [index](const Recorded& recorded) { return recorded.rule.cameraIndex == index; });
}

std::vector<sim::FailureRule> FailureRecorder::Rules(
    const std::vector<sim::Camera>& cameras) const {
    std::vector<sim::FailureRule> rules;
    for (const Recorded& recorded : failures_) {
        sim::FailureRule rule = recorded.rule;
        MatchSelection(rule, recorded.selections, cameras);
        if (std::none_of(rules.begin(), rules.end(),
                         [&rule](const sim::FailureRule& known) { return known == rule; })) {
            rules.push_back(std::move(rule));
        }
    }
    return rules;
}

}  // namespace capture
