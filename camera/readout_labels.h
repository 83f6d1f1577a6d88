// Labels that name a readout configuration in failure messages: P0, S1, P0-S1, P0-S1-G2.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

inline std::string PortLabel(std::uint32_t portIndex) {
    return "P" + std::to_string(portIndex);
}
inline std::string SpeedPart(std::int16_t speedIndex) {
    return "S" + std::to_string(speedIndex);
}
inline std::string SpeedLabel(const std::string& portLabel, std::int16_t speedIndex) {
    return portLabel + "-" + SpeedPart(speedIndex);
}
inline std::string GainLabel(const std::string& speedLabel, std::int16_t gainIndex) {
    return speedLabel + "-G" + std::to_string(gainIndex);
}

}  // namespace kx
