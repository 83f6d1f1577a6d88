/*
 * Turns camera values into report text and steps the gain index; only PrintCameraHeading prints,
 * the others return their result.
 */
#include "camera/camera_text.h"

#include <limits>

#include "report/report_lines.h"
#include "report/report_text.h"

namespace kx {

std::string IndentContinuationLines(const std::string& text) {
    std::string indented;
    indented.reserve(text.size());
    for (const char c : text) {
        indented += c;
        if (c == '\n') {
            indented += "  ";
        }
    }
    return indented;
}

void PrintCameraHeading(std::int16_t index, const std::string& name) {
    PrintLine(report_lines::CameraLabel(static_cast<std::size_t>(index), name) + ":");
    PrintLine(kDashLine);
}

std::string MegahertzText(std::uint16_t pixelTimeNs) {
    return DefaultFormat(pixelTimeNs == 0 ? 0.0 : 1000.0 / pixelTimeNs);
}

std::string SpeedDescription(const std::optional<std::string>& name, std::uint16_t pixelTimeNs) {
    // Tests for presence, not content: an empty name still prints as ''.
    if (name) {
        return "'" + *name + "'";
    }
    return MegahertzText(pixelTimeNs) + " MHz";
}

std::optional<std::int16_t> NextGainIndex(std::int16_t current, std::int16_t increment) {
    // Added as int, so 32767 + 1 gives 32768 and fails the range check instead of wrapping. An
    // increment of 0 leaves next equal to current, which would repeat the same index forever.
    const int next = int{current} + int{increment};
    if (next <= current || next > std::numeric_limits<std::int16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(next);
}

}  // namespace kx
