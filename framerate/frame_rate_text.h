// The arithmetic and the texts of the frame-rate section, free of any system call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// The circular buffer's size in MiB from the total and the available physical memory
// in MiB: what is left above the reserve (MemoryReserveMiB, the memory copy's too), at
// most 2047 MiB, in whole steps of 256 MiB. Empty when that is below 1024 MiB.
std::optional<std::uint64_t> FrameBufferMiB(std::uint64_t totalMiB, std::uint64_t availableMiB);

// The section's first line: the preparation line for a buffer of that size, or the
// not-enough-memory line when there is none.
std::string FrameBufferLine(std::optional<std::uint64_t> bufferMiB);

// Frames per second from the frames counted and the seconds from the first counted
// frame to the last; empty when no interval was measured (fewer than two frames).
std::optional<double> FrameRate(std::uint32_t frames, double elapsedSeconds);

// "<port label> (<port description>), <speed part> (<speed description>): <rate> FPS",
// with N/A in place of a rate that could not be measured.
std::string FrameRateLine(const std::string& portLabel, const std::string& portDescription,
                          const std::string& speedPart, const std::string& speedDescription,
                          std::optional<double> rate);

}  // namespace kx
