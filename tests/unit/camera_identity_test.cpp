// The driver version and the identity texts of a camera's block, against the simulated
// library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/camera_test_support.h"
#include "unit/sim_test_api.h"

namespace {

using namespace cameratest;

// Where each field's lines stand in the plain camera's block.
struct FieldLines {
    // Compared by its characters with the field a case names, so both spellings must match
    // exactly.
    const char* field;
    // Zero-based index into kPlainBlock. A line added to or removed from the plain block shifts
    // this value in every later row.
    std::size_t first;
    // Lines the field takes in the plain block, not in its replacement: the multi-line driver info
    // case puts four lines in place of two.
    std::size_t count;
};
const FieldLines kFields[] = {
    {"version", 0, 1}, {"driver info", 1, 2}, {"systems info", 3, 2},
    {"vendor", 5, 1},  {"system", 6, 1},      {"product", 7, 1},
    {"part", 8, 1},    {"serial", 9, 1},      {"chip", 10, 1},
};

// The plain block with one field's lines replaced; cut after them when the field's
// failure ends the block.
std::vector<std::string> BlockWith(const std::string& field, const std::vector<std::string>& lines,
                                   bool endsBlock) {
    for (const FieldLines& f : kFields) {
        if (field == f.field) {
            std::vector<std::string> block(kPlainBlock.begin(), kPlainBlock.begin() + f.first);
            block.insert(block.end(), lines.begin(), lines.end());
            // The tail resumes after the field's plain lines, however many lines replaced them:
            // for "driver info" at index 1 + 2 = 3. Without the tail, the expected block stops at
            // the failure line, so a report that went on after the failure would not match.
            if (!endsBlock) {
                block.insert(block.end(), kPlainBlock.begin() + f.first + f.count,
                             kPlainBlock.end());
            }
            return block;
        }
    }
    // Records the failure without leaving the function, which has to return a value; the empty
    // block then fails the caller's comparison too.
    ADD_FAILURE() << "no field " << field;
    return {};
}

// Builds one failure rule as JSON text. Both arguments go in unescaped between quotes. The rule
// carries no code or message, so the expected lines take that part from kInjected.
std::string Failure(const std::string& param, const std::string& attribute) {
    return R"({"entry": "tv_get_param", "param": ")" + param + R"(", "attribute": ")" + attribute +
           R"("})";
}

