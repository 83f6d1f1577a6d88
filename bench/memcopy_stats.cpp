/*
 * Decides how large the copy buffers are and which thread counts run, and turns the measured rates
 * into a median, an average and the printed lines. The functions here keep no state between calls;
 * an empty size means that the buffers do not fit.
 */
#include "bench/memcopy_stats.h"

#include <algorithm>
#include <cstddef>
#include <sstream>

#include "report/memory_reserve.h"

namespace kx {

std::optional<std::uint64_t> CopyBufferMiB(std::uint64_t totalMiB, std::uint64_t availableMiB) {
    const std::uint64_t reserve = MemoryReserveMiB(totalMiB);
    // Checked before the subtraction below, which would otherwise wrap to a huge unsigned value.
    if (availableMiB < reserve) {
        return std::nullopt;
    }
    // With 20000 MiB above the reserve, the half of 10000 is cut to 8192; with 2000, the half of
    // 1000 is below the minimum of 1024 and the result is empty.
    const std::uint64_t size = std::min((availableMiB - reserve) / 2, kMaxCopyBufferMiB);
    if (size < kMinCopyBufferMiB) {
        return std::nullopt;
    }
    return size;
}

std::string NotEnoughMemoryLine() {
    std::ostringstream line;
    line << "Not enough free RAM to safely allocate two buffers (min. " << kMinCopyBufferMiB
         << " MiB each) for memory copy performance tests";
    return line.str();
}

std::string PreparingLine(std::uint64_t bufferMiB) {
    std::ostringstream line;
    line << "Preparing memory copy performance tests with two " << bufferMiB << " MiB buffers...";
    return line.str();
}

std::vector<std::uint64_t> CopyThreadCounts(std::uint64_t hardwareThreads) {
    std::vector<std::uint64_t> counts;
    for (std::uint64_t t : {1, 2, 4, 8, 16}) {
        // The counts ascend, so the first one too large ends the list: 6 hardware threads give 1,
        // 2 and 4.
        if (t > hardwareThreads) {
            break;
        }
        counts.push_back(t);
    }
    return counts;
}

RateStatistics ComputeRateStatistics(std::vector<double> rates) {
    RateStatistics statistics;
    if (rates.empty()) {
        return statistics;
    }
    double sum = 0;
    for (double rate : rates) {
        sum += rate;
    }
    statistics.average = sum / static_cast<double>(rates.size());
    std::sort(rates.begin(), rates.end());
    const std::size_t n = rates.size();
    // An even count has two middle values: sorted rates of 10, 20, 30 and 40 give (30 + 20) * 0.5
    // = 25.
    statistics.median = n % 2 == 1 ? rates[n / 2] : (rates[n / 2] + rates[n / 2 - 1]) * 0.5;
    return statistics;
}

std::string CopyRateLine(std::uint64_t threadCount, const RateStatistics& statistics) {
    std::ostringstream line;
    line << "Memory copy performance with " << threadCount
         << (threadCount == 1 ? " thread :" : " threads:") << " median " << statistics.median
         << " MiB/s, avg. " << statistics.average << " MiB/s";
    return line.str();
}

}  // namespace kx
