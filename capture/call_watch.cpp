#include "capture/call_watch.h"

#include <windows.h>

#include <exception>
#include <thread>

namespace capture {

namespace {

// The watch the entries of the watched table report to.
CallWatch* active = nullptr;

template <auto Member>
struct Watched;

template <typename R, typename... A, R (*TavixApi::*Member)(A...)>
struct Watched<Member> {
    static inline const char* entry = nullptr;

    static R Call(A... args) {
        CallWatch& watch = *active;
        watch.Begin(entry);
        const R result = (watch.Library().*Member)(args...);
        watch.End();
        return result;
    }
};

}  // namespace

CallWatch::~CallWatch() {
    // A later watch may have taken over, and its registration must survive this one's end.
    if (active == this) {
        active = nullptr;
    }
}

const TavixApi& CallWatch::Watch(const TavixApi& library) {
    // The library's table is copied, so the wrappers call the originals through library_. The
    // returned table is a member, so this object must outlive its users.
    library_ = library;
    active = this;
#define QV_WATCH_ENTRY(name, params)          \
    Watched<& TavixApi::name>::entry = #name; \
    watched_.name = &Watched<&TavixApi::name>::Call;
    // Expands once per entry point, storing the name and the wrapper together so that the two
    // cannot drift apart.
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
        if (current_ != nullptr) {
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

void CallWatch::Begin(const char* entry) {
    const std::lock_guard lock(mutex_);
    current_ = entry;
    currentBegan_ = std::chrono::steady_clock::now();
}

void CallWatch::End() {
    std::unique_lock lock(mutex_);
    if (expired_) {
        // The capture has ended without this call: nothing may touch what it wrote.
        lock.unlock();
        for (;;) {
            Sleep(INFINITE);
        }
    }
    current_ = nullptr;
}

}  // namespace capture
