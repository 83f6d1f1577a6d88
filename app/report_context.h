// The state one report run shares between the window thread, the report worker and
// the threads that sections start (pool workers, the camera library's frame thread).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "app/slim_sync.h"
#include "bench/thread_pool.h"

namespace kx {

// A shared reference that one thread may replace while another takes a copy of it.
// The copy keeps the object alive, so a reader never reaches an object that is being
// destroyed; a replaced object is released after the lock is dropped, so its
// destructor (which may join threads) never runs under the lock.
template <class T>
class GuardedSharedPtr {
  public:
    std::shared_ptr<T> Load() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void Store(std::shared_ptr<T> value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value_.swap(value);
        }
        // `value` now holds the previous object and releases it here, unlocked.
    }
    void Reset() { Store(nullptr); }
    explicit operator bool() const { return Load() != nullptr; }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};
}  // namespace kx

struct ReportContext {
    // Set once by the window thread when the user closes the window; never reset.
    std::atomic<bool> abortRequested{false};
    // The pool the memory-copy benchmark is measuring with, so that closing the
    // window can stop it.
    kx::GuardedSharedPtr<kx::ThreadPool> threadPool;
    // End-of-frame signal between the camera library's callback and the frame-rate test.
    kx::SlimMutex frameMutex;
    kx::SlimCondition frameCondition;
    bool frameArrived = false;

    ReportContext() = default;
    ~ReportContext() = default;
    ReportContext(const ReportContext&) = delete;
    ReportContext& operator=(const ReportContext&) = delete;

    bool IsAborted() const { return abortRequested.load(std::memory_order_seq_cst); }

    // What closing the window asks of a running report: set the abort flag, then stop
    // the pool the memory-copy benchmark is measuring with, so that its wait ends.
    void RequestAbort() {
        abortRequested.exchange(true);
        if (std::shared_ptr<kx::ThreadPool> pool = threadPool.Load()) {
            pool->Stop();
        }
    }
};
