// The arithmetic and the texts of the memory-copy section, free of any system call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

inline constexpr std::uint64_t kMinCopyBufferMiB = 1024;
inline constexpr std::uint64_t kMaxCopyBufferMiB = 8192;

// The size of each of the two copy buffers in MiB, from the total and the available
// physical memory in MiB (what is left above the reserve, halved, at most
// kMaxCopyBufferMiB); empty when there is not enough memory for two buffers of
// kMinCopyBufferMiB.
std::optional<std::uint64_t> CopyBufferMiB(std::uint64_t totalMiB, std::uint64_t availableMiB);

// The line printed instead of any measurement when the buffers do not fit.
std::string NotEnoughMemoryLine();
// The first line of the section when the buffers fit.
std::string PreparingLine(std::uint64_t bufferMiB);

// The thread counts to measure (1, 2, 4, 8, 16), as far as the machine has hardware
// threads; none when their number is unknown (0).
std::vector<std::uint64_t> CopyThreadCounts(std::uint64_t hardwareThreads);

struct RateStatistics {
    double median = 0;
    double average = 0;
};
// Median and average of the measured rates (the average sums them in measured order).
RateStatistics ComputeRateStatistics(std::vector<double> rates);

// "Memory copy performance with <t> thread : median <m> MiB/s, avg. <a> MiB/s" (plural
// " threads:" above one thread), numbers in the stream's default format.
std::string CopyRateLine(std::uint64_t threadCount, const RateStatistics& statistics);

}  // namespace kx
