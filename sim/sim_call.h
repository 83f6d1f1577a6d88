// One call of an entry point of the simulated TAVIX library: the checks that identify
// its camera, its failure (a refusal or an injected failure) and its log line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "loader/tavix_contract.h"
#include "sim_errors.h"
#include "sim_library_state.h"
#include "sim_rules.h"

namespace sim {

class Call {
  public:
    // Holds the library's mutex from here until the log line is written.
    explicit Call(const char* entry);
    // Writes the call's log line.
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The library, guarded for the life of the call.
    Library& Lib() const { return lib_; }

    // The arguments and outputs of the log line.
    void Arg(const std::string& name, const std::string& value);
    void Arg(const std::string& name, long long value) { Arg(name, std::to_string(value)); }
    void Out(const std::string& name, const std::string& value);
    void Out(const std::string& name, long long value) { Out(name, std::to_string(value)); }

    // What the failure rules match besides the entry and the camera.
    void Param(std::uint32_t id) { facts_.param = id; }
    void Attribute(std::int16_t attribute) { facts_.attribute = attribute; }
    void Value(std::int64_t value) { facts_.value = value; }
    void Index(std::uint32_t index) { facts_.index = index; }
    void CameraIndex(int index) { facts_.cameraIndex = index; }

    // Fails the call; keepLastError leaves the error tv_error_code reports alone.
    TavixResult Fail(std::int16_t code, const std::string& message, bool keepLastError = false);
    TavixResult Fail(const Refusal& refusal) { return Fail(refusal.code, refusal.message); }
    TavixResult Ok();
    // What a failed call returns: 0, or the result of the injected failure.
    TavixResult Result() const { return static_cast<TavixResult>(result_); }
    // The result as logged, for tv_error_code.
    void SetRawResult(int value) { result_ = value; }

    // False after failing the call when the library is not initialised.
    bool RequireInitialized();
    // The open camera of a handle, or null after failing the call.
    CameraState* OpenCamera(CameraHandle handle);
    // The open camera of a handle in an initialised library, counted against the
    // failure rules; null after failing the call.
    CameraState* InitializedCamera(CameraHandle handle);

    // Counts this call against every delay and failure rule it matches: waits as the
    // first delay rule that hits says (logging the wait's begin), then returns true
    // after failing the call when a failure rule fails it.
    bool Injected(bool keepLastError = false);

  private:
    Library& lib_;
    std::lock_guard<std::mutex> lock_;  // released after the destructor has logged
    CallFacts facts_;
    std::string args_;
    std::string out_;
    int result_ = 0;
    bool failed_ = false;
    std::int16_t code_ = 0;
    std::string message_;
    std::string delayed_;  // the wait of a delayed call, for its log line
};

}  // namespace sim
