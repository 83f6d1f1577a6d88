// The camera phase with a failure injected on each of its library calls in turn: every
// run ends normally, prints exactly one error line for the failed call (none for the
// calls whose failure is tolerated), closes every camera it opened and reports the
// other camera in full.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "report/report_driver.h"
#include "unit/camera_test_support.h"
#include "unit/sim_test_api.h"

namespace {

using namespace cameratest;

const std::string kSeparator(60, '*');
const std::string kInjectedText = "error code: -77 (sweep failure)";

// Two cameras with two ports each, named and unnamed speeds and gains, multiple
// regions on one port, post-processing with and without parameters, live temperature.
std::string SweepCamera(const std::string& name) {
    return CameraJson(name, {{"ParamTemperature", R"({"value": 0, "live": true})"}},
                      R"("ports": [
        {"value": 3, "name": "Fast", "roi": {"available": true, "max": 4}, "speeds": [
            {"name": "Named", "gain": {"min": 1, "max": 2},
             "gains": [{"index": 1, "name": "High", "bit_depth": 12}]},
            {"pixel_time": 20, "gain": {"min": 0, "max": 0}}]},
        {"value": 1, "name": "Slow", "speeds": [{"pixel_time": 0}]}],
      "post_processing": {"features": [
        {"name": "F", "id": 1, "parameters": [
            {"name": "P", "id": 2, "min": 0, "max": 9, "default": 1, "current": 2}]},
        {"name": "G", "id": 3}]})");
}

// The camera phase as the program runs it (listing, reports, no frame-rate tests), the
// systems info pauses left out; the lines between its separators and the call log.
struct PhaseRun {
    std::vector<std::string> report;  // every line of the run
    std::vector<std::string> phase;   // the camera phase's lines
    test::SimLog log;
};

PhaseRun RunCameraPhase(const std::string& scenarioJson) {
    test::ScopedSimLog log;
    const std::vector<std::string> report = ReportCameraPhase(scenarioJson);
    // The phase stands between the separator after the API version line and the
    // separator before the unload line.
    std::vector<std::string> phase;
    auto begin = std::find(report.begin(), report.end(), "TAVIX API version: 3.2.1");
    auto end = std::find(report.begin(), report.end(), "TAVIX library unloaded");
    if (begin != report.end() && end != report.end() && end - begin >= 3) {
        phase.assign(begin + 2, end - 1);
    }
    return {report, phase, log.Read()};
}

// Each camera's block by its name: the lines from its heading to the next heading (or
// the separator after the last), without the equals line between cameras.
std::map<std::string, std::vector<std::string>> Blocks(const std::vector<std::string>& phase) {
    std::map<std::string, std::vector<std::string>> blocks;
    std::vector<std::string>* current = nullptr;
    for (const std::string& line : phase) {
        if (line == kSeparator) {  // before the frame-rate tests
            break;
        }
        const std::size_t quote = line.find(" ('");
        if (line.rfind("Camera ", 0) == 0 && quote != std::string::npos &&
            line.size() > quote + 5 && line.compare(line.size() - 3, 3, "'):") == 0) {
            current = &blocks[line.substr(quote + 3, line.size() - quote - 6)];
        }
        if (current != nullptr && line != std::string(30, '=')) {
            current->push_back(line);
        }
    }
    return blocks;
}

// The camera a call belongs to, by name; empty for calls without a camera.
std::string CameraOf(const test::SimCall& call, const std::map<std::string, std::string>& handles,
                     const std::vector<std::string>& names) {
    if (call.entry == "tv_cam_open") {
        return test::SimLogText(call.Arg("name"));
    }
    if (call.entry == "tv_cam_get_name") {
        const std::size_t index = std::stoul(call.Arg("index"));
        return index < names.size() ? names[index] : "";
    }
    const auto found = handles.find(call.Arg("handle"));
    return found == handles.end() ? "" : found->second;
}

// Failures the report tolerates: the features flag and maximum, the two ids, the live
// flag, and the close (whose result is ignored).
bool Tolerated(const test::SimCall& call) {
    if (call.entry == "tv_cam_close") {
        return true;
    }
    const std::string id = call.Arg("id");
    return call.entry == "tv_get_param" &&
           (id == test::Hex(ParamRoiCount) || id == test::Hex(ParamPpFeatureId) ||
            id == test::Hex(ParamPpParamId) || id == test::Hex(ParamTemperature));
}

