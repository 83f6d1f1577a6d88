// The lock and condition variable of the end-of-frame signal. On Windows they are the
// system's slim reader/writer lock and condition variable, which wait and wake inside
// the process (under Wine too, where they are futexes, while a std::mutex and
// std::condition_variable of the posix thread model wait on kernel objects, each wait
// and wake a round trip to the Wine server). The frame-rate test must wake for every
// frame of a fast camera: at 1000 frames per second a wake-up that comes a frame late
// merges two frames into one count. Elsewhere (the native builds of the portable code)
// they are the standard library's.
#pragma once

#include <chrono>
#include <mutex>

#if !defined(_WIN32)
#include <condition_variable>
#endif

namespace kx {

// A mutex that is not recursive, for std::lock_guard and std::unique_lock.
class SlimMutex {
  public:
    SlimMutex() = default;
    ~SlimMutex() = default;
    SlimMutex(const SlimMutex&) = delete;
    SlimMutex& operator=(const SlimMutex&) = delete;
    SlimMutex(SlimMutex&&) = delete;
    SlimMutex& operator=(SlimMutex&&) = delete;

    void lock();
    void unlock();

  private:
    friend class SlimCondition;
#if defined(_WIN32)
    void* srwLock_ = nullptr;  // an SRWLOCK: one pointer, null when unlocked
#else
    std::mutex mutex_;
#endif
};

class SlimCondition {
  public:
    SlimCondition() = default;
    ~SlimCondition() = default;
    SlimCondition(const SlimCondition&) = delete;
    SlimCondition& operator=(const SlimCondition&) = delete;
    SlimCondition(SlimCondition&&) = delete;
    SlimCondition& operator=(SlimCondition&&) = delete;

    void notify_all();

    // Waits with lock held until pred() is true or timeout has passed on the steady
    // clock since the call; spurious wake-ups do not end it. Returns pred().
    template <class Predicate>
    bool wait_for(std::unique_lock<SlimMutex>& lock, std::chrono::milliseconds timeout,
                  Predicate pred) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return pred();
            }
            WaitOnce(lock, deadline - now);
        }
        return true;
    }

  private:
    // One wait of at most `longest` (rounded up to whole milliseconds); may end early.
    void WaitOnce(std::unique_lock<SlimMutex>& lock, std::chrono::nanoseconds longest);

#if defined(_WIN32)
    void* conditionVariable_ = nullptr;  // a CONDITION_VARIABLE: one pointer, null when new
#else
    std::condition_variable_any condition_;
#endif
};

}  // namespace kx
