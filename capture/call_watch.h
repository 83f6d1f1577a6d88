// The library's calls, watched: each call the capture makes (the report's, and the
// put-back layer's own) goes through a table of the library's entry points that notes
// when it began and when it returned. The capture runs on a thread of its own (Run);
// the calling thread waits, and when one call has not returned within the time allowed
// it stops waiting for it: the capture ends without that call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/report_context.h"
#include "loader/tavix_loader.h"

namespace capture {

class CallWatch {
  public:
    // After a request to stop (Ctrl+C), how long a call may still take before the
    // capture ends without it.
    static constexpr std::chrono::milliseconds kStopGrace{3000};

    explicit CallWatch(std::chrono::milliseconds timeout) : timeout_(timeout) {}
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    // The table the capture calls through: each entry is the library's, watched. Only
    // one watch is in use in a process at a time.
    const TavixApi& Watch(const TavixApi& library);

    enum class Ending { kReturned, kHung, kStoppedHung };
    // Runs body on a thread of its own and waits until it returns (kReturned, after
    // rethrowing what it threw), or until one of its library calls has not returned
    // within the time allowed: kHung, or kStoppedHung when the context was asked to
    // stop (then the time allowed is kStopGrace). After kHung the thread is left inside
    // its call, and every other call that returns stays there too.
    Ending Run(const ReportContext& context, const std::function<void()>& body);

    // After Run returned kHung or kStoppedHung: the entry of the call that did not return.
    const std::string& Hung() const { return hung_; }

    // What the watched entries call; not for other use.
    void Begin(const char* entry);
    void End();
    const TavixApi& Library() const { return library_; }

  private:
    const std::chrono::milliseconds timeout_;
    TavixApi library_{};
    TavixApi watched_{};

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    const char* current_ = nullptr;
    std::chrono::steady_clock::time_point currentBegan_;
    bool done_ = false;
    bool expired_ = false;  // the capture ended without the current call
    std::string hung_;
};

}  // namespace capture
