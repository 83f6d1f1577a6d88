#include "sim_acquisition.h"

#include <windows.h>
#include <timeapi.h>

#include <chrono>

namespace sim {

Acquisition::Acquisition(TavixFrameCallback callback, void* context, const FrameSchedule& schedule)
    : callback_(callback), context_(context), schedule_(schedule) {
    thread_ = std::thread([this] { Run(); });
}

Acquisition::~Acquisition() {
    Stop();
}

void Acquisition::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Acquisition::WaitUntil(std::unique_lock<std::mutex>& lock,
                            std::chrono::steady_clock::time_point deadline) {
    // A long timed wait can end tens of milliseconds past its deadline under Wine (a
    // late first frame then shortened the interval to the second), a short one ends
    // close to it: the wait is taken in short steps.
    constexpr auto kStep = std::chrono::milliseconds(20);
    const auto stopped = [this] { return stopRequested_; };
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return stopRequested_;
        }
        const auto until = deadline - now > kStep ? now + kStep : deadline;
        if (wake_.wait_until(lock, until, stopped)) {
            return true;
        }
    }
}

void Acquisition::Run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto stopped = [this] { return stopRequested_; };
    const std::uint64_t last = schedule_.maxFrames.value_or(UINT64_MAX);
    if (schedule_.fps <= 0.0 || last == 0) {
        wake_.wait(lock, stopped);
        return;
    }
    // Finer system timer while frames are delivered, so that waits end close to their
    // deadline on Windows too (its default tick is 15.6 ms).
    timeBeginPeriod(1);
    const std::chrono::duration<double> period(1.0 / schedule_.fps);
    const Clock::time_point first = start + std::chrono::milliseconds(schedule_.firstFrameDelayMs);
    for (std::uint64_t k = 1;; ++k) {
        // Deadline k is the delay plus k periods: late wake-ups do not add up to a drift.
        const auto deadline = first + std::chrono::duration_cast<Clock::duration>(period * k);
        if (WaitUntil(lock, deadline)) {
            break;
        }
        lock.unlock();
        FrameInfo info{
            k, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - start).count()};
        if (callback_ != nullptr) {
            callback_(&info, context_);
        }
        frames_.fetch_add(1);
        lock.lock();
        if (k == last) {
            wake_.wait(lock, stopped);
            break;
        }
    }
    timeEndPeriod(1);
}

}  // namespace sim
