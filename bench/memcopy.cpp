/*
 * Measures how fast one large block is copied as the number of threads rises. The section reads
 * the physical memory figures, derives a buffer size from them, commits two buffers and touches
 * their pages, then calls the measurement once for each thread count. By default a measurement
 * publishes a fresh pool in the report context, times ten runs of a copy task set and prints one
 * line of statistics. An abort request is polled between pages, runs and thread counts, and ends
 * the work early.
 */
#include "bench/memcopy.h"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "bench/memcopy_stats.h"
#include "bench/thread_pool.h"
#include "report/report_text.h"
#include "report/scope_exit.h"

namespace kx {

namespace testing {
std::function<void(ReportContext&)> afterPoolPublished;
}  // namespace testing

namespace {

std::uint64_t ReadPageSize() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // The fallback keeps the step of the loop in PrepareCopyBuffers above zero; with a step of 0
    // its offset would never advance.
    return info.dwPageSize != 0 ? info.dwPageSize : 4096;
}

const std::uint64_t kPageSize = ReadPageSize();

double PerformanceFrequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart);
}

LONGLONG PerformanceCounter() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

}  // namespace

CopyBuffers::CopyBuffers(std::uint64_t length)
    : length_(length), source_(CommitPages(length)), destination_(CommitPages(length)) {}

bool PrepareCopyBuffers(ReportContext& context, CopyBuffers& buffers) {
    for (std::uint64_t offset = 0; offset < buffers.Length(); offset += kPageSize) {
        buffers.Source()[offset] = 'S';
        buffers.Destination()[offset] = 'D';
        if (context.IsAborted()) {
            return false;
        }
    }
    return true;
}

std::uint64_t SystemPageSize() {
    return kPageSize;
}

std::optional<PhysicalMemory> QueryPhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    PhysicalMemory memory;
    memory.totalBytes = status.ullTotalPhys;
    // Clearing the structure also clears dwLength, which GlobalMemoryStatusEx requires to be set
    // before every call.
    status = MEMORYSTATUSEX{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        return std::nullopt;
    }
    memory.availableBytes = status.ullAvailPhys;
    return memory;
}

void RunMemoryCopyTests(ReportContext& context, const MemoryCopyEnvironment& environment) {
    const std::uint64_t hardwareThreads = environment.hardwareThreads();

    // Without figures from the system there is no safe size: treat it as too little.
    std::optional<std::uint64_t> bufferMiB;
    if (const std::optional<PhysicalMemory> memory = environment.queryMemory()) {
        // The shifts turn bytes into whole MiB, rounding down: 1073741823 bytes count as 1023 MiB.
        bufferMiB = CopyBufferMiB(memory->totalBytes >> 20, memory->availableBytes >> 20);
    }
    if (!bufferMiB) {
        PrintLine(NotEnoughMemoryLine());
        return;
    }
    PrintLine(PreparingLine(*bufferMiB));
    PrintLine(kEqualsLine);

    CopyBuffers buffers(*bufferMiB * environment.bytesPerMiB);
    if (!PrepareCopyBuffers(context, buffers)) {
        return;
    }

    // Empties the published pool reference when the section ends, however it ends; the
    // pool's idle workers are then stopped and joined.
    const ScopeExit poolReset([&context] { context.threadPool.Reset(); });
    for (std::uint64_t threadCount : CopyThreadCounts(hardwareThreads)) {
        environment.measure(context, threadCount, buffers.Source(), buffers.Destination(),
                            buffers.Length());
        if (context.IsAborted()) {
            break;
        }
    }
    // The pool reference is emptied before the buffers go.
}

}  // namespace kx

void RunMemoryCopyTests(ReportContext& context) {
    kx::RunMemoryCopyTests(context, kx::MemoryCopyEnvironment{});
}

void MeasureMemoryCopy(ReportContext& context, std::uint64_t threadCount,
                       const std::uint8_t* source, std::uint8_t* destination,
                       std::uint64_t length) {
    // Storing the new pool releases the previous one, whose workers are stopped and
    // joined now that the new ones run.
    auto pool = std::make_shared<kx::ThreadPool>(static_cast<std::size_t>(threadCount));
    context.threadPool.Store(pool);
    if (kx::testing::afterPoolPublished) {
        kx::testing::afterPoolPublished(context);
    }
    // The set takes its own reference to the pool, so the pool outlives the set even when the
    // context's reference is reset during a run.
    auto set = std::make_unique<kx::TaskSet_CopyMemory>(pool);

    const double frequency = kx::PerformanceFrequency();
    constexpr int kRuns = 10;
    std::vector<double> rates;
    rates.reserve(kRuns);
    for (int run = 0; run < kRuns; ++run) {
        for (kx::Task* task : set->tasks) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-static-cast-downcast): ATasks only
            auto* copy = static_cast<kx::TaskSet_CopyMemory::ATask*>(task);
            // Tasks whose index is not below parts return at once. A 100-byte block is thus copied
            // whole by task 0, while 4098 bytes among four tasks become slices of 1024 bytes, the
            // last one 1026.
            copy->parts = length >= 4096 ? copy->taskCount : 1;
            copy->destination = destination;
            copy->source = source;
            copy->length = length;
        }
        const LONGLONG t0 = kx::PerformanceCounter();
        set->Start();
        // Returns once every task of the set has signalled, so the second counter reading covers
        // the slowest slice.
        set->Wait();
        const LONGLONG t1 = kx::PerformanceCounter();
        const double seconds = static_cast<double>(t1 - t0) / frequency;
        const double rate = static_cast<double>(length) / 1048576.0 / seconds;
        // A stopped pool signals its dropped tasks as done, so Wait() can return before the whole
        // block is copied. Checking before the rate is stored keeps such a run out of the
        // statistics.
        if (context.IsAborted()) {
            return;  // the set goes with its unique_ptr; the pool stays published
        }
        rates.push_back(rate);
    }
    kx::PrintLine(kx::CopyRateLine(threadCount, kx::ComputeRateStatistics(rates)));
}
