// The capture's library calls, watched: each is made through a table of the library's
// entry points that notes when it began, what a rule would match it by (entry, camera,
// parameter, attribute, value, item, the selection it is made under, and how many such
// calls came before), and how long it took. The capture runs on a thread of its own
// (Run); the calling thread waits, and when one call has not returned within the time
// allowed it stops waiting for it: the capture ends without that call, and the call
// becomes a delay rule that holds it for ever. Calls that returned but took 500 ms or
// more become delay rules of their time, so that a replay keeps the site's pace.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/report_context.h"
#include "loader/tavix_loader.h"
#include "sim/sim_camera.h"
#include "sim/sim_scenario.h"

namespace capture {

// One call as the watch saw it: what a delay rule needs to hold it again.
struct WatchedCall {
    sim::CallMatch match;                     // every matcher, with the call's count
    std::optional<sim::Selection> selection;  // of a call with a handle
    std::optional<std::uint32_t> tookMs;      // rounded to 100 ms; none: did not return
};

class CallWatch {
  public:
    // Calls that take this long or longer are recorded with their time.
    static constexpr std::chrono::milliseconds kSlowCall{500};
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

    // What a capture in progress gives the watch, for the file written when a call
    // hangs: the scenario as captured so far, the selection of a camera's open call,
    // and what a camera has changed and not put back (named in its totals).
    struct Site {
        std::function<sim::Scenario()> snapshot;
        std::function<std::optional<sim::Selection>(int camera)> selection;
        std::function<void(int camera)> abandon;
    };
    // The site for the life of the object; the one before it comes back afterwards.
    class SiteScope {
      public:
        SiteScope(CallWatch* watch, Site site);
        ~SiteScope();
        SiteScope(const SiteScope&) = delete;
        SiteScope& operator=(const SiteScope&) = delete;
        // The camera the calls from now on are about (-1: none but their own argument).
        void AtCamera(int camera);

      private:
        CallWatch* watch_;
        Site previous_;
        int previousCamera_;
    };

    // After Run returned kHung or kStoppedHung (the capture's thread is held): the call
    // that did not return.
    const WatchedCall& Hung() const { return *hung_; }
    // The scenario captured up to it, with the delay rules of the slow calls and the
    // rule that holds the hung call for ever; its camera's changes not put back.
    sim::Scenario CapturedUpToHang();
    // After kReturned: the delay rules of the slow calls, matched as cameras has them.
    std::vector<sim::DelayRule> SlowCalls(const std::vector<sim::Camera>& cameras) const;

    // What the watched entries call; not for other use.
    struct Pending {
        std::chrono::steady_clock::time_point began;
    };
    Pending Begin(sim::CallMatch match, std::optional<std::int16_t> handle, bool opens);
    void End(const Pending& pending);
    const TavixApi& Library() const { return library_; }

  private:
    std::vector<sim::DelayRule> Rules(const std::vector<WatchedCall>& calls,
                                      const std::vector<sim::Camera>& cameras) const;

    const std::chrono::milliseconds timeout_;
    TavixApi library_{};
    TavixApi watched_{};

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    Site site_;
    int camera_ = -1;
    std::map<std::string, unsigned> counts_;  // calls begun, by what a rule matches
    std::vector<WatchedCall> slow_;
    std::optional<WatchedCall> current_;
    std::chrono::steady_clock::time_point currentBegan_;
    bool done_ = false;
    bool expired_ = false;  // the capture ended without the current call
    std::optional<WatchedCall> hung_;
};

}  // namespace capture
