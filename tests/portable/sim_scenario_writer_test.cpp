// The scenario schema in both directions: what the writer writes, the parser reads back
// to the same data, and writing that again gives the same text. Built natively too, so
// it runs under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loader/tavix_params.h"
#include "loader/tavix_contract.h"
#include "sim/sim_scenario.h"
#include "sim/sim_scenario_schema.h"
#include "sim/sim_scenario_writer.h"

#if !defined(QV_TEST_SCENARIO_DIR) || !defined(QV_TEST_SIM_GUIDE)
#error "QV_TEST_SCENARIO_DIR and QV_TEST_SIM_GUIDE name the scenario files and sim/README.md"
#endif

namespace {

// Reads in binary so that no line ending is translated on the way to the parser. A file that
// cannot be opened gives "" rather than an error, so callers have to notice an empty result
// themselves.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes, reads back and writes again; the data and the text must stay the same.
void ExpectRoundTrip(const sim::Scenario& scenario, const std::string& what) {
    // The helper is called from loops, so the trace is what tells which file or byte text a
    // failure belongs to.
    SCOPED_TRACE(what);
    std::string written;
    // ASSERT_* returns from this helper only, not from the calling test, so a loop goes on with
    // its next case after a failure here.
    ASSERT_NO_THROW(written = sim::WriteScenario(scenario));
    sim::Scenario reread;
    ASSERT_NO_THROW(reread = sim::ParseScenario(written, what)) << written;
    EXPECT_TRUE(reread == scenario) << written;
    // Comparing the text as well catches a field that is written but that operator== leaves out.
    EXPECT_EQ(sim::WriteScenario(reread), written);
}

TEST(SimScenarioWriter, EveryScenarioFileReadsBackTheSame) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(QV_TEST_SCENARIO_DIR)) {
        // malformed.json is left out by name. A file added to the folder takes part without a
        // change here, and one the parser refuses ends the test with its exception.
        if (entry.path().extension() == ".json" && entry.path().filename() != "malformed.json") {
            files.push_back(entry.path());
        }
    }
    // directory_iterator gives no fixed order; sorting keeps runs and their failures comparable.
    std::sort(files.begin(), files.end());
    // Without a lower bound, a wrong folder would leave the loops with nothing to check and the
    // test would pass.
    ASSERT_GE(files.size(), 10u) << "scenario files not found in " << QV_TEST_SCENARIO_DIR;
    for (const auto& file : files) {
        const sim::Scenario scenario = sim::ParseScenario(ReadFile(file), file.filename().string());
        ExpectRoundTrip(scenario, file.filename().string());
    }
    ExpectRoundTrip(sim::BuiltInScenario(), "built-in scenario");
}

// The guide's table of keys (between "<!-- scenario keys -->" and its end): the keys of
// each object, by its place as the table names it ("top level", "cameras[].ports[]").
std::map<std::string, std::set<std::string>> GuideKeys(const std::string& guide) {
    std::map<std::string, std::set<std::string>> objects;
    const auto begin = guide.find("<!-- scenario keys -->");
    const auto end = guide.find("<!-- /scenario keys -->");
    // With a marker missing the map stays empty, which the caller reports through its check on the
    // number of places.
    if (begin == std::string::npos || end == std::string::npos) {
        return objects;
    }
    std::istringstream table(guide.substr(begin, end - begin));
    // A row is a place, with or without backquotes, then a cell that starts and ends with a
    // backquote. "| `cameras[]` | `name`, `params` |" gives the place "cameras[]" and the cell
    // "`name`, `params`". The heading's rule of dashes has no backquotes in its second cell and is
    // skipped, as is the line of the opening marker.
    const std::regex row(R"(^\| *`?([^`|]+?)`? *\| *(`.*`) *\|$)");
    const std::regex word("`([^`]+)`");
    std::string line;
    std::smatch match;
    while (std::getline(table, line)) {
        if (!std::regex_match(line, match, row)) {
            continue;
        }
        // operator[] returns the set already there when a place has several rows, so their keys
        // are joined.
        std::set<std::string>& keys = objects[match[1].str()];
        // The regex iterators point into this string, so it needs a name that outlives the loop; a
        // temporary from str() would be gone after the loop's first statement.
        const std::string cell = match[2].str();
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), word);
             it != std::sregex_iterator(); ++it) {
            keys.insert((*it)[1].str());
        }
    }
    return objects;
}

