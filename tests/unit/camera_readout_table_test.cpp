// The port, speed and gain table of a camera's block, against the simulated library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/camera_test_support.h"
#include "unit/sim_test_api.h"

namespace {

using namespace cameratest;

// The block from the table's heading to its end.
std::vector<std::string> TableLines(const std::string& ports, const std::string& failures = "") {
    // The range runs on past the table, so expected lists end with the post-processing line unless
    // a failure ended the block first.
    return LinesFrom(
        CameraBlock(ScenarioJson(CameraJson("Cam", {}, R"("ports": )" + ports), failures)),
        "Port/Speed/Gain table:");
}

// One port "A" of value 0 with the given speeds (JSON array members).
std::string OnePort(const std::string& speeds, const std::string& more = "") {
    // Extra port members go before the speeds, with a comma only when there are some. OnePort("")
    // gives [{"value": 0, "name": "A", "speeds": []}], and a second argument such as
    // "name_length": 0 lands between the name and the speeds.
    return R"([{"value": 0, "name": "A", )" + (more.empty() ? "" : more + ", ") + R"("speeds": [)" +
           speeds + "]}]";
}

const std::string kHeading = "Port/Speed/Gain table:";
const std::string kPortA = "  Port 0: 'A'";
// This line closes each port's own part, after its speeds, so a table of two ports shows it twice.
const std::string kNoMroi = "    Features: MROI=N/A";
const std::string kNoPp = "Post-processing: N/A";

// A case of a table test: the scenario's ports or failure, and the lines expected.
struct TableCase {
    // Used as the trace text, so a mismatch names its case.
    const char* what;
    // PrintsEveryPortSpeedAndGain puts the ports JSON here; the two failure tests keep their ports
    // fixed and put the failure JSON here.
    std::string scenario;
    std::vector<std::string> lines;
};

TEST(ReadoutTable, PrintsEveryPortSpeedAndGain) {
    // The gain walk must end for odd ranges. With minimum 1, maximum 4 and increment 2 it visits 1
    // and 3, since 5 is past the maximum. An increment of 0 would repeat gain 1 forever. Near
    // 32767 the sum must not wrap: 32000 plus 1000 is 33000, which as a signed 16-bit number is
    // -32536, below the maximum, and the walk would go on. The speed count 32768 likewise becomes
    // -32768 and lists no speed.
    const TableCase cases[] = {
        {"no port", "[]", {kHeading, kNoPp}},
        {"a port without speeds", OnePort(""), {kHeading, kPortA, kNoMroi, kNoPp}},
        {"named speed, named and unnamed gains",
         OnePort(R"({"name": "Fast", "gain": {"min": 1, "max": 2}, "bit_depth": 14,
                     "gains": [{"index": 1, "name": "High", "bit_depth": 12}]})"),
         {kHeading, kPortA, "    Speed 0: 'Fast'", "      Gain 1: 'High' (12-bit)",
          "      Gain 2:  (14-bit)", kNoMroi, kNoPp}},
        {"unnamed speeds show their frequency: pixel times 10, 30 and 0",
         OnePort(R"({"pixel_time": 10}, {"pixel_time": 30}, {"pixel_time": 0})"),
         {kHeading, kPortA, "    Speed 0: 100 MHz", "      Gain 1:  (16-bit)",
          "    Speed 1: 33.3333 MHz", "      Gain 1:  (16-bit)", "    Speed 2: 0 MHz",
          "      Gain 1:  (16-bit)", kNoMroi, kNoPp}},
        {"gain minimum above the maximum",
         OnePort(R"({"name": "S", "gain": {"min": 3, "max": 1, "default": 3}})"),
         {kHeading, kPortA, "    Speed 0: 'S'", kNoMroi, kNoPp}},
        {"gain increment 2",
         OnePort(R"({"name": "S", "gain": {"min": 1, "max": 4, "increment": 2}})"),
         {kHeading, kPortA, "    Speed 0: 'S'", "      Gain 1:  (16-bit)",
          "      Gain 3:  (16-bit)", kNoMroi, kNoPp}},
        {"gain increment 0 ends the walk after the first gain",
         OnePort(R"({"name": "S", "gain": {"min": 1, "max": 3, "increment": 0}})"),
         {kHeading, kPortA, "    Speed 0: 'S'", "      Gain 1:  (16-bit)", kNoMroi, kNoPp}},
        {"negative gain increment ends the walk after the first gain",
         OnePort(R"({"name": "S", "gain": {"min": 1, "max": 3, "increment": -1}})"),
         {kHeading, kPortA, "    Speed 0: 'S'", "      Gain 1:  (16-bit)", kNoMroi, kNoPp}},
        {"a walk up to the largest index ends there",
         OnePort(R"({"name": "S", "gain": {"min": 32766, "max": 32767}})"),
         {kHeading, kPortA, "    Speed 0: 'S'", "      Gain 32766:  (16-bit)",
          "      Gain 32767:  (16-bit)", kNoMroi, kNoPp}},
        {"a step past the largest index ends the walk",
         OnePort(R"({"name": "S", "gain": {"min": 32000, "max": 32767, "increment": 1000}})"),
         {kHeading, kPortA, "    Speed 0: 'S'", "      Gain 32000:  (16-bit)", kNoMroi, kNoPp}},
        {"a speed count of 32768 is negative as a 16-bit count",
         OnePort(R"({"name": "S"})", R"("speed_count": 32768)"),
         {kHeading, kPortA, kNoMroi, kNoPp}},
        {"port values differ from their indices",
         R"([{"value": 2, "name": "Low", "speeds": []}, {"value": 5, "name": "High", )"
         R"("speeds": []}])",
         {kHeading, "  Port 0: 'Low'", kNoMroi, "  Port 1: 'High'", kNoMroi, kNoPp}},
        {"a port name length of 0 is an empty name",
         OnePort("", R"("name_length": 0)"),
         {kHeading, "  Port 0: ''", kNoMroi, kNoPp}},
        {"a port name filling its length without a zero",
         OnePort("", R"("name_length": 1)"),
         {kHeading, kPortA, kNoMroi, kNoPp}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TableLines(c.scenario), c.lines);
    }
}

