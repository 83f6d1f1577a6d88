#include "bench/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bench/block_copy.h"

namespace {

using kx::TaskSet_CopyMemory;

std::uint64_t SemaphoreCount(kx::Semaphore& semaphore) {
    std::lock_guard<std::mutex> lock(semaphore.mutex);
    return semaphore.count;
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

void PrepareCopy(TaskSet_CopyMemory& set, const std::vector<std::uint8_t>& source,
                 std::vector<std::uint8_t>& destination, bool wholeBlockInOnePart = false) {
    for (kx::Task* task : set.tasks) {
        auto* copy = static_cast<TaskSet_CopyMemory::ATask*>(task);
        copy->parts = wholeBlockInOnePart ? 1 : copy->taskCount;
        copy->source = source.data();
        copy->destination = destination.data();
        copy->length = source.size();
    }
}

// A task that records that it ran, and can be held inside Run() until the test lets
// it go.
class GateTask : public kx::Task {
  public:
    using kx::Task::Task;

    void Run() override {
        std::unique_lock<std::mutex> lock(mutex);
        running = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !held; });
        ++runs;
    }
    void WaitUntilRunning() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return running; });
    }
    void Let() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
    int Runs() {
        std::lock_guard<std::mutex> lock(mutex);
        return runs;
    }

    bool held = false;  // set before the task is queued

  private:
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    int runs = 0;
};

// A set of GateTasks; the base set owns and deletes them.
std::unique_ptr<kx::TaskSet> MakeGateSet(std::shared_ptr<kx::ThreadPool> pool, std::size_t n,
                                         std::vector<GateTask*>& gates) {
    auto set = std::make_unique<kx::TaskSet>(std::move(pool));
    for (std::size_t i = 0; i < n; ++i) {
        auto* task = new GateTask(set->semaphore, i, n);
        gates.push_back(task);
        set->tasks.push_back(task);
    }
    return set;
}

TEST(ThreadPool, OneWorkerRunsOneTask) {
    auto pool = std::make_shared<kx::ThreadPool>(1);
    EXPECT_EQ(pool->ThreadCount(), 1u);
    TaskSet_CopyMemory set(pool);
    ASSERT_EQ(set.tasks.size(), 1u);

    const auto source = Pattern(5000, 1);
    std::vector<std::uint8_t> destination(source.size());
    PrepareCopy(set, source, destination);
    set.Start();
    set.Wait();
    EXPECT_EQ(destination, source);
    EXPECT_EQ(SemaphoreCount(*set.semaphore), 0u);
}

// Every run waits for exactly its own tasks: each run copies a new pattern, which is
// complete when Wait() returns, and the semaphore is back at 0 for the next run.
TEST(ThreadPool, SetRunsTenTimesInARow) {
    auto pool = std::make_shared<kx::ThreadPool>(3);
    TaskSet_CopyMemory set(pool);
    ASSERT_EQ(set.tasks.size(), 3u);
    for (unsigned run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const auto source = Pattern(3 * 4096 + 7, run);
        std::vector<std::uint8_t> destination(source.size());
        PrepareCopy(set, source, destination);
        set.Start();
        set.Wait();
        EXPECT_EQ(destination, source);
        EXPECT_EQ(SemaphoreCount(*set.semaphore), 0u);
    }
}

// The owner destroys each set as soon as its Wait() returns, while the worker that
// gave the last release may still be inside SignalDone() (the sanitizer builds report
// a touch of the freed semaphore).
TEST(ThreadPool, SetDestroyedRightAfterWait) {
    auto pool = std::make_shared<kx::ThreadPool>(2);
    const auto source = Pattern(256, 6);
    std::vector<std::uint8_t> destination(source.size());
    for (int i = 0; i < 2000; ++i) {
        TaskSet_CopyMemory set(pool);
        PrepareCopy(set, source, destination);
        set.Start();
        set.Wait();
    }
    EXPECT_EQ(destination, source);
}

TEST(ThreadPool, CopySetHasOneTaskPerWorker) {
    auto pool = std::make_shared<kx::ThreadPool>(4);
    TaskSet_CopyMemory set(pool);
    ASSERT_EQ(set.tasks.size(), 4u);
    for (std::size_t i = 0; i < set.tasks.size(); ++i) {
        auto* task = static_cast<TaskSet_CopyMemory::ATask*>(set.tasks[i]);
        EXPECT_EQ(task->index, i);
        EXPECT_EQ(task->taskCount, 4u);
        EXPECT_EQ(task->parts, 4u);
        EXPECT_EQ(task->semaphore, set.semaphore);
    }
}

