// The capture against a library that fails in every way it can be seen to: each
// distinct call the report or the capture makes on a site of two cameras (entry point,
// parameter, attribute, camera, the selection it is made under, the value written or
// the item read) fails in turn, at every call that matches; besides, every close of a
// camera and every abort. For each, the capture keeps its safety rules (only
// selections, the acquisition settings and reset post-processing values written, each
// back at its value at open or named in the capture's output; no call on a camera
// while an acquisition may run but the abort and the close; every camera closed once,
// nothing after a close), and the report on the capture shows the camera phase the
// report on the site showed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "camera/camera_params.h"
#include "capture/capture_program.h"
#include "capture/site_capture.h"
#include "framerate/frame_rate_section.h"
#include "loader/tavix_loader.h"
#include "report/report_driver.h"
#include "sim/sim_scenario_writer.h"
#include "unit/camera_test_support.h"
#include "unit/framerate_support.h"
#include "unit/capture_support.h"
#include "unit/sim_test_api.h"

namespace {

using cameratest::CameraJson;
using cameratest::ScenarioJson;

// Short measurements for the report and the capture alike: a few frames at 100 fps.
// Every stream of the site delivers frames, so the wait for one is never used up but
// on a machine so busy that a frame is late by seconds: it is long, so that such a
// machine does not turn a rate into N/A on one side only.
kx::FrameRateTiming SweepTiming() {
    kx::FrameRateTiming timing;
    timing.minFrames = 3;
    timing.minSeconds = 0.03;
    timing.frameWait = std::chrono::milliseconds(3000);
    return timing;
}

// Camera A: two ports with different speed and gain counts, named and unnamed speeds
// and gains, a region flag, post-processing with and without parameters, a live
// temperature and the five acquisition settings. Camera B: one port, one speed.
std::string SiteScenario(const std::string& failures = "") {
    const cameratest::Params small = {
        {"ParamSensorWidth", "64"},
        {"ParamSensorHeight", "32"},
        {"ParamTemperature", R"({"value": -5, "live": true})"},
        {"ParamExposureResolution", R"({"value": 1, "min": 0, "max": 2})"},
        {"ParamClearMode", R"({"value": 2})"},
        {"ParamMetadataEnabled", R"({"value": 1})"},
        {"ParamZentaStreamingEnabled", "null"},
        {"ParamCentroidsEnabled", R"({"value": 0})"},
    };
    const std::string a = CameraJson("A", small, R"("ports": [
        {"value": 3, "name": "Fast", "roi": {"available": true, "max": 4}, "speeds": [
            {"name": "Named", "gain": {"min": 1, "max": 2}, "fps": 100,
             "gains": [{"index": 1, "name": "High", "bit_depth": 12}]},
            {"pixel_time": 20, "gain": {"min": 0, "max": 0}, "fps": 100}]},
        {"value": 1, "name": "Slow", "speeds": [
            {"pixel_time": 10, "gain": {"min": 1, "max": 3, "default": 2}, "fps": 100}]}],
      "post_processing": {"features": [
        {"name": "F", "id": 1, "parameters": [
            {"name": "P", "id": 2, "min": 0, "max": 9, "default": 1, "current": 2},
            {"name": "Q", "id": 4, "min": 0, "max": 9, "default": 3, "current": 3}]},
        {"name": "G", "id": 3}]})");
    const std::string b = CameraJson("B", {{"ParamSensorWidth", "16"}, {"ParamSensorHeight", "16"}},
                                     R"("ports": [{"value": 0, "name": "Only",
                                         "speeds": [{"pixel_time": 5, "fps": 100}]}])");
    return ScenarioJson(a + ", " + b, failures);
}

// The camera phase of the program's report, from "TAVIX API version" through "TAVIX
// library unloaded", with every measured rate replaced by "<rate>".
std::vector<std::string> ReportPhase(const std::string& scenarioJson) {
    const std::vector<std::string> report = cameratest::ReportCameraPhase(
        scenarioJson, [](ReportContext& context, const std::vector<std::string>& names) {
            kx::RunFrameRateTests(context, names, frtest::SmallEnvironment(SweepTiming()));
        });
    std::vector<std::string> phase;
    bool in = false;
    const std::regex rate(": [0-9.e+-]+ FPS$");
    for (const std::string& line : report) {
        in = in || line.rfind("TAVIX API version", 0) == 0;
        if (in) {
            phase.push_back(std::regex_replace(line, rate, ": <rate> FPS"));
        }
        if (line == "TAVIX library unloaded") {
            break;
        }
    }
    return phase;
}