// One region is the whole sensor's normal case, so a maximum of 1 shows N/A. Availability counts
// as true for 2 as well, unlike the temperature flag, which must be exactly 1. Neither failed read
// ends the block: an unreadable availability shows a question mark, an unreadable maximum shows
// N/A, and the post-processing line still follows.
TEST(ReadoutTable, FeaturesLineShowsMultipleRegionsOnlyWhenAvailableWithAtLeastTwo) {
    struct Case {
        const char* roi;
        std::string failures;
        const char* line;
    };
    const Case cases[] = {
        {R"({"available": true, "max": 1})", "", "    Features: MROI=N/A"},
        {R"({"available": true, "max": 4})", "", "    Features: MROI=Yes(4)"},
        {R"({"available": false, "max": 4})", "", "    Features: MROI=N/A"},
        {R"({"available": 2, "max": 16})", "", "    Features: MROI=Yes(16)"},
        {R"({"available": true, "max": 4})",
         R"({"entry": "tv_get_param", "param": "ParamRoiCount", "attribute": "AttrAvailable"})",
         "    Features: MROI=?"},
        {R"({"available": true, "max": 4})",
         R"({"entry": "tv_get_param", "param": "ParamRoiCount", "attribute": "AttrMax"})",
         "    Features: MROI=N/A"},
    };
    for (const Case& c : cases) {
        // There is no description field here, and three cases share the same region JSON, so the
        // failure text is needed to tell them apart.
        SCOPED_TRACE(std::string(c.roi) + " " + c.failures);
        EXPECT_EQ(TableLines(OnePort("", std::string(R"("roi": )") + c.roi), c.failures),
                  (std::vector<std::string>{kHeading, kPortA, c.line, kNoPp}));
    }
}

