#include "sim_acquisition.h"

#include <windows.h>
#include <timeapi.h>

#include <algorithm>
#include <chrono>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// ntdll's NtDelayExecution: a sleep in 100 ns units, negative for a relative time.
using DelayExecutionFn = LONG(WINAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

DelayExecutionFn DelayExecution() {
    static const auto delay = reinterpret_cast<DelayExecutionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDelayExecution")));
    return delay;
}

// Sleeps for about `duration`, which is short (the last milliseconds before a frame).
// Sleep takes whole milliseconds; NtDelayExecution takes 100 ns units and, under Wine,
// sleeps that long inside the process, to within a tenth of a millisecond; on Windows
// it ends at a tick of the system timer, which timeBeginPeriod(1) makes a millisecond.
void SleepPrecisely(Clock::duration duration) {
    const auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count() / 100;
    if (const DelayExecutionFn delay = DelayExecution()) {
        LARGE_INTEGER interval;
        interval.QuadPart = -std::max<LONGLONG>(units, 1);
        delay(FALSE, &interval);
        return;
    }
    Sleep(static_cast<DWORD>(std::max<LONGLONG>(units / 10000, 1)));
}

}  // namespace

Acquisition::Acquisition(TavixFrameCallback callback, void* context, const FrameSchedule& schedule)
    : callback_(callback), context_(context), schedule_(schedule) {
    thread_ = std::thread([this] { Run(); });
}

Acquisition::~Acquisition() {
    Stop();
}

void Acquisition::Stop() {
    AcquireSRWLockExclusive(&lock_);
    stopRequested_ = true;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&wake_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

DeliveryStats Acquisition::Delivery() const {
    return DeliveryStats{frames_.load(), bunched_, maxLateNs_};
}

void Acquisition::WaitForStop() {
    while (!stopRequested_) {
        SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
    }
}

bool Acquisition::WaitUntil(Clock::time_point deadline) {
    // A timed wait on the condition variable, which a stop ends at once, ends up to a
    // millisecond after its time (whole milliseconds; on Windows a tick of the system
    // timer). Frames that a late wait let pile up would go out in a burst, and a
    // receiver that counts frame signals with a flag would count a burst once. So the
    // wait is taken in steps that end kFinal before the deadline, and the rest is slept
    // precisely.
    constexpr auto kStep = std::chrono::milliseconds(20);
    constexpr auto kFinal = std::chrono::milliseconds(4);
    for (;;) {
        if (stopRequested_) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        if (deadline - now > kFinal) {
            const auto step = std::min<Clock::duration>(kStep, deadline - kFinal - now);
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(step).count();
            SleepConditionVariableSRW(&wake_, &lock_, static_cast<DWORD>(ms), 0);
            continue;
        }
        ReleaseSRWLockExclusive(&lock_);
        SleepPrecisely(deadline - now);
        AcquireSRWLockExclusive(&lock_);
    }
}

void Acquisition::Run() {
    const Clock::time_point start = Clock::now();
    AcquireSRWLockExclusive(&lock_);
    const std::uint64_t last = schedule_.maxFrames.value_or(UINT64_MAX);
    if (schedule_.fps <= 0.0 || last == 0) {
        WaitForStop();
        ReleaseSRWLockExclusive(&lock_);
        return;
    }
    // Finer system timer while frames are delivered, so that waits end close to their
    // deadline on Windows too (its default tick is 15.6 ms).
    timeBeginPeriod(1);
    const std::chrono::duration<double> period(1.0 / schedule_.fps);
    const Clock::time_point first = start + std::chrono::milliseconds(schedule_.firstFrameDelayMs);
    Clock::time_point previous;
    for (std::uint64_t k = 1;; ++k) {
        // Deadline k is the delay plus k periods: late wake-ups do not add up to a drift.
        const auto deadline = first + std::chrono::duration_cast<Clock::duration>(period * k);
        if (WaitUntil(deadline)) {
            break;
        }
        ReleaseSRWLockExclusive(&lock_);
        const Clock::time_point delivered = Clock::now();
        maxLateNs_ = std::max<std::int64_t>(
            maxLateNs_,
            std::chrono::duration_cast<std::chrono::nanoseconds>(delivered - deadline).count());
        if (k > 1 && delivered - previous < period / 4) {
            ++bunched_;
        }
        previous = delivered;
        FrameInfo info{
            k, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - start).count()};
        if (callback_ != nullptr) {
            callback_(&info, context_);
        }
        frames_.fetch_add(1);
        AcquireSRWLockExclusive(&lock_);
        if (k == last) {
            WaitForStop();
            break;
        }
    }
    ReleaseSRWLockExclusive(&lock_);
    timeEndPeriod(1);
}

}  // namespace sim
