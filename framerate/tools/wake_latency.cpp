// How long a frame signal takes to wake the thread that counts frames, with the lock
// and condition variable the report uses (the system's slim ones) and with the
// standard library's (the posix thread model's, which wait on kernel objects): one
// thread signals as the end-of-frame callback does (lock, set the flag, unlock, wake
// all) once a millisecond, the other waits for the flag as the frame-rate section does,
// and the time from just before the signal to the wake-up is taken from the
// performance counter. Prints the percentiles of each, and of the signal call alone.
//   wake_latency [signals, default 3000]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "app/slim_sync.h"

namespace {

std::int64_t Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

double Microseconds(std::int64_t counts) {
    static const double perSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    return static_cast<double>(counts) * 1e6 / perSecond;
}

void Print(const char* name, std::vector<std::int64_t> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&samples](double q) {
        return Microseconds(
            samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]);
    };
    std::printf("%-42s %8.1f %8.1f %8.1f %8.1f %9.1f\n", name, at(0.5), at(0.9), at(0.99),
                at(0.999), Microseconds(samples.back()));
}

template <class Mutex, class Condition>
void Measure(const char* name, int signals) {
    Mutex mutex;
    Condition condition;
    bool arrived = false;
    std::atomic<std::int64_t> signalledAt{0};
    std::atomic<bool> done{false};
    std::vector<std::int64_t> wakeUps;
    std::vector<std::int64_t> signalCalls;
    wakeUps.reserve(static_cast<std::size_t>(signals));
    signalCalls.reserve(static_cast<std::size_t>(signals));

    std::thread waiter([&] {
        while (!done.load()) {
            std::unique_lock<Mutex> lock(mutex);
            condition.wait_for(lock, std::chrono::milliseconds(100),
                               [&] { return arrived || done.load(); });
            if (!arrived) {
                continue;
            }
            arrived = false;
            lock.unlock();
            wakeUps.push_back(Now() - signalledAt.load());
        }
    });
    for (int i = 0; i < signals; ++i) {
        Sleep(1);
        const std::int64_t before = Now();
        signalledAt.store(before);
        {
            std::lock_guard<Mutex> lock(mutex);
            arrived = true;
        }
        condition.notify_all();
        signalCalls.push_back(Now() - before);
    }
    Sleep(20);
    done.store(true);
    waiter.join();
    Print((std::string(name) + ", wake-up").c_str(), wakeUps);
    Print((std::string(name) + ", signal call").c_str(), signalCalls);
    std::printf("%-42s %d of %d signals woke the counter\n", "", static_cast<int>(wakeUps.size()),
                signals);
}

}  // namespace

int main(int argc, char** argv) {
    const int signals = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
    std::printf("%-42s %8s %8s %8s %8s %9s  (microseconds)\n", "", "median", "90 %", "99 %",
                "99.9 %", "longest");
    Measure<kx::SlimMutex, kx::SlimCondition>("slim lock and condition", signals);
    Measure<std::mutex, std::condition_variable>("std::mutex, condition_variable", signals);
    return 0;
}
