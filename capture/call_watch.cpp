#include "capture/call_watch.h"

#include <windows.h>

#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

#include "capture/failure_recorder.h"
#include "sim/sim_param_table.h"
#include "sim/sim_text.h"

namespace capture {

namespace {

// The watch the entries of the watched table report to.
CallWatch* active = nullptr;

template <typename T>
std::string Part(const std::optional<T>& value) {
    return value ? std::to_string(*value) : std::string("-");
}

// Whether two entries of the table are the same one (entries of other shapes never are).
template <auto A, auto B>
constexpr bool Is() {
    if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
        return A == B;
    } else {
        return false;
    }
}

// What the matchers of a rule see of one call, besides its entry, camera and selection.
template <auto Member, typename... A>
void Describe(sim::CallMatch& match, A... args) {
    const auto arguments = std::make_tuple(args...);
    if constexpr (Is<Member, &TavixApi::tv_cam_get_name>()) {
        match.cameraIndex = std::get<0>(arguments);
    } else if constexpr (Is<Member, &TavixApi::tv_get_param>()) {
        match.param = std::get<1>(arguments);
        match.attribute = std::get<2>(arguments);
    } else if constexpr (Is<Member, &TavixApi::tv_set_param>()) {
        match.param = std::get<1>(arguments);
        const sim::ParamInfo* info = sim::FindParam(std::get<1>(arguments));
        if (info != nullptr && info->kind != sim::ValueKind::Text &&
            std::get<2>(arguments) != nullptr) {
            match.value = sim::ReadNumber(std::get<2>(arguments), info->kind);
        }
    } else if constexpr (Is<Member, &TavixApi::tv_get_enum_param>() ||
                         Is<Member, &TavixApi::tv_enum_str_length>()) {
        match.param = std::get<1>(arguments);
        match.index = std::get<2>(arguments);
    }
}

// The calls whose first argument is a camera handle.
template <auto Member>
constexpr bool kTakesHandle =
    Is<Member, &TavixApi::tv_cam_close>() ||
    Is<Member, &TavixApi::tv_cam_register_callback_ex3>() ||
    Is<Member, &TavixApi::tv_get_param>() || Is<Member, &TavixApi::tv_set_param>() ||
    Is<Member, &TavixApi::tv_get_enum_param>() || Is<Member, &TavixApi::tv_enum_str_length>() ||
    Is<Member, &TavixApi::tv_pp_reset>() || Is<Member, &TavixApi::tv_exp_setup_cont>() ||
    Is<Member, &TavixApi::tv_exp_start_cont>() || Is<Member, &TavixApi::tv_exp_abort>();

template <auto Member>
struct Watched;

template <typename R, typename... A, R (*TavixApi::*Member)(A...)>
struct Watched<Member> {
    static inline const char* entry = nullptr;

    static R Call(A... args) {
        CallWatch& watch = *active;
        sim::CallMatch match;
        match.entry = entry;
        Describe<Member>(match, args...);
        std::optional<std::int16_t> handle;
        if constexpr (kTakesHandle<Member>) {
            handle = std::get<0>(std::make_tuple(args...));
        }
        const CallWatch::Pending pending =
            watch.Begin(std::move(match), handle, Is<Member, &TavixApi::tv_cam_open>());
        const R result = (watch.Library().*Member)(args...);
        watch.End(pending);
        return result;
    }
};

std::uint32_t RoundedMs(std::chrono::steady_clock::duration took) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    return static_cast<std::uint32_t>((ms + 50) / 100 * 100);
}

}  // namespace

CallWatch::~CallWatch() {
    if (active == this) {
        active = nullptr;
    }
}

const TavixApi& CallWatch::Watch(const TavixApi& library) {
    library_ = library;
    active = this;
#define QV_WATCH_ENTRY(name, params)          \
    Watched<& TavixApi::name>::entry = #name; \
    watched_.name = &Watched<&TavixApi::name>::Call;
    TAVIX_ENTRY_POINTS(QV_WATCH_ENTRY)
#undef QV_WATCH_ENTRY
    return watched_;
}

