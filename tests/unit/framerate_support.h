// The frame-rate section against the simulated camera library: the library loaded from
// the search path and initialised for one test, the section's output with every
// measured rate replaced by "{rate}", and the checks of the library's call log.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "loader/tavix_params.h"
#include "framerate/frame_rate_section.h"
#include "unit/loader_test_support.h"
#include "unit/sim_log.h"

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

// The simulated library with a scenario and a call log, loaded and initialised while
// the object lives.
class CameraLibrary {
  public:
    explicit CameraLibrary(const std::string& scenarioJson) : sim_(scenarioJson) {}

    bool Ready() const { return sim_.Ready(); }
    test::SimLog Log() const { return log_.Read(); }

  private:
    test::ScopedSimLog log_;  // named before the library loads, kept until it is unloaded
    loadertest::LoadedSim sim_;
};

// "" when every camera opened was closed once and not used afterwards, the callback
// was registered once per opened camera with the context, and every acquisition
// started was aborted before the next set-up and before the close; otherwise what went
// wrong first.
inline std::string CheckCameraLifecycle(const test::SimLog& log) {
    for (const std::string& problem :
         {log.CheckCamerasClosedOnce(), log.CheckNothingAfterClose()}) {
        if (!problem.empty()) {
            return problem;
        }
    }
    std::map<std::string, bool> running;    // handle -> started and not aborted
    std::map<std::string, int> registered;  // handle -> registrations since the open
    for (const test::SimCall& call : log.Calls()) {
        const std::string handle = call.Arg("handle");
        if (call.entry == "tv_cam_open" && call.Succeeded()) {
            registered[call.Out("handle")] = 0;
        } else if (call.entry == "tv_cam_register_callback_ex3") {
            if (++registered[handle] > 1 || call.Arg("context") != "1") {
                return "callback registered again or without the context: " + call.line;
            }
        } else if (call.entry == "tv_exp_start_cont" && call.Succeeded()) {
            running[handle] = true;
        } else if (call.entry == "tv_exp_abort") {
            running[handle] = false;
        } else if ((call.entry == "tv_exp_setup_cont" || call.entry == "tv_cam_close") &&
                   running[handle]) {
            return "acquisition not aborted before: " + call.line;
        }
    }
    return "";
}

struct SectionRun {
    std::vector<std::string> lines;
    test::SimLog log = test::SimLog::FromText("");
    std::string lifecycle;  // CheckCameraLifecycle of the log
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
    run.log = library.Log();
    run.lifecycle = CheckCameraLifecycle(run.log);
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

// Whether a rate the section measured can be the measurement of a stream of trueRate
// frames per second, within the accuracy the section's method reaches on a busy
// machine: the band of tests/rate_band.json (QV_RATE_ABOVE, QV_RATE_BELOW, QV_RATE_FAST,
// QV_RATE_BELOW_FAST), which the
// end-to-end tests use too (tests/e2e/run_e2e.py, rate_band, which gives the reasons).
inline bool RateAgrees(double measured, double trueRate) {
    const double below = trueRate > QV_RATE_FAST ? QV_RATE_BELOW_FAST : QV_RATE_BELOW;
    return measured >= trueRate * (1.0 - below) && measured <= trueRate * (1.0 + QV_RATE_ABOVE);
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

}  // namespace frtest
