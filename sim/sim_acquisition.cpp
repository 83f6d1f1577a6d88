#include "sim_acquisition.h"

#include <windows.h>
#include <timeapi.h>

#include <chrono>

namespace sim {

Acquisition::Acquisition(TavixFrameCallback callback, void* context, double fps)
    : callback_(callback), context_(context), fps_(fps) {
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

void Acquisition::Run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    if (fps_ <= 0.0) {
        wake_.wait(lock, [this] { return stopRequested_; });
        return;
    }
    // Finer system timer while frames are delivered, so that waits end close to their
    // deadline on Windows too (its default tick is 15.6 ms).
    timeBeginPeriod(1);
    const std::chrono::duration<double> period(1.0 / fps_);
    for (std::uint64_t k = 1;; ++k) {
        // Deadline k is start + k periods: late wake-ups do not add up to a drift.
        const auto deadline = start + std::chrono::duration_cast<Clock::duration>(period * k);
        if (wake_.wait_until(lock, deadline, [this] { return stopRequested_; })) {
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
    }
    timeEndPeriod(1);
}

}  // namespace sim
