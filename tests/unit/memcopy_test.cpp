#include "bench/memcopy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/thread_pool.h"
#include "test_support.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
const std::string kEquals(30, '=');
const std::string kNotEnough =
    "Not enough free RAM to safely allocate two buffers (min. 1024 MiB each) for memory "
    "copy performance tests";

// The committed private memory of this process, summed over its address space: the
// copy buffers are such memory, so it shows whether they were given back.
std::uint64_t CommittedPrivateBytes() {
    std::uint64_t total = 0;
    MEMORY_BASIC_INFORMATION info{};
    const char* address = nullptr;
    while (VirtualQuery(address, &info, sizeof(info)) == sizeof(info)) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            total += info.RegionSize;
        }
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= address) {
            break;
        }
        address = next;
    }
    return total;
}

struct MeasureCall {
    std::uint64_t threadCount;
    const std::uint8_t* source;
    std::uint8_t* destination;
    std::uint64_t length;
};

// An environment with the given memory figures and hardware threads, buffers of
// bytesPerMiB bytes per "MiB", and a measurement that records its calls and runs the
// real one in between the test's own steps.
struct TestEnvironment {
    std::optional<kx::PhysicalMemory> memory;
    std::uint64_t hardwareThreads = 2;
    std::uint64_t bytesPerMiB = 1024;
    std::vector<MeasureCall> calls;
    std::function<void(ReportContext&, const MeasureCall&)> before;
    std::function<void(ReportContext&, const MeasureCall&)> after;

    kx::MemoryCopyEnvironment Make() {
        kx::MemoryCopyEnvironment environment;
        environment.queryMemory = [this] { return memory; };
        environment.hardwareThreads = [this] { return hardwareThreads; };
        environment.bytesPerMiB = bytesPerMiB;
        environment.measure = [this](ReportContext& context, std::uint64_t t,
                                     const std::uint8_t* source, std::uint8_t* destination,
                                     std::uint64_t length) {
            const MeasureCall call{t, source, destination, length};
            calls.push_back(call);
            if (before) {
                before(context, call);
            }
            MeasureMemoryCopy(context, t, source, destination, length);
            if (after) {
                after(context, call);
            }
        };
        return environment;
    }
};

kx::PhysicalMemory MemoryMiB(std::uint64_t totalMiB, std::uint64_t availableMiB) {
    return {totalMiB * kMiB, availableMiB * kMiB};
}

std::vector<std::string> RunSection(ReportContext& context, TestEnvironment& environment) {
    CaptureStdout capture;
    kx::RunMemoryCopyTests(context, environment.Make());
    return capture.Lines();
}

bool IsRateLine(const std::string& line, std::uint64_t threads) {
    const std::string word = threads == 1 ? " thread :" : " threads:";
    const std::regex pattern("Memory copy performance with " + std::to_string(threads) + word +
                             " median [0-9.e+]+ MiB/s, avg\\. [0-9.e+]+ MiB/s");
    return std::regex_match(line, pattern);
}

// The buffer size from the memory figures, and the not-enough line when they are too
// small or cannot be read. No hardware threads: nothing is measured.
TEST(MemoryCopySection, BufferSizeFromMemoryStatus) {
    struct Case {
        const char* name;
        std::optional<kx::PhysicalMemory> memory;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"3000 of 8192 MiB",
         MemoryMiB(8192, 3000),
         {"Preparing memory copy performance tests with two 1090 MiB buffers...", kEquals}},
        {"2800 of 8192 MiB", MemoryMiB(8192, 2800), {kNotEnough}},
        {"40 of 64 GiB",
         MemoryMiB(65536, 40960),
         {"Preparing memory copy performance tests with two 8192 MiB buffers...", kEquals}},
        {"byte counts are cut to whole MiB",
         kx::PhysicalMemory{8192 * kMiB + kMiB - 1, 3000 * kMiB + kMiB - 1},
         {"Preparing memory copy performance tests with two 1090 MiB buffers...", kEquals}},
        {"memory status unavailable", std::nullopt, {kNotEnough}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportContext context;
        TestEnvironment environment;
        environment.memory = c.memory;
        environment.hardwareThreads = 0;
        EXPECT_EQ(RunSection(context, environment), c.lines);
        EXPECT_TRUE(environment.calls.empty());
        EXPECT_FALSE(context.threadPool);
    }
}

// 6 hardware threads: 1, 2 and 4 threads are measured, on the same prepared buffers
// of the computed size, one line each; the published pool is gone afterwards and so
// are the buffers.
TEST(MemoryCopySection, MeasuresEveryThreadCountUpToTheHardware) {
    ReportContext context;
    TestEnvironment environment;
    environment.memory = MemoryMiB(8192, 3000);
    environment.hardwareThreads = 6;
    environment.bytesPerMiB = 16 * 1024;
    const std::uint64_t page = kx::SystemPageSize();
    bool prepared = true;
    environment.before = [&](ReportContext&, const MeasureCall& call) {
        if (call.threadCount != 1) {
            return;
        }
        // One written byte per page; everything else still the system's zeros.
        for (std::uint64_t i = 0; i < call.length; i += 512) {
            const bool pageStart = i % page == 0;
            prepared = prepared && call.source[i] == (pageStart ? 'S' : 0) &&
                       call.destination[i] == (pageStart ? 'D' : 0);
        }
    };
    const std::uint64_t committed = CommittedPrivateBytes();
    const auto lines = RunSection(context, environment);

    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Preparing memory copy performance tests with two 1090 MiB buffers...");
    EXPECT_EQ(lines[1], kEquals);
    EXPECT_TRUE(IsRateLine(lines[2], 1)) << lines[2];
    EXPECT_TRUE(IsRateLine(lines[3], 2)) << lines[3];
    EXPECT_TRUE(IsRateLine(lines[4], 4)) << lines[4];

    ASSERT_EQ(environment.calls.size(), 3u);
    for (const MeasureCall& call : environment.calls) {
        EXPECT_EQ(call.length, 1090 * 16 * 1024u);
        EXPECT_EQ(call.source, environment.calls[0].source);
        EXPECT_EQ(call.destination, environment.calls[0].destination);
    }
    EXPECT_NE(environment.calls[0].source, environment.calls[0].destination);
    EXPECT_TRUE(prepared);
    EXPECT_FALSE(context.threadPool);
    EXPECT_LT(CommittedPrivateBytes(), committed + 8 * 1024 * 1024);
}

