// A running continuous acquisition of the simulated library: a thread that calls the
// end-of-frame callback at a steady rate until it is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "loader/tavix_contract.h"
#include "sim_camera.h"

namespace sim {

// What the callback receives as its frame information.
struct FrameInfo {
    std::uint64_t frameNumber;  // 1 for the first frame
    std::int64_t timeStampNs;   // steady clock, nanoseconds since the start
};

class Acquisition {
  public:
    // callback may be null (frames are then only counted).
    Acquisition(TavixFrameCallback callback, void* context, const FrameSchedule& schedule);
    // Stops the thread (see Stop).
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // Returns once the thread has ended; no callback runs after that. Must not be
    // called from the callback.
    void Stop();
    std::uint64_t Frames() const { return frames_.load(); }
    // The frames delivered to a callback.
    std::uint64_t Callbacks() const { return callback_ != nullptr ? frames_.load() : 0; }

  private:
    void Run();
    // Waits with the lock held until the deadline or a stop; true when stopped.
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);

    TavixFrameCallback callback_;
    void* context_;
    FrameSchedule schedule_;
    std::atomic<std::uint64_t> frames_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread thread_;
};

}  // namespace sim