struct SiteCapture {
    std::string scenario;  // the file the capture would write
    capture::CaptureTotals totals;
    std::vector<std::string> progress;
    test::SimLog log;
    std::string report;  // what the capture's run of the report printed
};

// The capture's settings for the sweep: the report's camera phase only, the frame-rate
// section's small buffer and short timing that ReportPhase uses.
capture::CaptureSettings SweepSettings() {
    capture::CaptureSettings settings;
    settings.sections = loadertest::CameraPhaseOnly();
    const kx::FrameRateEnvironment environment = frtest::SmallEnvironment(SweepTiming());
    settings.queryMemory = environment.queryMemory;
    settings.bytesPerMiB = environment.bytesPerMiB;
    settings.timing = SweepTiming();
    settings.systemsInfoPause = std::chrono::milliseconds(0);
    settings.abortRetryPause = std::chrono::milliseconds(1);
    return settings;
}

// The capture of the site: the report's run through the recorder and the put-back layer,
// the library loaded by the report's own section, with its call log.
SiteCapture CaptureOf(const std::string& scenarioJson) {
    SiteCapture run{"", {}, {}, test::SimLog::FromText(""), ""};
    capturetest::ScopedStateLog log;
    {
        const loadertest::ScenarioFile file(capturetest::KeepingWrites(scenarioJson));
        const loadertest::ScopedSearchPath path(test::SimFolder());
        ReportContext context;
        capture::CaptureSettings settings = SweepSettings();
        settings.progress = [&run](const std::string& line) { run.progress.push_back(line); };
        const capture::SiteRecord record = capture::CaptureSite(context, settings);
        run.totals = record.totals;
        run.report = record.report;
        try {
            run.scenario = sim::WriteScenario(record.scenario);
        } catch (const sim::ScenarioError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    loadertest::ReleaseTavixModule();
    run.log = log.log.Read();
    return run;
}

// "" when every line the capture printed about what it withheld or could not put back
// is also a note of the camera it names in the file it wrote; else the first that is not.
std::string NotesInFile(const SiteCapture& capture) {
    if (capture.scenario.empty()) {
        return "";
    }
    const sim::Scenario written = sim::ParseScenario(capture.scenario, "the capture");
    std::vector<std::string> said;  // "Camera N ('name'): note"
    for (const std::string& line : capture.progress) {
        for (const char* note :
             {" not walked: ", " left as it is: ", "): post-processing not reset",
              "): not kept: ", "): capture of this camera ended",
              "): the acquisition could not be aborted", "): the name of an earlier camera"}) {
            if (line.find(note) != std::string::npos) {
                said.push_back(line);
                break;
            }
        }
    }
    for (const std::string& line : capture.totals.notPutBack) {
        const std::size_t at = line.find("): ") + 3;
        said.push_back(line.substr(0, at) + "not put back: " + line.substr(at));
    }
    for (const std::string& line : said) {
        const auto index =
            static_cast<std::size_t>(std::stoul(line.substr(std::string("Camera ").size())));
        const std::string note = line.substr(line.find("): ") + 3);
        const std::string comment =
            index < written.cameras.size() ? "\n" + written.cameras[index].comment + "\n" : "";
        if (comment.find("\n" + note + "\n") == std::string::npos) {
            return "not in the file: " + line + "\n" + capture.scenario;
        }
    }
    return "";
}

// The sweep's rules: one per distinct call of the report and of the capture on the
// site, failing every matching call.
std::vector<std::string> SweepRules(const std::vector<test::SimLog>& logs) {
    std::set<std::string> rules;
    for (const test::SimLog& log : logs) {
        std::map<std::string, std::string> cameraOf;  // handle to camera index
        for (const test::SimCall& call : log.Calls()) {
            const std::string& entry = call.entry;
            // The library's loading, initialisation and version belong to the loader's
            // sections, which the capture shares with the report.
            if (entry.rfind("tv_", 0) != 0 || entry == "tv_tavix_init" ||
                entry == "tv_tavix_uninit" || entry == "tv_tavix_get_ver" ||
                entry == "tv_error_code") {
                continue;
            }
            if (entry == "tv_cam_open" && call.Succeeded()) {
                cameraOf[call.Out("handle")] =
                    test::SimLogText(call.Arg("name")) == "A" ? "0" : "1";
            }
            std::string rule = R"({"entry": ")" + entry + "\"";
            auto add = [&rule](const std::string& key, const std::string& value) {
                if (!value.empty() && value != "-") {
                    rule += ", \"" + key + "\": " + value;
                }
            };
            if (!call.Arg("id").empty()) {
                add("param", "\"" + call.Arg("id") + "\"");
            }
            add("attribute", call.Arg("attr"));
            add("value", entry == "tv_set_param" ? call.Arg("value") : "");
            // The index of tv_cam_get_name is the camera's, which "camera" matches; a
            // rule's "index" matches enumeration items only, and would fail nothing.
            if (entry != "tv_cam_get_name") {
                add("index", call.Arg("index"));
            }
            if (entry == "tv_cam_get_name") {
                add("camera", call.Arg("index"));
            } else if (entry == "tv_cam_open") {
                add("camera", "\"" + test::SimLogText(call.Arg("name")) + "\"");
            } else if (!call.Arg("handle").empty()) {
                add("camera", cameraOf[call.Arg("handle")]);
                // The close is swept without its selection: the report closes a camera
                // under the selection its walk left, the capture after putting the
                // selections back.
                if (entry != "tv_cam_close") {
                    std::string sel = call.Arg("sel");
                    const char* keys[] = {"port", "speed", "gain", "pp_feature", "pp_parameter"};
                    for (const char* key : keys) {
                        const std::size_t slash = sel.find('/');
                        add(key, sel.substr(0, slash));
                        sel = slash == std::string::npos ? "" : sel.substr(slash + 1);
                    }
                }
            }
            rules.insert(rule + R"(, "code": -77, "message": "swept"})");
        }
    }
    return {rules.begin(), rules.end()};
}

// Whether a log shows a call that the sweep's rule made fail.
bool SweptCallFailed(const test::SimLog& log) {
    const std::vector<test::SimCall>& calls = log.Calls();
    return std::any_of(calls.begin(), calls.end(), [](const test::SimCall& call) {
        return call.Out("injected") == "1" && call.Out("error") == "-77";
    });
}

// The rules the capture cannot replay in full by design: a failing read of a selection
// at open, which the capture needs to put the selection back, so that it leaves the
// walks that would change it unwalked (and says so). Each with the camera whose block
// may differ and the part of that block: from the first line that starts with `from`
// to the end of the block (the report ends a block at its first failure, so the
// replay's block ends where the unwalked part begins), and for a port or a speed the
// camera's rates, which the capture could not walk either.
struct Withheld {
    ParamId param;  // the selection whose read at open (AttrCurrent) fails
    int camera;
    const char* cameraName;
    const char* from;
    // The camera's block of the frame-rate section may differ too: its rates, which
    // walk the ports and speeds.
    bool rates;
};
constexpr const char* kTable = "Port/Speed/Gain table:";
constexpr const char* kPostProcessing = "Post-processing:";
const Withheld kWithheld[] = {
    {ParamReadoutPort, 0, "A", kTable, true},
    {ParamSpeedIndex, 0, "A", kTable, true},
    {ParamGainIndex, 0, "A", kTable, false},
    {ParamPpIndex, 0, "A", kPostProcessing, false},
    {ParamPpParamIndex, 0, "A", kPostProcessing, false},
    {ParamReadoutPort, 1, "B", kTable, true},
    {ParamSpeedIndex, 1, "B", kTable, true},
    {ParamGainIndex, 1, "B", kTable, false},
};

const Withheld* WithheldPart(const std::string& rule) {
    for (const Withheld& w : kWithheld) {
        const std::string prefix = R"({"entry": "tv_get_param", "param": ")" + test::Hex(w.param) +
                                   R"(", "attribute": 0, "camera": )" + std::to_string(w.camera) +
                                   ",";
        if (rule.rfind(prefix, 0) == 0) {
            return &w;
        }
    }
    return nullptr;
}