// The copy itself: after a measurement the destination holds the source, with any
// number of threads and also for blocks below 4096 bytes, which one task copies alone.
TEST(MemoryCopySection, MeasurementCopiesTheBlock) {
    for (std::uint64_t length : {std::uint64_t{100}, std::uint64_t{4095}, 3 * kMiB + 13}) {
        for (std::uint64_t threads : {1, 2, 4, 16}) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(threads));
            std::vector<std::uint8_t> source(length);
            for (std::uint64_t i = 0; i < length; ++i) {
                source[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
            }
            std::vector<std::uint8_t> destination(length, 0xEE);
            ReportContext context;
            CaptureStdout capture;
            MeasureMemoryCopy(context, threads, source.data(), destination.data(), length);
            EXPECT_TRUE(destination == source);
            ASSERT_EQ(capture.Lines().size(), 1u);
            EXPECT_TRUE(IsRateLine(capture.Lines()[0], threads)) << capture.Text();
            ASSERT_TRUE(context.threadPool);  // the section resets it, not the measurement
            EXPECT_EQ(context.threadPool.Load()->ThreadCount(), threads);
        }
    }
}

// Closing the window at three points of the section: nothing is printed after that
// point, the section returns, the pool reference is empty and the buffers are given
// back.
TEST(MemoryCopySection, AbortStopsTheSection) {
    struct Case {
        const char* name;
        bool abortBeforeSection;         // during the page preparation
        std::uint64_t abortBeforeCount;  // inside that thread count's measurement
        std::uint64_t abortAfterCount;   // between that thread count and the next
        std::size_t lineCount;           // including the two preparation lines
        std::size_t measureCalls;
    };
    const Case cases[] = {
        {"during preparation", true, 0, 0, 2, 0},
        {"during the measurement of 2 threads", false, 2, 0, 3, 2},
        {"between 1 and 2 threads", false, 0, 1, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportContext context;
        TestEnvironment environment;
        environment.memory = MemoryMiB(8192, 3000);
        environment.hardwareThreads = 16;
        // Buffers of 68 MiB (preparation) or 17 MiB each: large enough for their release
        // to show in the committed memory.
        environment.bytesPerMiB = c.abortBeforeSection ? 64 * 1024 : 16 * 1024;
        environment.before = [&](ReportContext& ctx, const MeasureCall& call) {
            if (call.threadCount == c.abortBeforeCount) {
                ctx.abortRequested = true;
            }
        };
        environment.after = [&](ReportContext& ctx, const MeasureCall& call) {
            if (call.threadCount == c.abortAfterCount) {
                ctx.abortRequested = true;
            }
        };
        context.abortRequested = c.abortBeforeSection;

        const std::uint64_t committed = CommittedPrivateBytes();
        const auto lines = RunSection(context, environment);
        EXPECT_LT(CommittedPrivateBytes(), committed + 8 * 1024 * 1024);

        ASSERT_EQ(lines.size(), c.lineCount);
        EXPECT_EQ(lines[1], kEquals);
        if (c.lineCount == 3) {
            EXPECT_TRUE(IsRateLine(lines[2], 1)) << lines[2];
        }
        EXPECT_EQ(environment.calls.size(), c.measureCalls);
        EXPECT_FALSE(context.threadPool);
    }
}

// The window's close sequence, on its own thread, stops the pool the measurement has
// just published: the wait still returns and the measurement ends without a line.
TEST(MemoryCopySection, CloseSequenceStopsARunningMeasurement) {
    for (std::uint64_t threads : {1, 2, 16}) {
        SCOPED_TRACE(threads);
        ReportContext context;
        kx::CopyBuffers buffers(64 * kMiB);
        kx::testing::afterPoolPublished = [](ReportContext& published) {
            std::thread window([&] { published.RequestAbort(); });
            window.join();
        };
        CaptureStdout capture;
        MeasureMemoryCopy(context, threads, buffers.Source(), buffers.Destination(),
                          buffers.Length());
        kx::testing::afterPoolPublished = nullptr;
        EXPECT_EQ(capture.Text(), "");

        // The pool stays published until the section resets it, and it is stopped: a
        // set started on it now runs nothing and its wait returns at once.
        auto pool = context.threadPool.Load();
        ASSERT_TRUE(pool);
        std::vector<std::uint8_t> source(64, 'x');
        std::vector<std::uint8_t> destination(64, 0);
        kx::TaskSet_CopyMemory set(pool);
        for (kx::Task* task : set.tasks) {
            auto* copy = static_cast<kx::TaskSet_CopyMemory::ATask*>(task);
            copy->parts = 1;
            copy->source = source.data();
            copy->destination = destination.data();
            copy->length = source.size();
        }
        set.Start();
        set.Wait();
        EXPECT_EQ(destination, std::vector<std::uint8_t>(64, 0));
    }
}

}  // namespace
