// A running continuous acquisition of the simulated library: a thread that calls the
// end-of-frame callback at a steady rate until it is stopped.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "loader/tavix_contract.h"
#include "sim_camera.h"

namespace sim {

// What the callback receives as its frame information.
struct FrameInfo {
    std::uint64_t frameNumber;  // 1 for the first frame
    std::int64_t timeStampNs;   // steady clock, nanoseconds since the start
};

// How punctually an acquisition delivered its frames. A frame delivered within a
// quarter of a period of the one before came in a burst with it, and a receiver that
// counts frame signals with a flag may count the two as one.
struct DeliveryStats {
    std::uint64_t frames = 0;
    std::uint64_t bunched = 0;   // frames delivered within a quarter period of the previous
    std::int64_t maxLateNs = 0;  // the largest delay of a callback past its deadline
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
    // Valid once Stop has returned.
    DeliveryStats Delivery() const;
    // The frames delivered to a callback.
    std::uint64_t Callbacks() const { return callback_ != nullptr ? frames_.load() : 0; }

  private:
    void Run();
    // Waits with lock_ held until the deadline or a stop; true when stopped.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Waits with lock_ held until a stop.
    void WaitForStop();

    TavixFrameCallback callback_;
    void* context_;
    FrameSchedule schedule_;
    std::atomic<std::uint64_t> frames_{0};
    // Written by the acquisition's thread only, read after it has ended.
    std::uint64_t bunched_ = 0;
    std::int64_t maxLateNs_ = 0;
    // The system's slim lock and condition variable: their waits stay in the process
    // (under Wine too, where the posix thread model's go through the Wine server, whose
    // time-outs come late when it is busy with other processes).
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;
    bool stopRequested_ = false;  // guarded by lock_
    std::thread thread_;
};

}  // namespace sim