// Each case changes the camera's parameters or makes one read fail, then compares the whole block,
// so an effect on another field's lines fails the case as well.
TEST(CameraIdentity, PrintsEachFieldOrItsFallbackOrEndsTheBlockWithItsFailure) {
    struct Case {
        const char* what;
        // Values are raw JSON: a text brings its own quotes, a number stands bare, and null makes
        // the parameter unavailable, which is expected as N/A. An empty text is different: it is
        // expected as ''.
        Params params;
        // Empty when the case injects no failure.
        std::string failures;
        const char* field;
        std::vector<std::string> lines;
        // Not tied to an injected failure: the negative driver info length ends the block although
        // every read succeeds.
        bool endsBlock;
    };
    // Texts as long as their buffers leave no room for a terminating zero, so the reader has to
    // stop at the buffer's size. The 16-character chip name below is the longest that still leaves
    // room for the zero.
    const std::string chip17(17, 'c');
    const std::string serial32(32, 's');
    const std::string systems1024(1024, 'y');
    // The version 65535 is expected as 255.15.15, that is 255 * 256 + 15 * 16 + 15: eight bits,
    // then four, then four. A trailing line feed in the driver info yields one more line holding
    // only the indent.
    const Case cases[] = {
        {"driver version 0",
         {{"ParamDriverVersion", "0"}},
         "",
         "version",
         {"Device Driver version: 0.0.0"},
         false},
        {"driver version 65535",
         {{"ParamDriverVersion", "65535"}},
         "",
         "version",
         {"Device Driver version: 255.15.15"},
         false},
        {"driver version read fails",
         {},
         Failure("ParamDriverVersion", "AttrCurrent"),
         "version",
         {"Failure reading Device Driver version" + kInjected},
         true},
        {"multi-line driver info ending in a line feed",
         {{"ParamDriverInfo", R"("first\nsecond\n")"}},
         "",
         "driver info",
         {"Device Driver info:", "  first", "  second", "  "},
         false},
        {"driver info length 0",
         {{"ParamDriverInfoLength", "0"}},
         "",
         "driver info",
         {"Device Driver info:", "  "},
         false},
        {"negative driver info length",
         {{"ParamDriverInfoLength", "-5"}},
         "",
         "driver info",
         {"Failure reading Device Driver info: invalid length -5"},
         true},
        {"driver info filling its length without a zero",
         {{"ParamDriverInfo", R"("abcd")"}, {"ParamDriverInfoLength", "4"}},
         "",
         "driver info",
         {"Device Driver info:", "  abcd"},
         false},
        {"driver info length read fails",
         {},
         Failure("ParamDriverInfoLength", "AttrCurrent"),
         "driver info",
         {"Failure reading Device Driver info length" + kInjected},
         true},
        {"driver info read fails",
         {},
         Failure("ParamDriverInfo", "AttrCurrent"),
         "driver info",
         {"Failure reading Device Driver info" + kInjected},
         true},
        {"systems info not available",
         {{"ParamSystemsInfo", "null"}},
         "",
         "systems info",
         {"Systems info: N/A"},
         false},
        {"multi-line systems info",
         {{"ParamSystemsInfo", R"("a\nb")"}},
         "",
         "systems info",
         {"Systems info:", "  a", "  b"},
         false},
        {"systems info filling its buffer without a zero",
         {{"ParamSystemsInfo", "\"" + systems1024 + "\""}},
         "",
         "systems info",
         {"Systems info:", "  " + systems1024},
         false},
        {"systems info availability read fails",
         {},
         Failure("ParamSystemsInfo", "AttrAvailable"),
         "systems info",
         {"Failure reading camera systems info availability" + kInjected},
         true},
        {"systems info read fails",
         {},
         Failure("ParamSystemsInfo", "AttrCurrent"),
         "systems info",
         {"Failure reading camera systems info" + kInjected},
         true},
        {"vendor name not available",
         {{"ParamVendorName", "null"}},
         "",
         "vendor",
         {"Vendor name: N/A"},
         false},
        {"empty vendor name",
         {{"ParamVendorName", R"("")"}},
         "",
         "vendor",
         {"Vendor name: ''"},
         false},
        {"system name not available",
         {{"ParamSystemName", "null"}},
         "",
         "system",
         {"System name: N/A"},
         false},
        {"product name read fails",
         {},
         Failure("ParamProductName", "AttrCurrent"),
         "product",
         {"Failure reading camera product name" + kInjected},
         true},
        {"part number not available",
         {{"ParamPartNumber", "null"}},
         "",
         "part",
         {"Part number: N/A"},
         false},
        {"one-line text holding a line feed is not indented",
         {{"ParamPartNumber", R"("a\nb")"}},
         "",
         "part",
         {"Part number: 'a", "b'"},
         false},
        {"serial number filling its 32 bytes",
         {{"ParamSerialNumber", "\"" + serial32 + "\""}},
         "",
         "serial",
         {"Serial number: '" + serial32 + "'"},
         false},
        {"serial number availability read fails: the failure, not the fallback",
         {},
         Failure("ParamSerialNumber", "AttrAvailable"),
         "serial",
         {"Failure reading camera serial number availability" + kInjected},
         true},
        {"chip name filling its 17 bytes",
         {{"ParamChipName", "\"" + chip17 + "\""}},
         "",
         "chip",
         {"Chip name: '" + chip17 + "'"},
         false},
        {"chip name of 16 characters",
         {{"ParamChipName", "\"" + chip17.substr(1) + "\""}},
         "",
         "chip",
         {"Chip name: '" + chip17.substr(1) + "'"},
         false},
        {"chip name not available",
         {{"ParamChipName", "null"}},
         "",
         "chip",
         {"Chip name: N/A"},
         false},
        {"chip name availability read fails",
         {},
         Failure("ParamChipName", "AttrAvailable"),
         "chip",
         {"Failure reading camera chip name availability" + kInjected},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A mismatch does not stop the loop, so one run shows every failing case.
        EXPECT_EQ(CameraBlock(ScenarioJson(CameraJson("Cam", c.params), c.failures)),
                  BlockWith(c.field, c.lines, c.endsBlock));
    }
}

// The length the library reports sizes the buffer exactly; a length of 0 is an empty
// text that is not read.
TEST(CameraIdentity, ReadsTheDriverInfoIntoExactlyItsReportedLength) {
    // The text has six characters, so 4 is shorter than it and 40 is longer: the size must follow
    // the reported length and not the text.
    for (const int length : {0, 4, 40}) {
        SCOPED_TRACE(length);
        const CameraRun run = ReportScenarioCameras(
            ScenarioJson(CameraJson("Cam", {{"ParamDriverInfo", R"("abcdef")"},
                                            {"ParamDriverInfoLength", std::to_string(length)}})));
        std::vector<std::string> sizes;
        for (const test::SimCall& call : run.log.CallsOf("tv_get_param")) {
            // Selects by parameter only, so a call for any attribute of the driver info counts,
            // while reads of its length have another id and do not.
            if (call.Arg("id") == test::Hex(ParamDriverInfo)) {
                sizes.push_back(call.Out("size"));
            }
        }
        // Comparing the whole list also checks the number of calls: none for length 0, exactly one
        // otherwise. A second read of the same size would fail.
        EXPECT_EQ(sizes, length == 0 ? std::vector<std::string>{}
                                     : std::vector<std::string>{std::to_string(length)});
    }
}

}  // namespace
