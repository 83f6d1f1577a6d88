// Post-processing and the other features of a camera's block, against the simulated
// library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/camera_test_support.h"

namespace {

using namespace cameratest;

// The block after the (empty) readout table: the post-processing lines to its end.
std::vector<std::string> PpLines(const std::string& postProcessing,
                                 const std::string& failures = "", const Params& params = {}) {
    // The empty ports list is given in each scenario, so the table prints its heading and nothing
    // more. An empty postProcessing leaves the member out of the JSON altogether, which is a
    // different input from an object with an empty feature list.
    const std::string more =
        R"("ports": [])" +
        (postProcessing.empty() ? "" : R"(, "post_processing": )" + postProcessing);
    std::vector<std::string> lines = LinesFrom(
        CameraBlock(ScenarioJson(CameraJson("Cam", params, more), failures)), "Port/Speed/Gain");
    // LinesFrom returns nothing when the heading was never printed, for instance because the block
    // failed earlier. Erasing from an empty vector is undefined, so the guard lets such a run show
    // up as a plain mismatch in the caller's comparison.
    if (!lines.empty()) {
        lines.erase(lines.begin());
    }
    return lines;
}

// Two features: "Denoise" (id 1) with parameters "On" (id 11) and "Level" (id 12), and
// "Plain" (id 5) without parameters.
const std::string kTwoFeatures = R"({"features": [
    {"name": "Denoise", "id": 1, "parameters": [
        {"name": "On", "id": 11, "min": 0, "max": 1, "default": 0, "current": 1},
        {"name": "Level", "id": 12, "min": 1, "max": 4294967295, "default": 50, "current": 35}]},
    {"name": "Plain", "id": 5}]})";
// Expected lines for kTwoFeatures. The number after "Feature" or "Parameter" is the position
// counted from 0, while the id comes from the scenario, so the second feature prints as index 1
// with id 5.
const std::string kFeature0 = "  Feature 0: id=1, name='Denoise', parameters=2";
const std::string kParam0 = "    Parameter 0: id=11, name='On', min=0, max=1, default=0, current=1";
// The maximum 4294967295 is the largest unsigned 32-bit value; printed through a signed 32-bit
// type it would come out as -1.
const std::string kParam1 =
    "    Parameter 1: id=12, name='Level', min=1, max=4294967295, default=50, current=35";
const std::string kFeature1 = "  Feature 1: id=5, name='Plain', parameters=0";

