/*
 * Turns memory figures into a buffer size, and frame counts into a rate, and words the lines that
 * report them. An empty optional carries "not possible" from the arithmetic to the text, which
 * then prints the shortage line or N/A.
 */
#include "framerate/frame_rate_text.h"

#include <algorithm>
#include <sstream>

#include "report/memory_reserve.h"
#include "report/report_text.h"

namespace kx {

namespace {

constexpr std::uint64_t kMinFrameBufferMiB = 1024;
// Rounding down to the step makes 1792 MiB the largest size in effect.
constexpr std::uint64_t kMaxFrameBufferMiB = 2047;
constexpr std::uint64_t kFrameBufferStepMiB = 256;

}  // namespace

std::optional<std::uint64_t> FrameBufferMiB(std::uint64_t totalMiB, std::uint64_t availableMiB) {
    const std::uint64_t reserve = MemoryReserveMiB(totalMiB);
    // The comparison keeps the unsigned subtraction from wrapping when the reserve exceeds what is
    // available.
    const std::uint64_t free = availableMiB > reserve ? availableMiB - reserve : 0;
    // With 1500 MiB free, 1500 / 256 is 5 steps, so 1280 MiB; with 1023 it is 3 steps, 768 MiB,
    // which is refused below.
    const std::uint64_t size =
        std::min(free, kMaxFrameBufferMiB) / kFrameBufferStepMiB * kFrameBufferStepMiB;
    if (size < kMinFrameBufferMiB) {
        return std::nullopt;
    }
    return size;
}

std::string FrameBufferLine(std::optional<std::uint64_t> bufferMiB) {
    std::ostringstream line;
    if (bufferMiB) {
        line << "Preparing frame rate tests with " << *bufferMiB << " MiB circular buffer...";
    } else {
        line << "Not enough free RAM to safely allocate circ. buffer (min. " << kMinFrameBufferMiB
             << " MiB) for FPS tests";
    }
    return line.str();
}

std::optional<double> FrameRate(std::uint32_t frames, double elapsedSeconds) {
    // One frame, or none, measures no interval; neither does a zero time.
    if (frames < 2 || !(elapsedSeconds > 0.0)) {
        return std::nullopt;
    }
    // Frames bound intervals: 101 frames over 5 s are 100 intervals, so 20 fps.
    return static_cast<double>(frames - 1) / elapsedSeconds;
}

std::string FrameRateLine(const std::string& portLabel, const std::string& portDescription,
                          const std::string& speedPart, const std::string& speedDescription,
                          std::optional<double> rate) {
    return portLabel + " (" + portDescription + "), " + speedPart + " (" + speedDescription +
           "): " + (rate ? DefaultFormat(*rate) : std::string("N/A")) + " FPS";
}

}  // namespace kx