TEST(SimScenarioWriter, TheGuideNamesExactlyTheKeysTheSchemaKnows) {
    const auto guide = GuideKeys(ReadFile(QV_TEST_SIM_GUIDE));
    // Catches an unreadable guide, lost markers or a changed table layout, which would otherwise
    // show up as one failure for each key.
    ASSERT_GE(guide.size(), 10u) << "no table of keys in " << QV_TEST_SIM_GUIDE;
    std::map<std::string, std::set<std::string>> code;
    for (const auto& [place, keys] : sim::schema::ObjectKeys()) {
        // The schema calls the outermost object "", the guide "top level"; the two must be brought
        // to one name before they are compared. insert also joins the keys if a place is listed
        // more than once.
        code[place.empty() ? "top level" : place].insert(keys.begin(), keys.end());
    }
    for (const auto& [place, keys] : code) {
        for (const std::string& key : keys) {
            // count() is asked before at(), so a place absent from the guide fails as 0 != 1
            // instead of throwing and hiding the remaining keys.
            EXPECT_EQ(guide.count(place) == 1 ? guide.at(place).count(key) : 0u, 1u)
                << place << ": the key " << key << " is missing from sim/README.md";
        }
    }
    // The other direction: a key removed or renamed in the code must leave the guide too.
    for (const auto& [place, keys] : guide) {
        for (const std::string& key : keys) {
            EXPECT_EQ(code.count(place) == 1 ? code.at(place).count(key) : 0u, 1u)
                << place << ": sim/README.md names the key " << key
                << ", which the code does not know";
        }
    }
}

// Texts as cameras give them: 8-bit ANSI, often not UTF-8.
TEST(SimScenarioWriter, TextsThatAreNotUtf8KeepEveryByte) {
    struct Case {
        std::string text;
        bool utf8;  // written as a plain JSON string
    };
    const Case cases[] = {
        {"S\xFC"
         "dfl\xFC"
         "gel",
         false},                                 // Windows-1252 "Südflügel"
        {"\x80\x9F\xA0\xFF", false},             // every high range of a code page
        {std::string("a\0b\x01\x7F", 5), true},  // zero and control bytes
        {"\xC3\xBC ok \xE2\x82\xAC", true},      // UTF-8 ü and €
        {"\xC3", false},                         // a sequence cut short
        {"\xC0\xAF", false},                     // an overlong form
        {"\xED\xA0\x80", false},                 // a surrogate
        {"\xF4\x90\x80\x80", false},             // above U+10FFFF
        {"\xF0\x9F\x93\xB7", true},              // U+1F4F7
        {"", true},
    };
    for (const Case& c : cases) {
        sim::Scenario scenario;
        sim::Camera camera;
        // The same text goes into the camera, its parameters, port, speed, gain, post-processing
        // entries and a failure rule, so a place that handles bytes differently from the rest
        // breaks the round trip.
        camera.name = c.text;
        sim::PlainParam vendor;
        vendor.text = c.text;
        // hasText is what separates an empty text from no value at all, which matters for the ""
        // case.
        vendor.hasText = true;
        camera.params[ParamVendorName] = vendor;
        // The first parameter already holds its own copy, so only the second one gets this
        // availability.
        vendor.available = 2;
        camera.params[ParamSerialNumber] = vendor;  // the object form
        sim::Port port;
        port.name = c.text;
        sim::Speed speed;
        speed.name = c.text;
        speed.gains.push_back({1, c.text, std::nullopt});
        port.speeds.push_back(speed);
        camera.ports.push_back(port);
        camera.ppAvailable = 1;
        camera.ppFeatures.push_back({c.text, 3, {{c.text, 4, 0, 1, 0, 1}}, std::nullopt});
        scenario.cameras.push_back(camera);
        sim::FailureRule rule;
        rule.entry = "tv_cam_open";
        rule.cameraName = c.text;
        rule.message = c.text;
        scenario.failures.push_back(rule);

        std::string hex;
        for (const char byte : c.text) {
            // The values come out in decimal, whatever the variable is called: "\xC3" gives "195
            // ". The cast is needed because char may be signed, which would print -61.
            hex += std::to_string(static_cast<unsigned char>(byte)) + " ";
        }
        ExpectRoundTrip(scenario, "bytes " + hex);
        const std::string written = sim::WriteScenario(scenario);
        // The "bytes" form must appear exactly when the text is not UTF-8: plain strings stay
        // readable, and other texts must not pass as strings. No case text contains the word
        // itself, so finding it means the form was used.
        EXPECT_EQ(written.find("\"bytes\"") == std::string::npos, c.utf8) << hex << written;
    }
}

