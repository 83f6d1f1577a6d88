/*
 * Keeps a camera's selection as bare indices and looks them up in the scenario's lists only when
 * asked. Select checks no range; SelectedIn turns an index with nothing behind it into null. Port,
 * speed and gain form one chain, feature and parameter another, and selecting in one leaves the
 * other alone.
 */
#include "sim_selection.h"

namespace sim {

void Select(Selection& selection, Level level, std::int64_t index) {
    // Keeps the low 16 bits, so 65536 selects 0; only the port takes the full index.
    const auto narrow = static_cast<std::int16_t>(index);
    switch (level) {
        case kPort:
            selection.port = static_cast<std::size_t>(index);
            selection.speed = 0;
            selection.gain.reset();
            break;
        case kSpeed:
            selection.speed = narrow;
            selection.gain.reset();
            break;
        case kGain:
            selection.gain = narrow;
            break;
        case kFeature:
            selection.ppFeature = narrow;
            selection.ppParameter = 0;
            break;
        default:
            selection.ppParameter = narrow;
            break;
    }
}

namespace {

// The item at index, or null when the list has none there.
template <typename T>
const T* At(const std::vector<T>& list, std::int64_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size()
               ? &list[static_cast<std::size_t>(index)]
               : nullptr;
}

}  // namespace

Selected SelectedIn(const Camera& camera, const Selection& selection) {
    Selected s;
    // A port selected as -1 casts back to -1 here and finds nothing.
    if ((s.port = At(camera.ports, static_cast<std::int64_t>(selection.port)))) {
        s.portIndex = static_cast<std::uint32_t>(selection.port);
        if ((s.speed = At(s.port->speeds, selection.speed))) {
            s.speedIndex = selection.speed;
            s.gainIndex = selection.gain.value_or(DefaultGain(*s.speed));
            for (const Gain& gain : s.speed->gains) {
                // Matches the gain's own index, not its list position; the last duplicate wins,
                // and gainIndex stays set without a match.
                s.gain = gain.index == *s.gainIndex ? &gain : s.gain;
            }
        }
    }
    if (camera.ppAvailable != 0 && (s.feature = At(camera.ppFeatures, selection.ppFeature))) {
        s.featureIndex = selection.ppFeature;
        if ((s.parameter = At(s.feature->parameters, selection.ppParameter))) {
            s.parameterIndex = selection.ppParameter;
        }
    }
    return s;
}

std::int16_t DefaultGain(const Speed& speed) {
    return speed.gainDefault.value_or(speed.gainMin);
}

}  // namespace sim