CallWatch::Ending CallWatch::Run(const ReportContext& context, const std::function<void()>& body) {
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            body();
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> stopSeen;
    while (!done_) {
        const auto now = std::chrono::steady_clock::now();
        if (!stopSeen && context.IsAborted()) {
            stopSeen = now;
        }
        if (current_) {
            auto limit = currentBegan_ + timeout_;
            if (stopSeen) {
                limit = std::min(limit, std::max(currentBegan_, *stopSeen) + kStopGrace);
            }
            if (now >= limit) {
                expired_ = true;
                hung_ = current_;
                lock.unlock();
                // The thread stays inside the library; the process ends without it.
                worker.detach();
                return stopSeen ? Ending::kStoppedHung : Ending::kHung;
            }
        }
        // A stop request comes from a console handler that does not wake this wait.
        changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    lock.unlock();
    worker.join();
    if (error) {
        std::rethrow_exception(error);
    }
    return Ending::kReturned;
}

CallWatch::SiteScope::SiteScope(CallWatch* watch, Site site) : watch_(watch) {
    if (watch_ != nullptr) {
        const std::lock_guard lock(watch_->mutex_);
        previous_ = std::exchange(watch_->site_, std::move(site));
        previousCamera_ = std::exchange(watch_->camera_, -1);
    }
}

CallWatch::SiteScope::~SiteScope() {
    if (watch_ != nullptr) {
        const std::lock_guard lock(watch_->mutex_);
        watch_->site_ = std::move(previous_);
        watch_->camera_ = previousCamera_;
    }
}

void CallWatch::SiteScope::AtCamera(int camera) {
    if (watch_ != nullptr) {
        const std::lock_guard lock(watch_->mutex_);
        watch_->camera_ = camera;
    }
}

CallWatch::Pending CallWatch::Begin(sim::CallMatch match, std::optional<std::int16_t> handle,
                                    bool opens) {
    const std::lock_guard lock(mutex_);
    WatchedCall call;
    // A call with a handle, or an open, is about the camera being captured.
    if ((handle || opens) && !match.cameraIndex && camera_ >= 0) {
        match.cameraIndex = camera_;
    }
    if (handle && match.cameraIndex && site_.selection) {
        call.selection = site_.selection(*match.cameraIndex);
    }
    const sim::Selection& s = call.selection.value_or(sim::Selection{});
    const std::string key =
        match.entry + " " + Part(match.cameraIndex) + " " + Part(match.param) + " " +
        Part(match.attribute) + " " + Part(match.value) + " " + Part(match.index) + " " +
        (call.selection
             ? std::to_string(s.port) + "/" + std::to_string(s.speed) + "/" + Part(s.gain) + "/" +
                   std::to_string(s.ppFeature) + "/" + std::to_string(s.ppParameter)
             : std::string("-"));
    match.call = ++counts_[key];
    call.match = std::move(match);
    current_ = std::move(call);
    currentBegan_ = std::chrono::steady_clock::now();
    return {currentBegan_};
}

void CallWatch::End(const Pending& pending) {
    const auto took = std::chrono::steady_clock::now() - pending.began;
    std::unique_lock lock(mutex_);
    if (expired_) {
        // The capture has ended without this call: nothing may touch what it wrote.
        lock.unlock();
        for (;;) {
            Sleep(INFINITE);
        }
    }
    if (took >= kSlowCall) {
        WatchedCall slow = *current_;
        slow.tookMs = RoundedMs(took);
        slow_.push_back(std::move(slow));
    }
    current_.reset();
}

std::vector<sim::DelayRule> CallWatch::Rules(const std::vector<WatchedCall>& calls,
                                             const std::vector<sim::Camera>& cameras) const {
    std::vector<sim::DelayRule> rules;
    for (const WatchedCall& call : calls) {
        sim::DelayRule rule;
        static_cast<sim::CallMatch&>(rule) = call.match;
        MatchSelection(rule, call.selection, cameras);
        rule.delayMs = call.tookMs;
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::vector<sim::DelayRule> CallWatch::SlowCalls(const std::vector<sim::Camera>& cameras) const {
    return Rules(slow_, cameras);
}

sim::Scenario CallWatch::CapturedUpToHang() {
    // The capture's thread is held inside its call (or parked after it), so what it
    // built stays as it was when the call began.
    Site site;
    {
        const std::lock_guard lock(mutex_);
        site = site_;
    }
    // What it names as not put back is noted in the camera's record first, so that the
    // file holds those notes too.
    if (hung_->match.cameraIndex && site.abandon) {
        site.abandon(*hung_->match.cameraIndex);
    }
    sim::Scenario scenario = site.snapshot ? site.snapshot() : sim::Scenario{};
    std::vector<WatchedCall> calls = slow_;
    calls.push_back(*hung_);
    scenario.delays = Rules(calls, scenario.cameras);
    return scenario;
}

}  // namespace capture