// In the failure cases the expected lines also fix when output appears. The heading comes only
// after availability and feature count are read, and a feature or parameter line only once the
// values it needs are read, so a failed parameter count leaves no "Feature 0" line. Unreadable ids
// are the exception: they print as -1 and the listing goes on.
TEST(PostProcessing, PrintsEveryFeatureAndParameterOrNA) {
    struct Case {
        const char* what;
        std::string postProcessing;
        std::string failures;
        std::vector<std::string> lines;
    };
    // The two large counts pin down integer widths. 65536 is 0 in its low 16 bits but not 0 as a
    // whole, so the heading is printed and no feature follows. 32768 is -32768 as a signed 16-bit
    // number, so the parameter loop does not run, yet the feature line shows the full 32768.
    const Case cases[] = {
        {"not available", "", "", {"Post-processing: N/A"}},
        {"not available, though listed",
         R"({"available": false, "features": [{"name": "X"}]})",
         "",
         {"Post-processing: N/A"}},
        {"available with no feature", R"({"features": []})", "", {"Post-processing: N/A"}},
        {"a feature count of 65536 is no feature only in 16 bits",
         R"({"feature_count": 65536, "features": [{"name": "X"}]})",
         "",
         {"Post-processing:"}},
        {"a parameter count of 32768 is printed whole but lists no parameter",
         R"({"features": [{"name": "X", "id": 4, "parameter_count": 32768}]})",
         "",
         {"Post-processing:", "  Feature 0: id=4, name='X', parameters=32768"}},
        {"features with and without parameters",
         kTwoFeatures,
         "",
         {"Post-processing:", kFeature0, kParam0, kParam1, kFeature1}},
        {"a feature id that cannot be read is -1",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpFeatureId", "pp_feature": 0})",
         {"Post-processing:", "  Feature 0: id=-1, name='Denoise', parameters=2", kParam0, kParam1,
          kFeature1}},
        {"a parameter id that cannot be read is -1",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpParamId", "pp_parameter": 1})",
         {"Post-processing:", kFeature0, kParam0,
          "    Parameter 1: id=-1, name='Level', min=1, max=4294967295, default=50, current=35",
          kFeature1}},
        {"availability read fails",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpIndex", "attribute": "AttrAvailable"})",
         {"Failure reading camera post-processing availability" + kInjected}},
        {"feature count read fails",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpIndex", "attribute": "AttrCount"})",
         {"Failure reading PP feature count" + kInjected}},
        {"a feature name read fails: the earlier features stay",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpFeatureName", "call": 2})",
         {"Post-processing:", kFeature0, kParam0, kParam1,
          "Failure reading PP feature name" + kInjected}},
        {"selecting a feature fails",
         kTwoFeatures,
         R"({"entry": "tv_set_param", "param": "ParamPpIndex", "value": 1})",
         {"Post-processing:", kFeature0, kParam0, kParam1,
          "Failure selecting next PP feature" + kInjected}},
        {"parameter count",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpParamIndex", "attribute": "AttrCount"})",
         {"Post-processing:", "Failure reading PP parameter count" + kInjected}},
        {"selecting a parameter",
         kTwoFeatures,
         R"({"entry": "tv_set_param", "param": "ParamPpParamIndex", "value": 1})",
         {"Post-processing:", kFeature0, kParam0,
          "Failure selecting next PP parameter" + kInjected}},
        {"parameter name",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpParamName"})",
         {"Post-processing:", kFeature0, "Failure reading PP parameter name" + kInjected}},
        {"parameter minimum",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpParam", "attribute": "AttrMin"})",
         {"Post-processing:", kFeature0, "Failure reading PP parameter min. value" + kInjected}},
        {"parameter maximum",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpParam", "attribute": "AttrMax"})",
         {"Post-processing:", kFeature0, "Failure reading PP parameter max. value" + kInjected}},
        {"parameter default",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpParam", "attribute": "AttrDefault"})",
         {"Post-processing:", kFeature0, "Failure reading PP parameter default value" + kInjected}},
        {"parameter current value",
         kTwoFeatures,
         R"({"entry": "tv_get_param", "param": "ParamPpParam", "attribute": "AttrCurrent"})",
         {"Post-processing:", kFeature0, "Failure reading PP parameter current value" + kInjected}},
    };
    // EXPECT_EQ does not stop the test, so later cases still run after a mismatch; the trace tells
    // which case the mismatch belongs to.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PpLines(c.postProcessing, c.failures), c.lines);
    }
}

// The odd values rule out looser checks: 2 would pass a test for nonzero, and 257 is 0x101, whose
// low byte is 1, so it would pass after narrowing to 8 bits. A failed read of the flag only drops
// the line and prints no failure message, unlike a failed count or name read in post-processing.
TEST(OtherFeatures, PrintsTheLiveTemperatureLineOnlyForAFlagOfExactlyOne) {
    struct Case {
        const char* what;
        // JSON text used as the value of ParamTemperature; "null" here is the JSON literal, not an
        // empty string.
        std::string temperature;
        std::string failures;
        bool line;
    };
    // Matches only the read of the live attribute. The case that uses it has the flag set to true,
    // so the missing line can come only from the failure.
    const std::string liveFails =
        R"({"entry": "tv_get_param", "param": "ParamTemperature", "attribute": "AttrLive"})";
    const Case cases[] = {
        {"live 1", R"({"value": 0, "live": true})", "", true},
        {"live 0", R"({"value": 0, "live": false})", "", false},
        {"live 2", R"({"value": 0, "live": 2})", "", false},
        {"live 257", R"({"value": 0, "live": 257})", "", false},
        {"no temperature", "null", "", false},
        {"the live read fails", R"({"value": 0, "live": true})", liveFails, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // PpLines gets no post-processing here, so its N/A line comes first in each case, and the
        // features line, when expected, follows it.
        std::vector<std::string> expected = {"Post-processing: N/A"};
        if (c.line) {
            expected.push_back("Other features: live-temp-readout=YES");
        }
        // The plain camera has no ParamTemperature, so CameraJson appends this entry instead of
        // replacing one.
        EXPECT_EQ(PpLines("", c.failures, {{"ParamTemperature", c.temperature}}), expected);
    }
}

}  // namespace