// The failures strike at speed 1, so the output of speed 0 must survive. A gain's line needs both
// its name and its bit depth, so the gain that fails has no line of its own. After the message
// neither the features line nor the post-processing line may appear.
TEST(ReadoutTable, AFailureEndsTheBlockWithItsLabelledMessage) {
    // Port 0 with two speeds of gains 1 and 2; gain 1 of speed 1 is named.
    const std::string ports = OnePort(R"({"name": "S0", "gain": {"min": 1, "max": 2}},
                                         {"name": "S1", "gain": {"min": 1, "max": 2},
                                          "gains": [{"index": 1, "name": "G"}]})");
    // These five lines start each case's expected output; the cases list only what comes after
    // them.
    const std::vector<std::string> speed0 = {kHeading, kPortA, "    Speed 0: 'S0'",
                                             "      Gain 1:  (16-bit)", "      Gain 2:  (16-bit)"};
    // The speed, gain and value members narrow a failure to one call, so the same reads for speed
    // 0 succeed. Labels differ by step: the gain range messages say only S1, the others carry the
    // port too, as in P0-S1-G2. The results 2 and 65535 are nonzero and still count as failures,
    // so a call must not be judged by a plain nonzero test.
    const TableCase cases[] = {
        // lines after speed 0's
        {"gain minimum of speed 1: the speed part alone",
         R"({"entry": "tv_get_param", "param": "ParamGainIndex", "attribute": "AttrMin", )"
         R"("speed": 1})",
         {"    Speed 1: 'S1'", "Failure reading S1 gain min index" + kInjected}},
        {"gain maximum",
         R"({"entry": "tv_get_param", "param": "ParamGainIndex", "attribute": "AttrMax", )"
         R"("speed": 1})",
         {"    Speed 1: 'S1'", "Failure reading S1 gain max index" + kInjected}},
        {"gain increment",
         R"({"entry": "tv_get_param", "param": "ParamGainIndex", "attribute": "AttrIncrement",
             "speed": 1})",
         {"    Speed 1: 'S1'", "Failure reading S1 gain increment value" + kInjected}},
        {"gain name: the whole gain label",
         R"({"entry": "tv_get_param", "param": "ParamGainName", "attribute": "AttrAvailable",
             "speed": 1, "gain": 2})",
         {"    Speed 1: 'S1'", "      Gain 1: 'G' (16-bit)",
          "Failure reading P0-S1-G2 name availability" + kInjected}},
        {"gain name",
         R"({"entry": "tv_get_param", "param": "ParamGainName", "attribute": "AttrCurrent",
             "speed": 1, "gain": 1})",
         {"    Speed 1: 'S1'", "Failure reading P0-S1-G1 name" + kInjected}},
        {"bit depth",
         R"({"entry": "tv_get_param", "param": "ParamBitDepth", "speed": 1, "gain": 1})",
         {"    Speed 1: 'S1'", "Failure reading P0-S1-G1 bit depth" + kInjected}},
        {"selecting a gain",
         R"({"entry": "tv_set_param", "param": "ParamGainIndex", "speed": 1, "value": 2})",
         {"    Speed 1: 'S1'", "      Gain 1: 'G' (16-bit)",
          "Failure selecting P0-S1-G2" + kInjected}},
        {"selecting a speed, the call returning 2",
         R"({"entry": "tv_set_param", "param": "ParamSpeedIndex", "value": 1, "result": 2})",
         {"Failure selecting P0-S1" + kInjected}},
        {"speed name",
         R"({"entry": "tv_get_param", "param": "ParamSpeedName", "attribute": "AttrCurrent",
             "speed": 1})",
         {"Failure reading P0-S1 name" + kInjected}},
        {"speed name availability, the call returning 65535",
         R"({"entry": "tv_get_param", "param": "ParamSpeedName", "attribute": "AttrAvailable",
             "speed": 1, "result": 65535})",
         {"Failure reading P0-S1 name availability" + kInjected}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected = speed0;
        // The failing part is appended to the copy of speed 0's lines, which keeps the shared
        // vector unchanged for the next case.
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(TableLines(ports, c.scenario), expected);
    }
}

// The expected lines fix the order of steps for a port: name length, value and name, selection,
// then its heading line, then the speed count. That is why a failed selection leaves no "Port 1"
// line, while a failed speed count comes after it.
TEST(ReadoutTable, PortFailuresNameThePort) {
    const TableCase cases[] = {
        {"port count",
         R"({"entry": "tv_get_param", "param": "ParamReadoutPort", "attribute": "AttrCount"})",
         {kHeading, "Failure reading port count" + kInjected}},
        {"name length",
         R"({"entry": "tv_enum_str_length", "index": 1})",
         {kHeading, kPortA, kNoMroi, "Failure reading P1 name length" + kInjected}},
        {"value and name",
         R"({"entry": "tv_get_enum_param", "index": 1})",
         {kHeading, kPortA, kNoMroi, "Failure reading P1 value and name" + kInjected}},
        {"selecting",
         R"({"entry": "tv_set_param", "param": "ParamReadoutPort", "value": 7})",
         {kHeading, kPortA, kNoMroi, "Failure selecting P1" + kInjected}},
        {"speed count",
         R"({"entry": "tv_get_param", "param": "ParamSpeedIndex", "attribute": "AttrCount", )"
         R"("port": 1})",
         {kHeading, kPortA, kNoMroi, "  Port 1: 'B'",
          "Failure reading P1 speed count" + kInjected}},
    };
    // The second port has index 1 and value 7. Messages and most filters use the index, but the
    // selecting case filters on 7, the value that is written.
    const std::string ports =
        R"([{"value": 0, "name": "A", "speeds": []}, {"value": 7, "name": "B", "speeds": []}])";
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TableLines(ports, c.scenario), c.lines);
    }
}

// A port is selected by its enumeration value, never by its index.
TEST(ReadoutTable, SelectsEachPortByItsValue) {
    // The values 2 and 5 differ from the indices 0 and 1, so writing an index by mistake would
    // change the logged values.
    const CameraRun run = ReportScenarioCameras(
        ScenarioJson(CameraJson("Cam", {},
                                R"("ports": [{"value": 2, "name": "Low", "speeds": []},
                     {"value": 5, "name": "High", "speeds": []}])")));
    std::vector<std::string> written;
    for (const test::SimCall& call : run.log.CallsOf("tv_set_param")) {
        // The log has the writes of other parameters too, and it keeps ids as hexadecimal text, so
        // the constant is converted before it is compared.
        if (call.Arg("id") == test::Hex(ParamReadoutPort)) {
            written.push_back(call.Arg("value") + " -> " + call.result);
        }
    }
    // Comparing the whole list also fixes the order and number of port writes: one per port, each
    // returning 1.
    EXPECT_EQ(written, (std::vector<std::string>{"2 -> 1", "5 -> 1"}));
}

}  // namespace