TEST(SimScenarioWriter, ByteTextsReadAsTheirBytes) {
    const sim::Scenario scenario = sim::ParseScenario(
        R"({"cameras": [{"name": {"bytes": "S\u00fcd"},
                         "params": {"ParamVendorName": {"bytes": "\u0080\u00ff"},
                                    "ParamChipName": {"value": {"bytes": "x"}, "available": 2}}}],
            "failures": [{"entry": "tv_cam_open", "camera": {"bytes": "S\u00fcd"}}]})",
        "bytes.json");
    const sim::Camera& camera = scenario.cameras.at(0);
    // The literal is split because a hexadecimal escape takes in as many digits as follow: "\xFCd"
    // would be read as the single escape \xFCd.
    EXPECT_EQ(camera.name,
              "S\xFC"
              "d");
    EXPECT_EQ(camera.params.at(ParamVendorName).text, "\x80\xFF");
    EXPECT_EQ(camera.params.at(ParamChipName).text, "x");
    EXPECT_EQ(scenario.failures.at(0).cameraName, camera.name);

    // In order: a character above U+00FF, which fits no byte; a number instead of a string; a
    // second key beside "bytes"; and a text on a parameter that holds a number.
    const char* const refused[] = {
        R"({"cameras": [{"name": {"bytes": "\u0100"}}]})",
        R"({"cameras": [{"name": {"bytes": 7}}]})",
        R"({"cameras": [{"name": {"bytes": "a", "text": "b"}}]})",
        R"({"cameras": [{"name": "A", "params": {"ParamSensorWidth": {"bytes": "a"}}}]})",
    };
    for (const char* text : refused) {
        EXPECT_THROW(sim::ParseScenario(text, "bytes.json"), sim::ScenarioError) << text;
    }
}

