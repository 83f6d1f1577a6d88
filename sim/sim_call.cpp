#include "sim_call.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "sim_call_log.h"
#include "sim_text.h"

namespace sim {

namespace {

// Waits the milliseconds of a delay rule, or for ever: a call held so never returns
// while the process lives, as a driver call that waits on a camera which has gone.
// Nothing ends the wait early; the library's lock stays held, as a library that
// serialises its calls would hold it.
void Hold(const std::optional<std::uint32_t>& delayMs) {
    if (!delayMs) {
        for (;;) {
            Sleep(INFINITE);
        }
    }
    using std::chrono::steady_clock;
    const steady_clock::time_point end = steady_clock::now() + std::chrono::milliseconds(*delayMs);
    for (steady_clock::time_point now = steady_clock::now(); now < end; now = steady_clock::now()) {
        // In steps below INFINITE (0xFFFFFFFF), which a delay of that many milliseconds
        // would otherwise be.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        constexpr long long kHourMs = 3600LL * 1000;
        Sleep(static_cast<DWORD>(std::min(static_cast<long long>(left), kHourMs)));
    }
}

}  // namespace

Call::Call(const char* entry) : lib_(sim::Lib()), lock_(lib_.mutex) {
    facts_.entry = entry;
}

Call::~Call() {
    std::string line = facts_.entry + "(" + args_ + ") -> " + std::to_string(result_);
    if (!out_.empty()) {
        line += " " + out_;
    }
    if (failed_) {
        line += " error=" + std::to_string(code_) + " message=" + Quoted(message_);
    }
    line += delayed_;
    AppendLogLine(line);
}

void Call::Arg(const std::string& name, const std::string& value) {
    args_ += (args_.empty() ? "" : ", ") + name + "=" + value;
}

void Call::Out(const std::string& name, const std::string& value) {
    out_ += (out_.empty() ? "" : " ") + name + "=" + value;
}

TavixResult Call::Fail(std::int16_t code, const std::string& message, bool keepLastError) {
    failed_ = true;
    code_ = code;
    message_ = message;
    result_ = 0;
    if (!keepLastError) {
        lib_.lastCode = code;
        lib_.lastMessage = message;
    }
    return 0;
}

TavixResult Call::Ok() {
    result_ = 1;
    return 1;
}

bool Call::RequireInitialized() {
    if (!lib_.initialized) {
        Fail(kErrNotInitialized, ErrorText(kErrNotInitialized));
        return false;
    }
    return true;
}

CameraState* Call::OpenCamera(CameraHandle handle) {
    const int index = handle - 100;
    if (index < 0 || index >= static_cast<int>(lib_.cameras.size()) || !lib_.cameras[index].model) {
        Fail(kErrBadHandle, "invalid camera handle " + std::to_string(handle));
        return nullptr;
    }
    facts_.cameraIndex = index;
    facts_.camera = &*lib_.cameras[index].model;
    // What the selection matchers of the failure rules compare with, as the call finds it.
    const Selected s = SelectedOf(*facts_.camera);
    auto part = [](const auto& level) { return level ? std::to_string(*level) : std::string("-"); };
    Arg("sel", part(s.portIndex) + "/" + part(s.speedIndex) + "/" + part(s.gainIndex) + "/" +
                   part(s.featureIndex) + "/" + part(s.parameterIndex));
    return &lib_.cameras[index];
}

CameraState* Call::InitializedCamera(CameraHandle handle) {
    if (!RequireInitialized()) {
        return nullptr;
    }
    CameraState* cam = OpenCamera(handle);
    if (cam == nullptr || Injected()) {
        return nullptr;
    }
    return cam;
}

bool Call::Injected(bool keepLastError) {
    if (const DelayRule* delay = lib_.delays.Count(facts_, lib_.scenario.cameras)) {
        const std::string ms = delay->delayMs ? std::to_string(*delay->delayMs) : "forever";
        AppendLogLine("BEGIN " + facts_.entry + "(" + args_ + ") delay_ms=" + ms);
        Hold(delay->delayMs);
        delayed_ = " delay_ms=" + ms;
    }
    const FailureRule* hit = lib_.rules.Count(facts_, lib_.scenario.cameras);
    if (hit == nullptr) {
        return false;
    }
    Fail(hit->code, hit->message, keepLastError);
    result_ = hit->result;
    out_.clear();
    Out("injected", "1");
    return true;
}

}  // namespace sim