// The phase without the part of a camera's block that a withheld walk may leave out.
std::vector<std::string> WithoutPart(const std::vector<std::string>& phase, const Withheld& part) {
    std::vector<std::string> kept;
    const std::string heading =
        "Camera " + std::to_string(part.camera) + " ('" + part.cameraName + "'):";
    bool inCamera = false, inPart = false;
    int blocks = 0;  // the camera's blocks so far: its camera block, then its rates
    for (const std::string& line : phase) {
        if (line.rfind("Camera ", 0) == 0 || line.rfind("=====", 0) == 0 ||
            line.rfind("*****", 0) == 0) {
            inCamera = line == heading;
            blocks += inCamera ? 1 : 0;
            inPart = false;
        } else if (inCamera && blocks == 1 && line.rfind(part.from, 0) == 0) {
            inPart = true;
        } else if (inCamera && blocks > 1 && part.rates && line.rfind("-----", 0) != 0) {
            inPart = true;
        }
        if (!inPart) {
            kept.push_back(line);
        }
    }
    return kept;
}

// Where two phases part: the line number and the lines of each from there on.
std::string FirstDifference(const std::vector<std::string>& site,
                            const std::vector<std::string>& replay) {
    std::size_t line = 0;
    while (line < site.size() && line < replay.size() && site[line] == replay[line]) {
        ++line;
    }
    std::string text = "the phases part at line " + std::to_string(line + 1) + "\nsite:\n";
    for (std::size_t i = line; i < site.size() && i < line + 4; ++i) {
        text += "  " + site[i] + "\n";
    }
    text += "replay:\n";
    for (std::size_t i = line; i < replay.size() && i < line + 4; ++i) {
        text += "  " + replay[i] + "\n";
    }
    return text;
}