// Which bytes each task of a set copies when it runs alone: (offset, size) per task
// index, size 0 for a task that copies nothing.
TEST(CopyTask, SlicesOfTheBlock) {
    struct Slice {
        std::uint64_t offset;
        std::uint64_t size;
    };
    struct Case {
        const char* name;
        std::uint64_t length;
        std::uint64_t taskCount;
        std::uint64_t parts;
        std::vector<Slice> slices;
    };
    const std::uint64_t big = 3 * kx::kStreamingCopyThreshold + 5;  // streaming stores
    const Case cases[] = {
        {"10 bytes in 3 parts", 10, 3, 3, {{0, 3}, {3, 3}, {6, 4}}},
        {"one part in a set of 4", 10, 4, 1, {{0, 10}, {0, 0}, {0, 0}, {0, 0}}},
        {"fewer bytes than parts", 2, 3, 3, {{0, 0}, {0, 0}, {0, 2}}},
        {"large block in 2 parts", big, 2, 2, {{0, big / 2}, {big / 2, big - big / 2}}},
    };
    auto semaphore = std::make_shared<kx::Semaphore>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.slices.size(), c.taskCount);
        const auto source = Pattern(c.length, 3);
        for (std::uint64_t i = 0; i < c.taskCount; ++i) {
            SCOPED_TRACE(i);
            // Offset by one byte so the streaming path has unaligned heads and tails.
            std::vector<std::uint8_t> storage(c.length + 1, 0xEE);
            TaskSet_CopyMemory::ATask task(semaphore, i, c.taskCount);
            task.parts = c.parts;
            task.source = source.data();
            task.destination = storage.data() + 1;
            task.length = c.length;
            task.Run();

            const Slice& slice = c.slices[i];
            std::vector<std::uint8_t> expected(c.length + 1, 0xEE);
            std::copy(source.begin() + static_cast<std::ptrdiff_t>(slice.offset),
                      source.begin() + static_cast<std::ptrdiff_t>(slice.offset + slice.size),
                      expected.begin() + 1 + static_cast<std::ptrdiff_t>(slice.offset));
            EXPECT_TRUE(storage == expected);
        }
    }
    EXPECT_EQ(SemaphoreCount(*semaphore), 0u);  // running a task does not signal it
}

// parts = 1 in a set of four: task 0 copies the whole block, all four signal, and
// Wait() returns after the four releases.
TEST(ThreadPool, OnePartInASetOfFour) {
    auto pool = std::make_shared<kx::ThreadPool>(4);
    TaskSet_CopyMemory set(pool);
    ASSERT_EQ(set.tasks.size(), 4u);
    const auto source = Pattern(4095, 9);
    std::vector<std::uint8_t> destination(source.size());
    PrepareCopy(set, source, destination, /*wholeBlockInOnePart=*/true);
    set.Start();
    set.Wait();
    EXPECT_EQ(destination, source);
    EXPECT_EQ(SemaphoreCount(*set.semaphore), 0u);
}

// The copy used for large slices, at every alignment of source and destination and
// with lengths around the cache-line steps and the four-page steps, with every method
// this processor can run.
TEST(CopyTask, StreamingCopyAtAnyAlignment) {
    constexpr std::size_t kBlock = 36000 + 300;
    const auto source = Pattern(kBlock, 5);
    for (kx::CopyMethod method :
         {kx::CopyMethod::Sse2Stream, kx::CopyMethod::Avx2Stream, kx::CopyMethod::Avx2FourPages}) {
        if (!kx::CanRunHere(method)) {
            continue;
        }
        SCOPED_TRACE(kx::CopyMethodName(method));
        for (std::size_t sourceOffset : {0, 1, 8, 15, 16, 63}) {
            for (std::size_t destinationOffset : {0, 1, 7, 16, 33, 64}) {
                for (std::size_t size :
                     {0, 1, 15, 63, 64, 65, 127, 128, 1000, 4096, 16384, 16513, 36000}) {
                    std::vector<std::uint8_t> destination(kBlock, 0xEE);
                    kx::StreamingCopy(destination.data() + destinationOffset,
                                      source.data() + sourceOffset, size, method);
                    std::vector<std::uint8_t> expected(kBlock, 0xEE);
                    std::copy(source.begin() + static_cast<std::ptrdiff_t>(sourceOffset),
                              source.begin() + static_cast<std::ptrdiff_t>(sourceOffset + size),
                              expected.begin() + static_cast<std::ptrdiff_t>(destinationOffset));
                    ASSERT_TRUE(destination == expected)
                        << sourceOffset << " " << destinationOffset << " " << size;
                }
            }
        }
    }
}

