/*
 * Checks the decisions and figures around the memory copy measurement without copying any memory:
 * the size of the two buffers, the thread counts to run, the statistics over the measured rates
 * and the report lines made from them. Each test feeds fixed inputs to a kx function and compares
 * the result with values worked out by hand. The tests depend on neither the machine's RAM nor its
 * processor, and not on each other.
 */
#include "bench/memcopy_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kNotEnoughForCopy =
    "Not enough free RAM to safely allocate two buffers (min. 1024 MiB each) for memory "
    "copy performance tests";

TEST(CopyBufferSize, FromTotalAndAvailableMemory) {
    struct Case {
        std::uint64_t totalMiB;
        std::uint64_t availableMiB;
        // Empty when the memory left cannot give two buffers of 1024 MiB each.
        std::optional<std::uint64_t> bufferMiB;
        const char* what;
    };
    // What the reserve leaves is halved, rounded down to a whole MiB and not to a larger step:
    // (3000 - 819) / 2 = 1090.5 becomes 1090. An odd MiB is therefore lost, and 2047 left gives
    // 1023 each, just too little.
    const Case cases[] = {
        {8192, 3000, 1090, "reserve a tenth (819): (3000 - 819) / 2"},
        {8192, 2800, std::nullopt, "(2800 - 819) / 2 = 990, below 1024"},
        {65536, 40960, 8192, "reserve capped at 2048; 19456 capped at 8192"},
        // At 32 GiB the cap decides: a tenth (3276) would leave too little, a lower cap
        // enough at 3 GiB.
        {32768, 3072, std::nullopt, "the reserve's cap of 2048 MiB leaves 512 each of 3 GiB"},
        {32768, 2048 + 2048, 1024, "the reserve's cap of 2048 MiB leaves 1024 each"},
        {32768, 2048 + 2047, std::nullopt, "the reserve's cap of 2048 MiB leaves 1023 each"},
        {20470, 2047 + 2048, 1024, "a tenth (2047) just under the cap leaves 1024 each"},
        {20470, 2047 + 2047, std::nullopt, "a tenth (2047) just under the cap leaves 1023 each"},
        {8192, 818, std::nullopt, "less available than the reserve"},
        {8192, 819 + 2048, 1024, "exactly the smallest size"},
        {8192, 819 + 2047, std::nullopt, "one MiB below the smallest size"},
        {0, 4096, 2048, "no total: no reserve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + std::to_string(c.totalMiB) + " MiB total, " +
                     std::to_string(c.availableMiB) + " MiB available)");
        EXPECT_EQ(kx::CopyBufferMiB(c.totalMiB, c.availableMiB), c.bufferMiB);
    }
}

TEST(CopySectionText, PreparationAndNotEnoughLines) {
    EXPECT_EQ(kx::NotEnoughMemoryLine(), kNotEnoughForCopy);
    EXPECT_EQ(kx::PreparingLine(1090),
              "Preparing memory copy performance tests with two 1090 MiB buffers...");
}

TEST(CopyThreadCounts, AsFarAsTheHardwareThreadsGo) {
    struct Case {
        std::uint64_t hardwareThreads;
        std::vector<std::uint64_t> counts;
    };
    // Counts double from 1 while they fit the hardware threads, and stop at 16 even when there are
    // 32. With 15 threads the last count is 8; with 0 the list is empty.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {2, {1, 2}},
        {6, {1, 2, 4}},
        {15, {1, 2, 4, 8}},
        {16, {1, 2, 4, 8, 16}},
        {32, {1, 2, 4, 8, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardwareThreads);
        EXPECT_EQ(kx::CopyThreadCounts(c.hardwareThreads), c.counts);
    }
}

TEST(CopyRateStatistics, MedianAndAverage) {
    struct Case {
        std::vector<double> rates;
        double median;
        double average;
    };
    // An even number of rates takes the mean of the middle two after sorting, (140 + 150) / 2 =
    // 145; the unsorted row would give 130 if its order were kept. The row with 1000 shows one
    // outlier moving the average to 1009 / 10 = 100.9 while the median stays 1.
    const Case cases[] = {
        {{100, 110, 120, 130, 140, 150, 160, 170, 180, 190}, 145, 145},
        {{190, 100, 170, 120, 150, 110, 180, 130, 160, 140}, 145, 145},  // measured unsorted
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1000}, 1, 100.9},
        {{3, 1, 2}, 2, 2},
    };
    for (const Case& c : cases) {
        const kx::RateStatistics statistics = kx::ComputeRateStatistics(c.rates);
        EXPECT_DOUBLE_EQ(statistics.median, c.median);
        EXPECT_DOUBLE_EQ(statistics.average, c.average);
    }
}

TEST(CopyRateLine, ThreadWordAndNumberFormat) {
    struct Case {
        std::uint64_t threads;
        double median;
        double average;
        const char* line;
    };
    // The singular has a space before its colon, which keeps it in line with the plural for
    // one-digit counts.
    const Case cases[] = {
        {1, 145, 145, "Memory copy performance with 1 thread : median 145 MiB/s, avg. 145 MiB/s"},
        {2, 12345.678, 9876.5,
         "Memory copy performance with 2 threads: median 12345.7 MiB/s, "
         "avg. 9876.5 MiB/s"},
        {16, 1234567.0, 0.25,
         "Memory copy performance with 16 threads: median 1.23457e+06 "
         "MiB/s, avg. 0.25 MiB/s"},
        {4, 8000.0, 7999.999999,
         "Memory copy performance with 4 threads: median 8000 MiB/s, "
         "avg. 8000 MiB/s"},
    };
    for (const Case& c : cases) {
        // The braces fill the statistics in the order median, average; the rows with unequal
        // values would expose a swap.
        EXPECT_EQ(kx::CopyRateLine(c.threads, {c.median, c.average}), c.line);
    }
}

}  // namespace