struct SweepFixture {
    std::vector<std::string> rules;
};

const SweepFixture& Fixture() {
    static const SweepFixture fixture = [] {
        SweepFixture f;
        test::ScopedSimLog reportLog;
        ReportPhase(SiteScenario());
        const test::SimLog report = reportLog.Read();
        const SiteCapture capture = CaptureOf(SiteScenario());
        f.rules = SweepRules({report, capture.log});
        return f;
    }();
    return fixture;
}

constexpr int kShards = 4;
// The distinct calls of the report and the capture on the site, and how many of the
// listed rules each shard meets (all eight in all).
constexpr std::size_t kRuleCount = 205;
constexpr std::size_t kWithheldInShard[kShards] = {2, 3, 2, 1};

class CaptureSweep : public ::testing::TestWithParam<int> {};

TEST_P(CaptureSweep, EveryFailingCallReplaysAsTheSiteShowedIt) {
    const std::vector<std::string>& rules = Fixture().rules;
    ASSERT_EQ(rules.size(), kRuleCount);
    std::size_t swept = 0, same = 0, withheld = 0, listed = 0;
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < rules.size(); i += kShards) {
        ++swept;
        const std::string& rule = rules[i];
        SCOPED_TRACE(rule);
        const std::string site = SiteScenario(rule);
        const SiteCapture capture = CaptureOf(site);
        EXPECT_EQ(capturetest::CheckSafety(capture.log, capture.totals.notPutBack), "")
            << ::testing::PrintToString(capture.totals.notPutBack);
        // Every site the sweep makes can be written: a capture without a file fails.
        ASSERT_FALSE(capture.scenario.empty());
        EXPECT_EQ(NotesInFile(capture), "");
        std::vector<std::string> expected;
        test::SimLog reportLog = test::SimLog::FromText("");
        {
            const test::ScopedSimLog log;
            expected = ReportPhase(site);
            reportLog = log.Read();
        }
        EXPECT_TRUE(SweptCallFailed(reportLog) || SweptCallFailed(capture.log))
            << "no call failed by the rule";
        const std::vector<std::string> replayed = ReportPhase(capture.scenario);
        const Withheld* part = WithheldPart(rule);
        listed += part != nullptr ? 1 : 0;
        if (replayed == expected) {
            ++same;
            continue;
        }
        ++withheld;
        if (part == nullptr) {
            ADD_FAILURE() << FirstDifference(expected, replayed) << "\ncapture:\n"
                          << ::testing::PrintToString(capture.progress) << "\n"
                          << capture.scenario;
            continue;
        }
        EXPECT_TRUE(std::any_of(capture.progress.begin(), capture.progress.end(),
                                [](const std::string& line) {
                                    return line.find(" not walked: ") != std::string::npos;
                                }))
            << "the capture did not say what it left unwalked";
        EXPECT_EQ(WithoutPart(replayed, *part), WithoutPart(expected, *part))
            << FirstDifference(WithoutPart(expected, *part), WithoutPart(replayed, *part));
    }
    std::cout << "swept " << swept << " of " << rules.size() << " rules: " << same
              << " replay as the site showed it, " << withheld
              << " withheld a walk it could not put back (" << listed << " listed)\n";
    // Every listed rule withholds, and nothing else does.
    EXPECT_EQ(withheld, listed);
    EXPECT_EQ(same, swept - listed);
    EXPECT_EQ(listed, kWithheldInShard[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Shards, CaptureSweep, ::testing::Range(0, kShards));

// ---- random sites and pairs of failing calls ---------------------------------------

// A random camera named name: the five acquisition settings absent, fixed or with a
// range; zero to two ports of zero to two speeds, named or with a pixel time, gains in
// a range, some named, a count that may disagree with the list; post-processing absent,
// not available, or zero to two features of zero to two parameters. Every stream
// delivers 100 fps, so that a case stays short.
std::string RandomCamera(std::mt19937& rng, const std::string& name) {
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    cameratest::Params params = {{"ParamSensorWidth", "32"}, {"ParamSensorHeight", "16"}};
    for (const char* setting : {"ParamExposureResolution", "ParamClearMode", "ParamMetadataEnabled",
                                "ParamZentaStreamingEnabled", "ParamCentroidsEnabled"}) {
        const int shape = pick(3);
        params.emplace_back(setting, shape == 0   ? std::string("null")
                                     : shape == 1 ? R"({"value": )" + std::to_string(pick(3)) + "}"
                                                  : R"({"value": 1, "min": 0, "max": 2})");
    }
    std::string ports = R"("ports": [)";
    const int portCount = pick(3);
    for (int p = 0; p < portCount; ++p) {
        ports += std::string(p ? ", " : "") + R"({"value": )" + std::to_string(p * 3 + pick(3)) +
                 R"(, "name": ")" + (pick(2) ? "Port" : "") + R"(")" +
                 (pick(3) == 0 ? R"(, "roi": {"available": true, "max": 4})" : "") +
                 R"(, "speeds": [)";
        const int speedCount = pick(3);
        for (int v = 0; v < speedCount; ++v) {
            const int gainMax = 1 + pick(3);
            ports += std::string(v ? ", " : "") + "{" +
                     (pick(2) ? R"("name": "Speed")"
                              : R"("pixel_time": )" + std::to_string(1 + pick(20))) +
                     R"(, "fps": 100, "gain": {"min": 1, "max": )" + std::to_string(gainMax) + "}" +
                     (pick(2) ? R"(, "gains": [{"index": 1, "name": "G", "bit_depth": 12}])" : "") +
                     "}";
        }
        ports += "]";
        if (pick(6) == 0) {
            ports += R"(, "speed_count": )" + std::to_string(speedCount + 1);
        }
        ports += "}";
    }
    ports += "]";
    const int pp = pick(3);
    if (pp == 1) {
        ports += R"(, "post_processing": {"available": false})";
    } else if (pp == 2) {
        ports += R"(, "post_processing": {"features": [)";
        const int features = pick(3);
        for (int f = 0; f < features; ++f) {
            ports += std::string(f ? ", " : "") + R"({"name": "F", "id": )" +
                     std::to_string(f + 1) + R"(, "parameters": [)";
            const int parameters = pick(3);
            for (int x = 0; x < parameters; ++x) {
                ports += std::string(x ? ", " : "") + R"({"name": "P", "id": )" +
                         std::to_string(x + 1) + R"(, "min": 0, "max": 9, "default": )" +
                         std::to_string(pick(10)) + R"(, "current": )" + std::to_string(pick(10)) +
                         "}";
            }
            ports += "]}";
        }
        ports += "]}";
    }
    return CameraJson(name, params, ports);
}

// The phase without the blocks (camera block and rates) of the cameras named.
std::vector<std::string> WithoutCameras(const std::vector<std::string>& phase,
                                        const std::set<std::string>& headings) {
    std::vector<std::string> kept;
    bool skipping = false;
    for (const std::string& line : phase) {
        if (line.rfind("Camera ", 0) == 0 || line.rfind("=====", 0) == 0 ||
            line.rfind("*****", 0) == 0) {
            skipping = headings.count(line) > 0;
        }
        if (!skipping) {
            kept.push_back(line);
        }
    }
    return kept;
}

// "" when the capture of a site keeps the safety rules and the cameras' state, writes
// its file, and the report on the capture shows the site's camera phase but in the
// cameras the capture said it could not walk in full (or keep); else what went wrong.
std::string CheckRandomCase(const std::string& site) {
    const SiteCapture capture = CaptureOf(site);
    if (std::string problem = capturetest::CheckSafety(capture.log, capture.totals.notPutBack);
        !problem.empty()) {
        return "safety: " + problem + "\n" + ::testing::PrintToString(capture.totals.notPutBack);
    }
    if (capture.scenario.empty()) {
        return "no scenario written";
    }
    if (std::string problem = NotesInFile(capture); !problem.empty()) {
        return problem;
    }
    // A camera left with a value the capture could not put back is walked on from there
    // as it was left, which a report on the site, whose camera starts over, does not
    // see: it is compared no further, like a camera whose walk was withheld.
    std::set<std::string> withheld;
    for (const std::string& line : capture.totals.notPutBack) {
        withheld.insert(line.substr(0, line.find("): ") + 2));
    }
    for (const std::string& line : capture.progress) {
        for (const char* said : {" not walked: ", " left as it is: ", "post-processing not reset",
                                 "): not kept: ", "capture of this camera ended"}) {
            if (line.find(said) != std::string::npos) {
                withheld.insert(line.substr(0, line.find("): ") + 2));
            }
        }
    }
    const std::vector<std::string> expected = WithoutCameras(ReportPhase(site), withheld);
    const std::vector<std::string> replayed =
        WithoutCameras(ReportPhase(capture.scenario), withheld);
    if (replayed != expected) {
        return FirstDifference(expected, replayed) + "\ncapture:\n" +
               ::testing::PrintToString(capture.progress) + "\n" + capture.scenario;
    }
    return "";
}

// The environment variable's number, or the default when it is not set.
long EnvironmentNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// Seeded cases beyond single failures: the sweep's site with two of its rules failing
// at once, and random sites with one or two failures of their own calls. A fixed number
// runs here; scripts/fuzz capture SECONDS runs this test again and again with fresh
// seeds for that long (QV_CAPTURE_FUZZ_SEED, QV_CAPTURE_FUZZ_CASES and
// QV_CAPTURE_FUZZ_SECONDS, whichever ends first) and keeps each site that finds
// something in QV_CAPTURE_FUZZ_FINDINGS.
TEST(CaptureRandomSweep, PairsOfFailingCallsAndRandomSites) {
    const auto seed = static_cast<std::uint32_t>(EnvironmentNumber("QV_CAPTURE_FUZZ_SEED", 28));
    const long cases = EnvironmentNumber("QV_CAPTURE_FUZZ_CASES", 6);
    const long seconds = EnvironmentNumber("QV_CAPTURE_FUZZ_SECONDS", 0);
    const char* findings = std::getenv("QV_CAPTURE_FUZZ_FINDINGS");
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const auto started = std::chrono::steady_clock::now();
    long run = 0, pairs = 0, randomSites = 0, found = 0;
    while (run < cases && (seconds == 0 || std::chrono::steady_clock::now() - started <
                                               std::chrono::seconds(seconds))) {
        ++run;
        std::string site;
        if (run % 2 == 1) {
            ++pairs;
            const std::vector<std::string>& rules = Fixture().rules;
            const std::size_t first = pick(rules.size());
            std::size_t second = pick(rules.size() - 1);
            second += second >= first ? 1 : 0;
            site = SiteScenario(rules[first] + ", " + rules[second]);
        } else {
            ++randomSites;
            const std::string cameras =
                RandomCamera(rng, "A") + (pick(2) ? ", " + RandomCamera(rng, "B") : "");
            // The site's own calls, one or two of them failing.
            const std::vector<std::string> rules =
                SweepRules({CaptureOf(ScenarioJson(cameras)).log});
            std::string failures;
            for (std::size_t n = 1 + pick(2); n > 0 && !rules.empty(); --n) {
                failures += (failures.empty() ? "" : ", ") + rules[pick(rules.size())];
            }
            site = ScenarioJson(cameras, failures);
        }
        // The site is saved before its case runs and removed when it passes: a case that
        // ends the process is kept too.
        const std::string kept = findings != nullptr
                                     ? std::string(findings) + "\\" + std::to_string(seed) + "-" +
                                           std::to_string(run) + ".json"
                                     : "";
        if (!kept.empty()) {
            std::ofstream(kept, std::ios::binary) << site;
        }
        std::string problem;
        try {
            problem = CheckRandomCase(site);
        } catch (const std::exception& e) {
            problem = std::string("exception: ") + e.what();
        }
        if (!problem.empty()) {
            ++found;
            ADD_FAILURE() << "seed " << seed << ", case " << run << ": " << problem << "\nsite:\n"
                          << site;
        } else if (!kept.empty()) {
            DeleteFileA(kept.c_str());
        }
    }
    std::cout << "seed " << seed << ": " << run << " cases (" << pairs
              << " pairs of failing calls, " << randomSites << " random sites), " << found
              << " found something\n";
}

// The sites the random sweep kept (tests/scenarios/capture_sweep/), each still
// captured safely and replayed as the site showed it.
TEST(CaptureRandomSweep, KeptSitesStayMended) {
    const std::string folder = test::ScenarioPath("capture_sweep\\");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*.json").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << folder;
    int kept = 0;
    do {
        ++kept;
        SCOPED_TRACE(found.cFileName);
        EXPECT_EQ(CheckRandomCase(test::ReadFileText(folder + found.cFileName)), "");
    } while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_GE(kept, 3);
}

// ---- sites of their own -----------------------------------------------------------

// The report's phase on a site and on its capture are the same, and the capture needed
// to withhold nothing.
void ExpectReplayIsTheSite(const std::string& site) {
    const SiteCapture capture = CaptureOf(site);
    EXPECT_EQ(capturetest::CheckSafety(capture.log, capture.totals.notPutBack), "");
    EXPECT_TRUE(capture.totals.notPutBack.empty())
        << ::testing::PrintToString(capture.totals.notPutBack);
    EXPECT_FALSE(std::any_of(capture.progress.begin(), capture.progress.end(),
                             [](const std::string& line) {
                                 return line.find(" not walked: ") != std::string::npos ||
                                        line.find(" left as it is: ") != std::string::npos ||
                                        line.find("post-processing not reset") != std::string::npos;
                             }))
        << ::testing::PrintToString(capture.progress);
    EXPECT_EQ(ReportPhase(capture.scenario), ReportPhase(site)) << capture.scenario;
}

// Whether speeds and gains may be walked is decided at each port: a first port without
// speeds (nothing selected there at open, so nothing to put back) does not keep the
// second port's named gains from being read, nor does a speed count that reads 0 as a
// signed 16-bit number.
TEST(CaptureCases, EachLevelIsDecidedWhereItIsReached) {
    const std::string gains = R"("speeds": [{"pixel_time": 10, "fps": 100,
        "gain": {"min": 1, "max": 2},
        "gains": [{"index": 1, "name": "Low", "bit_depth": 12}, {"index": 2, "name": "High"}]}])";
    const cameratest::Params sensor = {{"ParamSensorWidth", "16"}, {"ParamSensorHeight", "16"}};
    const std::string noSpeeds = CameraJson("N", sensor,
                                            R"("ports": [
        {"value": 0, "name": "Empty"}, {"value": 1, "name": "Named gains", )" +
                                                gains + "}]");
    const std::string wrappedCount = CameraJson("W", sensor, R"("ports": [
        {"value": 0, "name": "Wrapped", "speed_count": 65536},
        {"value": 1, "name": "Named gains", )" + gains + "}]");
    ExpectReplayIsTheSite(ScenarioJson(noSpeeds + ", " + wrappedCount));
}

