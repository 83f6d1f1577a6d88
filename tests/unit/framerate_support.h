// The frame-rate section against the simulated camera library: the library loaded from
// the search path and initialised for one test, and the section's output with every
// measured rate replaced by "{rate}".
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "camera/camera_params.h"
#include "framerate/frame_rate_test.h"
#include "loader/tavix_binding.h"
#include "loader_test_support.h"

namespace frtest {

// Frame counts and waits short enough for tests that walk many combinations.
inline kx::FrameRateTiming ShortTiming() {
    kx::FrameRateTiming timing;
    timing.minFrames = 3;
    timing.minSeconds = 0.0;
    timing.frameWait = std::chrono::milliseconds(300);
    return timing;
}

// 8 GiB total and 2300 MiB available give 1280 "MiB"; a "MiB" here is 1 KiB.
inline kx::FrameRateEnvironment SmallEnvironment(kx::FrameRateTiming timing = ShortTiming()) {
    kx::FrameRateEnvironment environment;
    environment.queryMemory = [] {
        return std::optional<kx::PhysicalMemory>(
            kx::PhysicalMemory{std::uint64_t{8192} << 20, std::uint64_t{2300} << 20});
    };
    environment.bytesPerMiB = 1024;
    environment.timing = timing;
    return environment;
}

// The simulated library with a scenario, loaded and initialised while the object lives.
class CameraLibrary {
  public:
    explicit CameraLibrary(const std::string& scenarioJson)
        : sim_(scenarioJson), path_(test::SimFolder()) {
        CaptureStdout quiet;
        loaded_ = LoadTavixFromPath();
        if (loaded_) {
            try {
                InitializeTavix();
                initialized_ = true;
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        }
    }
    ~CameraLibrary() {
        CaptureStdout quiet;
        if (initialized_) {
            UninitializeTavix();
        }
        if (loaded_) {
            UnloadTavix();
        }
        loadertest::ReleaseTavixModule();
    }
    CameraLibrary(const CameraLibrary&) = delete;
    CameraLibrary& operator=(const CameraLibrary&) = delete;

    bool Ready() const { return initialized_; }
    std::vector<std::string> Calls() const { return sim_.Calls(); }

  private:
    loadertest::SimRun sim_;
    loadertest::ScopedSearchPath path_;
    bool loaded_ = false;
    bool initialized_ = false;
};

struct SectionRun {
    std::vector<std::string> lines;
    std::vector<std::string> calls;
};

// The whole section for the camera names against a scenario: its output and the
// library's calls.
inline SectionRun RunSection(const std::string& scenario, const std::vector<std::string>& names,
                             const kx::FrameRateEnvironment& environment = SmallEnvironment()) {
    SectionRun run;
    CameraLibrary library(scenario);
    if (!library.Ready()) {
        return run;
    }
    ReportContext context;
    {
        CaptureStdout output;
        kx::RunFrameRateTests(context, names, environment);
        run.lines = output.Lines();
    }
    run.calls = library.Calls();
    return run;
}

// The measured number of a rate line, if the line is one.
inline std::optional<double> RateOf(const std::string& line) {
    static const std::regex rate(R"(.*\): ([0-9.e+-]+) FPS)");
    std::smatch match;
    if (!std::regex_match(line, match, rate)) {
        return std::nullopt;
    }
    return std::stod(match[1].str());
}

// The lines with every measured number replaced by {rate}; N/A stays.
inline std::vector<std::string> WithoutRates(const std::vector<std::string>& lines) {
    static const std::regex rate(R"(\): [0-9.e+-]+ FPS$)");
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        out.push_back(std::regex_replace(line, rate, "): {rate} FPS"));
    }
    return out;
}

// The logged calls of one entry.
inline std::vector<std::string> CallsOf(const std::vector<std::string>& calls,
                                        const std::string& entry) {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (call.compare(0, entry.size() + 1, entry + "(") == 0) {
            out.push_back(call);
        }
    }
    return out;
}

// The value of "name=" in a logged call, up to the next comma, parenthesis or blank.
inline std::string Field(const std::string& call, const std::string& name) {
    const std::regex field("[ (]" + name + "=([^,) ]*)");
    std::smatch match;
    return std::regex_search(call, match, field) ? match[1].str() : std::string();
}

// "" when every camera opened was closed once afterwards, every acquisition started was
// aborted before the next set-up of its camera and before its close, and the callback
// was registered once per opened camera; otherwise what went wrong first.
inline std::string CheckCameraLifecycle(const std::vector<std::string>& calls) {
    std::map<std::string, int> open;        // handle -> opens not yet closed
    std::map<std::string, bool> running;    // handle -> acquisition started, not aborted
    std::map<std::string, int> registered;  // handle -> registrations since open
    for (const std::string& call : calls) {
        const std::string handle = Field(call, "handle");
        const bool ok = call.find(") -> 1") != std::string::npos;
        if (call.rfind("tv_cam_open(", 0) == 0 && ok) {
            if (open[handle]++ != 0) {
                return "opened twice: " + call;
            }
            registered[handle] = 0;
        } else if (call.rfind("tv_cam_close(", 0) == 0) {
            if (open[handle] != 1) {
                return "closed without being open: " + call;
            }
            if (running[handle]) {
                return "closed during an acquisition that was not aborted: " + call;
            }
            if (registered[handle] > 1) {
                return "callback registered " + std::to_string(registered[handle]) + " times";
            }
            open[handle] = 0;
        } else if (call.rfind("tv_cam_register_callback_ex3(", 0) == 0) {
            ++registered[handle];
        } else if (call.rfind("tv_exp_start_cont(", 0) == 0 && ok) {
            running[handle] = true;
        } else if (call.rfind("tv_exp_abort(", 0) == 0) {
            running[handle] = false;
        } else if (call.rfind("tv_exp_setup_cont(", 0) == 0 && running[handle]) {
            return "set up again without an abort: " + call;
        }
    }
    for (const auto& [handle, count] : open) {
        if (count != 0) {
            return "camera " + handle + " left open";
        }
    }
    return "";
}

}  // namespace frtest