// The rule that picks the copy: the four-page copy only where it was measured to win.
TEST(CopyTask, TheCopyIsChosenByTheProcessorsMakerAndStores) {
    using Maker = kx::ProcessorTraits::Maker;
    const struct {
        Maker maker;
        bool avx2;
        kx::CopyMethod method;
    } cases[] = {
        {Maker::Intel, true, kx::CopyMethod::Avx2FourPages},
        {Maker::Amd, true, kx::CopyMethod::Avx2Stream},
        {Maker::Other, true, kx::CopyMethod::Avx2Stream},
        {Maker::Intel, false, kx::CopyMethod::Sse2Stream},
        {Maker::Amd, false, kx::CopyMethod::Sse2Stream},
        {Maker::Other, false, kx::CopyMethod::Sse2Stream},
    };
    for (const auto& c : cases) {
        kx::ProcessorTraits processor;
        processor.maker = c.maker;
        processor.avx2 = c.avx2;
        EXPECT_EQ(kx::ChooseCopyMethod(processor), c.method)
            << static_cast<int>(c.maker) << " avx2=" << c.avx2;
    }
#if defined(__x86_64__)
    // The method chosen for this machine's own traits can run here.
    EXPECT_TRUE(kx::CanRunHere(kx::ChooseCopyMethod(kx::ThisProcessor())));
#endif
}

// Stop() while one task runs and two wait in the queue: the running task finishes and
// signals, the queued ones never run, and the waiter's Wait() returns while the pool
// is still alive, not only when it is destroyed.
TEST(ThreadPool, StopWhileTasksQueuedAndRunningEndsTheWait) {
    auto pool = std::make_shared<kx::ThreadPool>(1);
    std::vector<GateTask*> gates;
    auto set = MakeGateSet(pool, 3, gates);
    gates[0]->held = true;
    set->Start();
    gates[0]->WaitUntilRunning();

    std::atomic<bool> waitReturned{false};
    std::thread waiter([&] {
        set->Wait();
        waitReturned = true;
    });
    pool->Stop();
    gates[0]->Let();
    waiter.join();  // would hang if the dropped tasks were never signalled

    EXPECT_TRUE(waitReturned);
    EXPECT_EQ(gates[0]->Runs(), 1);
    EXPECT_EQ(gates[1]->Runs(), 0);
    EXPECT_EQ(gates[2]->Runs(), 0);
    EXPECT_EQ(SemaphoreCount(*set->semaphore), 0u);
    EXPECT_EQ(pool.use_count(), 2);  // the test's reference and the set's: pool still alive
}

// A set started on a stopped pool runs nothing, and its Wait() returns at once.
TEST(ThreadPool, StartOnStoppedPoolRunsNothingAndWaitReturns) {
    for (std::size_t n : {1, 3}) {
        SCOPED_TRACE(n);
        auto pool = std::make_shared<kx::ThreadPool>(2);
        pool->Stop();
        std::vector<GateTask*> gates;
        auto set = MakeGateSet(pool, n, gates);
        set->Start();
        set->Wait();
        for (GateTask* gate : gates) {
            EXPECT_EQ(gate->Runs(), 0);
        }
        EXPECT_EQ(SemaphoreCount(*set->semaphore), 0u);
    }
}

// Another thread stops the pool at an arbitrary moment while the owner runs its set
// again and again: every Wait() still returns and the owner ends.
TEST(ThreadPool, StopFromAnotherThreadDuringRepeatedRuns) {
    for (int round = 0; round < 20; ++round) {
        auto pool = std::make_shared<kx::ThreadPool>(3);
        TaskSet_CopyMemory set(pool);
        const auto source = Pattern(64 * 1024, 2);
        std::vector<std::uint8_t> destination(source.size());
        std::atomic<int> runs{0};
        std::thread owner([&] {
            for (int i = 0; i < 200; ++i) {
                PrepareCopy(set, source, destination);
                set.Start();
                set.Wait();
                ++runs;
            }
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (runs < round && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        EXPECT_GE(runs, round) << "the owner's runs came to a halt before the stop";
        pool->Stop();
        owner.join();
        EXPECT_EQ(runs, 200);
        EXPECT_EQ(SemaphoreCount(*set.semaphore), 0u);
    }
}

// Idle pools, also ones destroyed right after construction while their workers may
// still be on their way into the wait, are stopped and joined by the destructor.
TEST(ThreadPool, IdlePoolIsDestroyed) {
    for (int i = 0; i < 100; ++i) {
        kx::ThreadPool pool(static_cast<std::size_t>(i % 4));
    }
    auto pool = std::make_shared<kx::ThreadPool>(4);
    {
        TaskSet_CopyMemory set(pool);
        const auto source = Pattern(1000, 4);
        std::vector<std::uint8_t> destination(source.size());
        PrepareCopy(set, source, destination);
        set.Start();
        set.Wait();
    }
    pool.reset();  // workers idle in their wait: the destructor wakes and joins them
}

// A worker that cannot be started: the constructor raises the thread's error, and the
// workers already running are stopped and joined first (a joinable thread left behind
// would end the process).
TEST(ThreadPool, LaterWorkerFailingToStart) {
    kx::testing::beforeWorkerStart = [](std::size_t index) {
        if (index == 2) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    };
    try {
        kx::ThreadPool pool(4);
        ADD_FAILURE() << "the constructor did not fail";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
    }
    kx::testing::beforeWorkerStart = nullptr;
}

}  // namespace
