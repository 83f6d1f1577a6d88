// How the camera report writes the texts and numbers that it does not print verbatim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// The text with two blanks inserted after every line feed, so that the lines of a
// multi-line text stand indented under the first one (which the caller indents). A
// text that ends with a line feed ends with a line of two blanks.
std::string IndentContinuationLines(const std::string& text);

// The heading of a camera's block, in the camera report and in the frame-rate test:
// "Camera <index> ('<name>'):" and the line of 30 hyphens under it.
void PrintCameraHeading(std::int16_t index, const std::string& name);

// The readout frequency of a pixel time in nanoseconds, 1000 / ns MHz (0 for a pixel
// time of 0), as a default-formatted output stream writes a double: 10 gives "100",
// 30 gives "33.3333", 0 gives "0".
std::string MegahertzText(std::uint16_t pixelTimeNs);

// How a speed is described in the port table and the frame-rate lines: its name in
// single quotes when it has one, otherwise its readout frequency and " MHz".
std::string SpeedDescription(const std::optional<std::string>& name, std::uint16_t pixelTimeNs);

// The gain index after current, one increment on, while that stays within the signed
// 16-bit range and is greater than current; none when the walk must end there (an
// increment of 0 or less, or a step past 32767).
std::optional<std::int16_t> NextGainIndex(std::int16_t current, std::int16_t increment);

}  // namespace kx
