// The physical memory the sections that allocate large buffers (the frame-rate section's
// circular buffer, the memory copy's two buffers) leave to the rest of the system: one
// reserve for both, so that they agree on what "free" means.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kx {

inline constexpr std::uint64_t kMaxMemoryReserveMiB = 2048;

// A tenth of the total physical memory in MiB, rounded down, at most
// kMaxMemoryReserveMiB.
constexpr std::uint64_t MemoryReserveMiB(std::uint64_t totalMiB) {
    return std::min(totalMiB / 10, kMaxMemoryReserveMiB);
}

}  // namespace kx