// Every field away from what the parser assumes when it is not written.
sim::Scenario EveryFieldSet() {
    sim::Scenario scenario;
    scenario.version = 0xFFFF;
    scenario.cameraCount = -3;
    sim::Camera camera;
    camera.name = "Full";
    sim::PlainParam number;
    number.available = 0x100;
    number.current = -2;
    number.min = -5;
    number.max = 7;
    number.defaultValue = 1;
    number.increment = 2;
    number.count = 4294967295;
    number.live = 2;
    camera.params[ParamClearMode] = number;
    // Only the current value changes; the limits, count and flags set above go into this parameter
    // as well. -32768 is the lowest value of a signed 16-bit number.
    number.current = -32768;
    camera.params[ParamTemperature] = number;
    sim::PlainParam version;
    // The packed version has 8 bits for the major number and 4 each for minor and build: 0x0312 is
    // 3, 1, 2 and is written as "3.1.2".
    version.current = 0x0312;
    camera.params[ParamDriverVersion] = version;
    sim::PlainParam length;  // a length of its own, shorter than the text
    length.current = 4;
    length.available = 0;
    camera.params[ParamDriverInfoLength] = length;
    sim::PlainParam text;
    text.text = "driver\ninfo";
    text.hasText = true;
    camera.params[ParamDriverInfo] = text;
    // Unavailable and nothing else set: this is the parameter written as a plain null.
    sim::PlainParam missing;
    missing.available = 0;
    camera.params[ParamZentaStreamingEnabled] = missing;
    sim::PlainParam noValue;  // available, without a value
    camera.params[ParamSystemsInfo] = noValue;
    // An empty text, which must not come back as the parameter without a value above.
    sim::PlainParam empty;
    empty.hasText = true;
    camera.params[ParamSerialNumber] = empty;
    sim::PlainParam wide;
    wide.current = 65535;
    camera.params[ParamSensorWidth] = wide;

    sim::Speed speed;
    speed.name = "";
    speed.pixelTime = 65535;
    speed.gainMin = -2;
    speed.gainMax = 32767;
    speed.gainIncrement = 3;
    speed.gainDefault = 4;
    // A gain's name and its last number are optional independently, so the list holds both,
    // neither and the name alone.
    speed.gains = {{-2, "low", 8}, {1, std::nullopt, std::nullopt}, {4, "high", std::nullopt}};
    speed.bitDepth = 12;
    speed.fps = 0.1;
    speed.frameSize = 0;
    speed.maxFrames = 1;
    speed.firstFrameDelayMs = 4294967295;
    sim::Port port;
    port.value = -7;
    port.name = "P";
    port.nameLength = 0;
    port.roiAvailable = 0;
    port.roiMax = 0;
    // The default-built speed, like the default port below, checks the opposite case: fields left
    // unset must come back unset.
    port.speeds = {speed, sim::Speed{}};
    // The counts are data of their own and not the lengths of the lists. Here two speeds stand
    // beside a count of 4294967295, and further down two ports beside a count of 0; neither may be
    // corrected on the way.
    port.speedCount = 4294967295;
    camera.ports = {port, sim::Port{}};
    camera.ports[1].roiAvailable = 2;
    camera.ports[1].speeds.emplace_back().fps = 0;
    camera.portCount = 0;
    camera.ppAvailable = 0;  // not available, yet features listed
    camera.ppFeatureCount = 65536;
    camera.keepsWrites = true;
    camera.ppFeatures.push_back({"F", -1, {{"P", -9, 0, 4294967295, 7, 3}}, 0});
    camera.ppFeatures.push_back({"", 0, {}, std::nullopt});
    scenario.cameras.push_back(camera);
    scenario.cameras.push_back({"Bare", {}, {}, std::nullopt, 0, {}, std::nullopt});

    sim::FailureRule rule;
    rule.entry = "tv_get_param";
    rule.param = ParamGainName;
    rule.attribute = AttrLive;
    // This rule picks its camera by index and the next one by name, since a single rule giving
    // both is refused.
    rule.cameraIndex = 1;
    rule.port = 4294967295;
    rule.speed = -1;
    rule.gain = 2;
    rule.ppFeature = 3;
    rule.ppParameter = 32767;
    // Together with 4294967295 in the next rule this spans the signed and the unsigned 32-bit
    // range, so the field has to be wider than 32 bits.
    rule.value = -2147483648LL;
    rule.index = 0;
    rule.call = 2147483647;
    rule.result = 0xFFFF;
    rule.code = -32768;
    rule.message = "";
    scenario.failures.push_back(rule);
    // Clears the matchers of the first rule; otherwise the second would keep its camera index
    // beside a name and could not be written.
    rule = {};
    rule.entry = "tv_set_param";
    rule.param = 0x12345678;  // an id the library does not know
    rule.attribute = 99;
    rule.cameraName = "Full";
    rule.value = 4294967295;
    rule.result = 2;
    rule.code = 0;
    rule.message = "injected failure";
    scenario.failures.push_back(rule);

    // Delay rules: the same matchers, and a time or for ever.
    sim::DelayRule delay;
    // Assigning through the base copies only the matchers that failure and delay rules share; the
    // result, code and message stay behind.
    static_cast<sim::CallMatch&>(delay) = scenario.failures[0];
    // The largest delay that is still a number; it must not be read back as "forever".
    delay.delayMs = 4294967295;
    scenario.delays.push_back(delay);
    // Also empties delayMs, and a rule with no delay there is the one that waits for ever.
    delay = {};
    delay.entry = "tv_cam_open";
    delay.cameraName = "Full";
    delay.call = 2;
    scenario.delays.push_back(delay);  // for ever
    // Zero is a given delay and has to stay distinct from the unset one just added.
    delay.delayMs = 0;
    scenario.delays.push_back(delay);
    return scenario;
}

TEST(SimScenarioWriter, EveryFieldReadsBackTheSame) {
    const sim::Scenario scenario = EveryFieldSet();
    ExpectRoundTrip(scenario, "every field");
    // A reader finds flags, versions and unknown ids as they are usually written.
    const std::string written = sim::WriteScenario(scenario);
    // A round trip alone would also pass with plain decimal numbers, so the spelling is checked
    // here. For example, the scenario's 0xFFFF must appear as "255.15.15" and the clear mode's
    // 0x100 in hexadecimal.
    for (const char* shown :
         {R"("version": "255.15.15")", R"("ParamDriverVersion": "3.1.2")",
          R"("available": "0x100")", R"("live": 2)", R"("param": "0x12345678")",
          R"("result": "0xFFFF")", R"("fps": 0.1)", R"("attribute": "AttrLive")",
          R"("ParamZentaStreamingEnabled": null)", R"("keeps_writes": true)"}) {
        EXPECT_NE(written.find(shown), std::string::npos) << shown << "\n" << written;
    }
    EXPECT_EQ(written.back(), '\n');
}

