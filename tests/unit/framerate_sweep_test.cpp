// A failure injected on every call the frame-rate section makes, one run each: every
// run ends, closes every camera it opened and prints at most one error line per camera.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "framerate_support.h"

namespace {

const std::string kCameras = R"("cameras": [
    {"name": "Cam-A", "params": {"ParamSensorWidth": 16, "ParamSensorHeight": 16,
       "ParamExposureResolution": 1, "ParamClearMode": 1, "ParamMetadataEnabled": 1},
     "ports": [{"value": 0, "name": "Normal", "speeds": [{"name": "fast", "fps": 300}]},
               {"value": 3, "name": "Other", "speeds": [{"pixel_time": 5, "fps": 300},
                                                        {"pixel_time": 10, "fps": 300}]}]},
    {"name": "Cam-B", "params": {"ParamSensorWidth": 16, "ParamSensorHeight": 16},
     "ports": [{"value": 0, "name": "Only", "speeds": [{"name": "one", "fps": 300}]}]}])";

frtest::SectionRun RunWithFailures(const std::string& failures) {
    return frtest::RunSection("{" + kCameras + R"(, "failures": [)" + failures + "]}",
                              {"Cam-A", "Cam-B"});
}

// The lines of each camera's block that are neither its header nor a rate line.
std::map<std::string, std::vector<std::string>> OtherLinesPerCamera(
    const std::vector<std::string>& lines) {
    static const std::regex header(R"(Camera \d+ \('.*'\):)");
    std::map<std::string, std::vector<std::string>> other;
    std::string camera;
    for (const std::string& line : lines) {
        if (std::regex_match(line, header)) {
            camera = line;
            other[camera];
        } else if (!camera.empty() && line != std::string(30, '-') &&
                   line != std::string(30, '=') && !frtest::RateOf(line) &&
                   line.find("): N/A FPS") == std::string::npos) {
            other[camera].push_back(line);
        }
    }
    return other;
}

TEST(FrameRateSweep, FailureOnEveryCallEndsCleanly) {
    const frtest::SectionRun clean = RunWithFailures("");
    ASSERT_EQ(OtherLinesPerCamera(clean.lines).size(), 2u) << ::testing::PrintToString(clean.lines);

    // The section's calls lie between the initialisation and the uninitialisation.
    std::map<std::string, int> seen;
    std::vector<std::string> rules;
    bool inSection = false;
    for (const test::SimCall& call : clean.log.Calls()) {
        const std::string& entry = call.entry;
        ++seen[entry];
        if (entry == "tv_tavix_init") {
            inSection = true;
            continue;
        }
        if (entry == "tv_tavix_uninit") {
            break;
        }
        // The close cannot fail visibly: its result is ignored and nothing follows it.
        if (inSection && entry != "tv_cam_close") {
            rules.push_back(R"({"entry": ")" + entry + R"(", "call": )" +
                            std::to_string(seen[entry]) + R"(, "code": 77})");
        }
    }
    ASSERT_GT(rules.size(), 30u) << clean.log.Calls().size() << " calls";

    for (const std::string& rule : rules) {
        SCOPED_TRACE(rule);
        const frtest::SectionRun run = RunWithFailures(rule);
        EXPECT_EQ(run.lifecycle, "");
        const auto other = OtherLinesPerCamera(run.lines);
        EXPECT_EQ(other.size(), 2u) << ::testing::PrintToString(run.lines);
        for (const auto& [camera, extra] : other) {
            EXPECT_LE(extra.size(), 1u) << camera << ": " << ::testing::PrintToString(extra);
        }
    }
}

}  // namespace
