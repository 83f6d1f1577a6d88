// The scenario reader against what a stranger's file may hold: every refusal is the
// reader's own error, naming the key path (and the line and column where the JSON
// itself is wrong); files larger than the limit are refused before they are parsed.
// Built natively too, so it runs under the sanitizers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/sim_scenario.h"
#include "temp_folder.h"

namespace {

// "" when the text reads, else the error.
std::string Refusal(const std::string& text) {
    try {
        sim::ParseScenario(text, "site.json");
    } catch (const sim::ScenarioError& e) {
        return e.what();
    }
    return "";
}

TEST(SimScenarioReader, RefusesWithItsOwnErrorNamingThePlace) {
    struct Case {
        std::string text;
        std::string error;  // the whole error text
    };
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    const Case cases[] = {
        // A delay is milliseconds (unsigned 32-bit) or "forever", and must be given.
        {R"({"delays": [{"entry": "tv_cam_open", "delay_ms": "never"}]})",
         "bad scenario: delays[0].delay_ms: expected milliseconds or \"forever\" (site.json)"},
        {R"({"delays": [{"entry": "tv_cam_open", "delay_ms": -1}]})",
         "bad scenario: delays[0].delay_ms: number -1 out of range 0..4294967295 (site.json)"},
        {R"({"delays": [{"entry": "tv_cam_open", "delay_ms": 4294967296}]})",
         "bad scenario: delays[0].delay_ms: number 4294967296 out of range 0..4294967295 "
         "(site.json)"},
        {R"({"delays": [{"entry": "tv_cam_open"}]})",
         "bad scenario: delays[0].delay_ms: missing (site.json)"},
        {R"({"delays": [{"entry": "tv_cam_open", "delay_ms": 1, "result": 2}]})",
         "bad scenario: delays[0].result: unknown key (site.json)"},
        // Numbers a double cannot hold.
        {"1e309",
         "bad scenario: (top level): number out of range (1e309) at line 1, column 5 "
         "(site.json)"},
        {"{\"comment\": -1e400}",
         "bad scenario: comment: number out of range (-1e400) at line 1, column 18 (site.json)"},
        {"{\"cameras\": [{\"name\": \"A\",\n  \"ports\": [{\"value\": 1, \"speeds\": [{\"fps\": "
         "1e999}]}]}]}",
         "bad scenario: cameras[0].ports[0].speeds[0].fps: number out of range (1e999) at line 2, "
         "column 49 (site.json)"},
        // Hexadecimal texts: "0x" and digits, in range.
        {R"({"camera_count": "0xFFFFFFFFFFFFFFFF"})",
         "bad scenario: camera_count: number out of range (site.json)"},
        {R"({"camera_count": "0x10000000000000000"})",
         "bad scenario: camera_count: number out of range (site.json)"},
        {R"({"camera_count": "0x8000"})",
         "bad scenario: camera_count: number 32768 out of range -32768..32767 (site.json)"},
        {R"({"camera_count": "0x-1"})",
         "bad scenario: camera_count: bad hexadecimal number "
         "(\"0x\" and hexadecimal digits only) (site.json)"},
        {R"({"camera_count": "0x 7"})",
         "bad scenario: camera_count: bad hexadecimal number "
         "(\"0x\" and hexadecimal digits only) (site.json)"},
        {R"({"camera_count": "0x+7"})",
         "bad scenario: camera_count: bad hexadecimal number "
         "(\"0x\" and hexadecimal digits only) (site.json)"},
        {R"({"camera_count": "0x"})",
         "bad scenario: camera_count: bad hexadecimal number "
         "(\"0x\" and hexadecimal digits only) (site.json)"},
        {R"({"camera_count": 18446744073709551615})",
         "bad scenario: camera_count: number out of range (site.json)"},
        // Versions: three decimal numbers and nothing else.
        {R"({"version": " 3.2.1"})",
         "bad scenario: version: expected a version "
         "\"major.minor.build\" (255.15.15 at most) (site.json)"},
        {R"({"version": "+3.2.1"})",
         "bad scenario: version: expected a version "
         "\"major.minor.build\" (255.15.15 at most) (site.json)"},
        {R"({"version": "3.2.1x"})",
         "bad scenario: version: expected a version "
         "\"major.minor.build\" (255.15.15 at most) (site.json)"},
        // A part beyond its bits in the packed number (major 8, minor 4, build 4): read,
        // it would replay as another version.
        {R"({"version": "3.2.16"})",
         "bad scenario: version: expected a version "
         "\"major.minor.build\" (255.15.15 at most) (site.json)"},
        {R"({"version": "3.16.1"})",
         "bad scenario: version: expected a version "
         "\"major.minor.build\" (255.15.15 at most) (site.json)"},
        {R"({"version": "256.2.1"})",
         "bad scenario: version: expected a version "
         "\"major.minor.build\" (255.15.15 at most) (site.json)"},
        {R"({"version": "3.2.4294967299"})",
         "bad scenario: version: expected a version "
         "\"major.minor.build\" (255.15.15 at most) (site.json)"},
        {R"({"cameras": [{"name": "A", "params": {"ParamDriverVersion": "3.1.16"}}]})",
         "bad scenario: cameras[0].params.ParamDriverVersion: expected a version "
         "\"major.minor.build\" (255.15.15 at most) (site.json)"},
        // Keys and names from the file: control characters escaped (a zero would end the
        // error's text early), long ones cut.
        {R"({"a\u0000b": 1})", "bad scenario: a\\u0000b: unknown key (site.json)"},
        {R"({"failures": [{"entry": "x\u0001"}]})",
         "bad scenario: failures[0].entry: not an entry point name: x\\u0001 (site.json)"},
        {"{\"" + std::string(100, 'k') + "\": 1}",
         "bad scenario: " + std::string(40, 'k') + "...: unknown key (site.json)"},
        // A comment is a string, in params too.
        {R"({"comment": 5})",
         "bad scenario: comment: a comment is a string, got number (site.json)"},
        {R"({"cameras": [{"name": "A", "params": {"comment": {}}}]})",
         "bad scenario: cameras[0].params.comment: a comment is a string, got object (site.json)"},
        // The JSON itself: a key given twice, nesting, syntax.
        {"{\"version\": \"3.2.1\",\n \"version\": \"3.2.2\"}",
         "bad scenario: version: a key given twice at line 2, column 10 (site.json)"},
        {"{\"cameras\": " + deep + "}",
         "bad scenario: cameras" +
             [] {
                 std::string path;
                 for (int i = 0; i < 63; ++i) {
                     path += "[0]";
                 }
                 return path;
             }() +
             ": arrays and objects nested deeper than 64 at line 1, column 76 (site.json)"},
        {"{\"cameras\": [1,\n x]}",
         "bad scenario: cameras[1]: JSON parse error at line 2, column 2: syntax error while "
         "parsing value - invalid literal; last read: '1,<U+000A> x' (site.json)"},
        {"{\"comment\": \"" + std::string(100, 'a') + "\\x\"}",
         "bad scenario: comment: JSON parse error at line 1, column 115: syntax error while "
         "parsing value - invalid string: forbidden character after backslash; last read: '\"" +
             std::string(39, 'a') + "...' (site.json)"},
        // Larger than the limit, whatever it holds.
        {std::string(sim::kMaxScenarioBytes - 1, ' ') + "{}",
         "bad scenario: (top level): larger than 1048576 bytes, the largest scenario read "
         "(site.json)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Refusal(c.text), c.error) << c.text.substr(0, 80);
    }
}

TEST(SimScenarioReader, ReadsWhatTheWriterAndTheCaptureWrite) {
    const std::string accepted[] = {
        R"({"camera_count": "0x7FFF", "version": "0x0321"})",
        R"({"cameras": [{"name": "A", "params": {"ParamTemperature": {"value": 0, )"
        R"("live": "0x100"}}}]})",
        R"({"failures": [{"entry": "tv_set_param", "result": "0xFFFF", "param": "0x090200F7"}]})",
        R"({"version": "255.15.15", "comment": "a note"})",
        // Exactly at the limit.
        std::string(sim::kMaxScenarioBytes - 2, ' ') + "{}",
    };
    for (const std::string& text : accepted) {
        EXPECT_EQ(Refusal(text), "") << text.substr(0, 80);
    }
    const sim::Scenario scenario =
        sim::ParseScenario(R"({"camera_count": "0x7fff", "version": "0x0321"})", "site.json");
    EXPECT_EQ(scenario.cameraCount, 32767);
    EXPECT_EQ(scenario.version, 0x0321);
}

// A file larger than the limit is refused from its size, before it is read.
TEST(SimScenarioReader, FilesLargerThanTheLimitAreRefusedBeforeTheyAreRead) {
    const ScopedTempFolder temp("qv-reader-test");
    const std::filesystem::path& folder = temp.Path();
    struct Case {
        std::size_t blanks;  // before "{}"
        const char* error;   // "" when the file reads
    };
    const Case cases[] = {
        {sim::kMaxScenarioBytes - 2, ""},
        {sim::kMaxScenarioBytes - 1, "larger than 1048576 bytes"},
        {4 * sim::kMaxScenarioBytes, "larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        const auto path = (folder / "site.json").string();
        {
            std::ofstream out(path, std::ios::binary);
            out << std::string(c.blanks, ' ') << "{}";
        }
        std::string error;
        try {
            sim::ReadScenarioFile(path);
        } catch (const sim::ScenarioError& e) {
            error = e.what();
        }
        if (std::string(c.error).empty()) {
            EXPECT_EQ(error, "") << c.blanks;
        } else {
            EXPECT_EQ(error, "bad scenario: (top level): " + std::string(c.error) +
                                 ", the largest scenario read (" + path + ")")
                << c.blanks;
        }
    }
    std::string missing;
    try {
        sim::ReadScenarioFile((folder / "missing.json").string());
    } catch (const sim::ScenarioError& e) {
        missing = e.what();
    }
    EXPECT_EQ(missing,
              "bad scenario: cannot open the file (" + (folder / "missing.json").string() + ")");
}

}  // namespace