TEST(CameraFailureSweep, EveryFailedCallEndsOnlyItsCameraWithOneErrorLine) {
    const std::vector<std::string> names = {"A", "B"};
    const std::string cameras = SweepCamera("A") + ", " + SweepCamera("B");
    const PhaseRun clean = RunCameraPhase(ScenarioJson(cameras));
    const auto cleanBlocks = Blocks(clean.phase);
    ASSERT_EQ(cleanBlocks.size(), 2u) << ::testing::PrintToString(clean.report);
    ASSERT_EQ(cleanBlocks.at("A").size(), 30u) << ::testing::PrintToString(cleanBlocks.at("A"));

    // The calls of the phase, each with the rule that fails exactly that call.
    const std::set<std::string> phaseEntries = {
        "tv_cam_get_total", "tv_cam_get_name", "tv_cam_open",       "tv_cam_close",
        "tv_get_param",     "tv_set_param",    "tv_get_enum_param", "tv_enum_str_length"};
    std::map<std::string, std::string> handles;
    std::map<std::tuple<std::string, std::string, std::string, std::string>, int> counts;
    int swept = 0;
    for (const test::SimCall& call : clean.log.Calls()) {
        if (phaseEntries.count(call.entry) == 0) {
            continue;
        }
        if (call.entry == "tv_cam_open") {
            handles[call.Out("handle")] = test::SimLogText(call.Arg("name"));
        }
        const std::string camera = CameraOf(call, handles, names);
        const std::string attribute = call.entry == "tv_get_param" ? call.Arg("attr") : "";
        const int n = ++counts[{call.entry, call.Arg("id"), attribute, camera}];
        std::string rule = R"({"entry": ")" + call.entry + R"(", "call": )" + std::to_string(n) +
                           R"(, "code": -77, "message": "sweep failure")";
        if (!call.Arg("id").empty()) {
            rule += R"(, "param": ")" + call.Arg("id") + "\"";
        }
        if (!attribute.empty()) {
            rule += R"(, "attribute": )" + attribute;
        }
        if (!camera.empty()) {
            rule += R"(, "camera": ")" + camera + "\"";
        }
        rule += "}";

        SCOPED_TRACE(call.line + "  failed by  " + rule);
        ++swept;
        const PhaseRun run = RunCameraPhase(ScenarioJson(cameras, rule));
        ASSERT_FALSE(run.report.empty());
        EXPECT_EQ(run.report.back(), "All tasks done");
        EXPECT_EQ(run.log.CheckCamerasClosedOnce(), "");
        EXPECT_EQ(run.log.CheckNothingAfterClose(), "");
        // The rule failed that call and no other.
        std::vector<test::SimCall> injected;
        for (const test::SimCall& logged : run.log.Calls()) {
            if (logged.Out("injected") == "1") {
                injected.push_back(logged);
            }
        }
        ASSERT_EQ(injected.size(), 1u);
        EXPECT_EQ(injected[0].entry, call.entry);
        EXPECT_EQ(injected[0].args, call.args);

        std::vector<std::string> errorLines;
        for (const std::string& line : run.phase) {
            if (line.find(kInjectedText) != std::string::npos) {
                errorLines.push_back(line);
            }
        }
        const auto blocks = Blocks(run.phase);
        if (camera.empty() || call.entry == "tv_cam_get_name") {
            // The list failed: its one line is the whole phase.
            ASSERT_EQ(run.phase.size(), 1u) << ::testing::PrintToString(run.phase);
            EXPECT_EQ(run.phase[0].rfind("Failure getting camera", 0), 0u) << run.phase[0];
            EXPECT_EQ(errorLines.size(), 1u);
            continue;
        }
        ASSERT_EQ(blocks.size(), 2u) << ::testing::PrintToString(run.phase);
        const std::string other = camera == "A" ? "B" : "A";
        EXPECT_EQ(blocks.at(other), cleanBlocks.at(other));
        const std::vector<std::string>& failed = blocks.at(camera);
        if (Tolerated(call)) {
            EXPECT_TRUE(errorLines.empty()) << ::testing::PrintToString(errorLines);
            // One line changes (or the live temperature line goes); nothing else.
            const std::vector<std::string>& whole = cleanBlocks.at(camera);
            EXPECT_LE(whole.size() - failed.size(), 1u);
            std::size_t differing = 0;
            for (std::size_t i = 0; i < std::min(whole.size(), failed.size()); ++i) {
                differing += whole[i] != failed[i];
            }
            EXPECT_LE(differing, 1u) << ::testing::PrintToString(failed);
        } else {
            ASSERT_EQ(errorLines.size(), 1u) << ::testing::PrintToString(run.phase);
            EXPECT_EQ(failed.back(), errorLines[0]);
            EXPECT_EQ(errorLines[0].rfind("Failure ", 0), 0u) << errorLines[0];
        }
    }
    EXPECT_GT(swept, 150);
    std::cout << swept << " calls swept\n";
}

}  // namespace