// A capture's notes: the top level's and a camera's "comment", first in its object, one
// note a line; a note that is not UTF-8 keeps its bytes as characters.
TEST(SimScenarioWriter, KeepsTheNotesAsComments) {
    sim::Scenario scenario = EveryFieldSet();
    scenario.comment = "captured with --no-frames";
    scenario.cameras[0].comment = "P0 not walked: x\npost-processing not reset: y";
    ExpectRoundTrip(scenario, "notes");
    const std::string written = sim::WriteScenario(scenario);
    // rfind with position 0 can match only at the very start, so this checks that the text begins
    // with the comment.
    EXPECT_EQ(written.rfind("{\n  \"comment\": \"captured with --no-frames\",\n  \"version\"", 0),
              0u)
        << written;
    EXPECT_NE(
        written.find("{\n      \"comment\": \"P0 not walked: x\\npost-processing not reset: y\",\n"
                     "      \"name\""),
        std::string::npos)
        << written;
    // A text that is not UTF-8 has its bytes turned into the characters of the same value: FC
    // becomes U+00FC, which is C3 BC in UTF-8. The next line shows that valid UTF-8 is left alone
    // and not encoded twice.
    EXPECT_EQ(sim::CommentText("S\xFC d"), "S\xC3\xBC d");
    EXPECT_EQ(sim::CommentText("S\xC3\xBC d"), "S\xC3\xBC d");
    scenario.cameras[0].comment = sim::CommentText("Camera 0 ('S\xFC'): not kept");
    ExpectRoundTrip(scenario, "a note of a camera named in ANSI");

    // A capture's notes say their kinds, one a line, right after the comment.
    sim::Camera& camera = scenario.cameras[0];
    // The comments above were assigned directly and have no kinds; clearing them first lets the
    // lines and their kinds start out matched.
    camera.comment.clear();
    sim::AddNote(camera, "P0 not walked: x", sim::NoteKind::kCamera);
    // This note has two lines, so its kind is recorded twice and the list ends with three kinds
    // for three lines. AddNote ends the first note with a newline but adds no second one here,
    // where the note already has its own.
    sim::AddNote(camera, "two lines\r\nof a note\n", sim::NoteKind::kFrameRates);
    EXPECT_EQ(camera.comment, "P0 not walked: x\ntwo lines\r\nof a note\n");
    ExpectRoundTrip(scenario, "notes with their kinds");
    EXPECT_NE(sim::WriteScenario(scenario).find(
                  "\n      \"note_kinds\": [\"camera\", \"frame_rates\", \"frame_rates\"],\n"),
              std::string::npos);
}

TEST(SimScenarioWriter, RefusesDataTheSchemaCannotHold) {
    struct Case {
        const char* what;
        void (*change)(sim::Scenario&);
    };
    // The changes rely on what EveryFieldSet builds: failures[1] already names the camera "Full",
    // so an index makes it name one twice. The id 0x12345678 and ParamGainName are both accepted
    // in a rule there, yet refused among a camera's parameters.
    const Case cases[] = {
        {"a rule naming a camera twice", [](sim::Scenario& s) { s.failures[1].cameraIndex = 0; }},
        {"a number on a text parameter",
         [](sim::Scenario& s) { s.cameras[0].params[ParamVendorName].current = 1; }},
        {"a text on a number parameter",
         [](sim::Scenario& s) { s.cameras[0].params[ParamSensorHeight].hasText = true; }},
        {"a value outside its width",
         [](sim::Scenario& s) { s.cameras[0].params[ParamTemperature].current = 32768; }},
        {"an unknown parameter id", [](sim::Scenario& s) { s.cameras[0].params[0x12345678]; }},
        {"a parameter of the selections",
         [](sim::Scenario& s) { s.cameras[0].params[ParamGainName]; }},
        {"a failure result of 1", [](sim::Scenario& s) { s.failures[0].result = 1; }},
        {"a rate that is not a number",
         [](sim::Scenario& s) {
             // JSON has no way to write NaN, so it must be refused when writing and not left for
             // the reader.
             s.cameras[0].ports[0].speeds[0].fps = std::numeric_limits<double>::quiet_NaN();
         }},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that a refusal can come only from that case's own change.
        sim::Scenario scenario = EveryFieldSet();
        c.change(scenario);
        EXPECT_THROW(sim::WriteScenario(scenario), sim::ScenarioError) << c.what;
    }
}

// Two cameras of one name (a library that cuts names to its 32-byte buffer lists them
// so) are written and read back as they are.
TEST(SimScenarioWriter, KeepsTwoCamerasOfOneName) {
    sim::Scenario scenario = EveryFieldSet();
    // The second failure rule picks its camera by this name, which now fits two cameras; that must
    // not stop the writer or the parser.
    scenario.cameras[1].name = scenario.cameras[0].name;
    const std::string text = sim::WriteScenario(scenario);
    EXPECT_EQ(sim::ParseScenario(text, "written"), scenario);
}

}  // namespace
