// The camera library's calls as the window's close sees them: whether one is in
// progress, and whether it is still the one seen before. The loader's entry table goes
// through it, so that every call of the library is counted, whoever makes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kx {

// The calls are made by one thread at a time (the report's worker). Every begin and
// every end moves the stamp on: an odd stamp is a call in progress, and the same odd
// stamp seen twice is the same call, not yet returned.
class LibraryCallMeter {
  public:
    using Stamp = std::uint64_t;

    LibraryCallMeter() = default;
    ~LibraryCallMeter() = default;
    LibraryCallMeter(const LibraryCallMeter&) = delete;
    LibraryCallMeter& operator=(const LibraryCallMeter&) = delete;

    void Begin() { state_.fetch_add(1); }
    // The call has returned. When it was given up (Abandon) before it returned, the
    // process is being ended for it: the calling thread goes no further until Resume.
    void End() {
        Stamp stamp = state_.load();
        for (;;) {
            if ((stamp & kAbandoned) != 0) {
                std::unique_lock lock(mutex_);
                resumed_.wait(lock, [this] { return (state_.load() & kAbandoned) == 0; });
                stamp = state_.load();
                continue;
            }
            if (state_.compare_exchange_weak(stamp, stamp + 1)) {
                return;
            }
        }
    }

    Stamp Current() const { return state_.load() & ~kAbandoned; }
    static bool InCall(Stamp stamp) { return (stamp & 1) != 0; }

    // Gives up the call of stamp: true when it is still in progress, and from now on
    // its return waits (End); false when it has returned meanwhile. Either the call's
    // return or this comes first, never both.
    bool Abandon(Stamp stamp) {
        return InCall(stamp) && state_.compare_exchange_strong(stamp, stamp | kAbandoned);
    }
    // Lets an abandoned call's return go on (only where the process did not end).
    void Resume() {
        {
            const std::lock_guard lock(mutex_);
            state_.fetch_and(~kAbandoned);
        }
        resumed_.notify_all();
    }

  private:
    static constexpr Stamp kAbandoned = Stamp{1} << 63;

    std::atomic<Stamp> state_{0};
    std::mutex mutex_;
    std::condition_variable resumed_;
};

// The process's one meter of the camera library's calls.
inline LibraryCallMeter& LibraryCalls() {
    static LibraryCallMeter meter;
    return meter;
}

// One call, metered for its lifetime.
class MeteredLibraryCall {
  public:
    MeteredLibraryCall() { LibraryCalls().Begin(); }
    ~MeteredLibraryCall() { LibraryCalls().End(); }
    MeteredLibraryCall(const MeteredLibraryCall&) = delete;
    MeteredLibraryCall& operator=(const MeteredLibraryCall&) = delete;
};

}  // namespace kx