// Names that differ only past the library's 32-byte buffer come back as one name: the
// report lists both cameras and cannot open either; the capture keeps both, and the
// replay shows the same. Two cameras of one name open the first of them.
TEST(CaptureCases, CamerasOfOneNameAreKept) {
    const std::string prefix(35, 'x');
    ExpectReplayIsTheSite(ScenarioJson(CameraJson(prefix + "-one") + ", " +
                                       CameraJson(prefix + "-two") + ", " + CameraJson("Plain")));
    ExpectReplayIsTheSite(ScenarioJson(CameraJson("Twin") + ", " + CameraJson("Twin")));
}

// A stream that starts late and stops after three frames half a second apart is
// recorded at its rate, 2 fps, with its stop and its delay, by the program's own run
// (its buffer, its waits; the last wait shortened). The simulated library once delivered
// such a late first frame tens of milliseconds late, and the capture recorded 12 fps and
// more for 10 fps frames a tenth of a second apart. The measurement spans a second, so
// that the lateness a busy machine adds to the capture's wake-ups at the first and the
// last frame (tens of milliseconds) stays within the 10 % held here either way; the
// delay is written in tenths, and a late wake-up at the first frame may add one.
TEST(CaptureCases, LateStreamThatStopsIsRecordedAtItsRate) {
    const std::string site = ScenarioJson(
        CameraJson("Late", {{"ParamSensorWidth", "2048"}, {"ParamSensorHeight", "2048"}},
                   R"("ports": [{"value": 0,
        "speeds": [{"pixel_time": 10, "fps": 2, "first_frame_delay_ms": 2500,
            "max_frames": 3}]}])"));
    const loadertest::ScenarioFile file(site);
    const loadertest::ScopedSearchPath path(test::SimFolder());
    const test::TempFolder folder;
    capture::CaptureSettings settings;                            // the program's 5 frames and 5 s
    settings.timing.frameWait = std::chrono::milliseconds(4000);  // beyond the first frame
    settings.bytesPerMiB = std::uint64_t{64} << 10;               // 8 MiB frames fit
    settings.systemsInfoPause = std::chrono::milliseconds(0);
    settings.sections = loadertest::CameraPhaseOnly();
    ReportContext context;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(capture::RunCapture({folder.Path() + "site.json"}, context, out, err, settings),
              capture::kExitWritten)
        << err.str();
    loadertest::ReleaseTavixModule();
    const sim::Scenario captured =
        sim::ParseScenario(test::ReadFileText(folder.Path() + "site.json"), "capture");
    ASSERT_EQ(captured.cameras.size(), 1u);
    ASSERT_EQ(captured.cameras[0].ports.size(), 1u);
    ASSERT_EQ(captured.cameras[0].ports[0].speeds.size(), 1u);
    const sim::Speed& speed = captured.cameras[0].ports[0].speeds[0];
    EXPECT_NEAR(speed.fps, 2.0, 0.2) << out.str();
    EXPECT_EQ(speed.maxFrames, std::optional<std::uint32_t>(3));
    EXPECT_GE(speed.firstFrameDelayMs, 2500u);
    EXPECT_LE(speed.firstFrameDelayMs, 2600u);
}

// A site without cameras costs no frame-rate buffer: the report's section, which the
// capture runs, is not reached and never asks for the memory figures.
TEST(CaptureCases, NoCamerasNoFrameBuffer) {
    const loadertest::ScenarioFile file(ScenarioJson(""));
    const loadertest::ScopedSearchPath path(test::SimFolder());
    capture::CaptureSettings settings = SweepSettings();
    int asked = 0;
    settings.queryMemory = [&asked] {
        ++asked;
        return std::optional<kx::PhysicalMemory>();
    };
    ReportContext context;
    const capture::SiteRecord record = capture::CaptureSite(context, settings);
    loadertest::ReleaseTavixModule();
    EXPECT_EQ(asked, 0);
    EXPECT_NE(record.report.find("No cameras found"), std::string::npos) << record.report;
}

}  // namespace
