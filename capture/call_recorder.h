// The capture's recorder: the table of entry points the report's sections call during a
// capture. Each entry records the report's call (its arguments, result, outputs and time,
// in the terms of the simulated library's model), hands it to the put-back layer, and
// makes it on the library below; the end-of-frame callback the report registers is
// wrapped, so that every callback the library makes is timestamped. The scenario is built
// from what it recorded (recorded_call.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/call_watch.h"
#include "capture/put_back.h"
#include "capture/recorded_call.h"
#include "loader/tavix_binding.h"

namespace capture {

class CallRecorder {
  public:
    // The code the report reads after a call the put-back layer refused.
    static constexpr std::int16_t kRefusalCode = -1;

    // watch: what the library's calls go through (none: straight to the library);
    // progress: the console's lines.
    CallRecorder(CallWatch* watch, PutBack::Settings settings,
                 std::function<void(const std::string&)> progress);
    ~CallRecorder();
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    // Replaces every entry of table (the library's, as the loader resolved it) with the
    // recorder's, which call the library's through the watch. Only one recorder is in use
    // in a process at a time.
    void Interpose(TavixApi& table);

    const std::vector<RecordedCall>& Calls() const { return calls_; }
    const std::vector<CaptureNote>& Notes() const { return notes_; }
    PutBack& Layer() { return layer_; }
    const PutBack& Layer() const { return layer_; }
    // A note of the capture's own, on the console too (a camera's with its name).
    void Note(std::optional<int> camera, const std::string& text, bool shown = true);
    // The camera of a call not yet returned, and whether the library call in progress is
    // the report's own (false: the put-back layer's).
    std::optional<int> CurrentCamera() const;
    bool Forwarding() const { return forwarding_; }
    std::string CameraName(int camera) const;

    // What the entries call; not for other use.
    template <auto Member, typename R, typename... A>
    R Make(const char* entry, A... args);

  private:
    // The end-of-frame callback of one camera as the report registered it, and the
    // callbacks of its acquisition running.
    struct Slot {
        TavixFrameCallback callback = nullptr;
        void* context = nullptr;
        std::mutex mutex;
        bool collecting = false;
        std::chrono::steady_clock::time_point started;
        std::vector<double> frames;
        std::size_t startCall = 0;
    };
    static void OnFrame(const void* frameInfo, void* slot);
    Slot& SlotOf(std::int16_t handle);
    // Ends the frames of the camera's acquisition: kept in its start call.
    void EndFrames(std::int16_t handle);

    CallWatch* watch_;
    TavixApi library_{};  // the table below: the library's, watched
    PutBack layer_;
    std::function<void(const std::string&)> progress_;
    std::vector<RecordedCall> calls_;
    std::vector<CaptureNote> notes_;
    std::vector<std::string> names_;        // the cameras the report listed
    std::map<std::int16_t, int> cameraOf_;  // open handles
    std::map<std::int16_t, std::int16_t> driverInfoLength_;
    std::map<std::int16_t, std::unique_ptr<Slot>> slots_;
    // The refusal the next error code and message reads answer.
    std::optional<std::pair<std::string, bool>> refusal_;
    bool forwarding_ = false;
};

}  // namespace capture
