// The simulated camera library's model without the library around it: what a camera
// described by a scenario reads and accepts, which calls a failure rule matches, and
// the scenario keys the parser refuses. Built natively too, so it runs under the
// sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_params.h"
#include "sim/sim_camera.h"
#include "sim/sim_param_model.h"
#include "sim/sim_rules.h"
#include "sim/sim_scenario.h"
#include "sim/sim_text.h"

namespace {

// Drives the simulated camera's model directly, mostly on one shared scenario. A CameraModel holds
// the current selection of port, speed, gain, post-processing feature and parameter; ReadParam,
// WriteParam and SetUpFrames answer from what is selected and hand back a refusal code where they
// decline. FailureRules looks at the same selection to decide whether a call fails. Because
// writing one level resets those below it, the tests write port, speed and gain in that order. The
// parser reports differently: it throws ScenarioError, whose message is checked.
const char* const kScenario = R"({
  "cameras": [{
    "name": "A",
    "port_count": 65536,
    "params": {
      "ParamDriverInfo": "driver",
      "ParamVendorName": {"available": 2, "value": "V"},
      "ParamTemperature": {"value": 0, "live": "0x100"},
      "ParamClearMode": {"value": 1, "min": 0, "max": 3}
    },
    "ports": [
      {"value": 7, "name": "Seven", "name_length": 0, "speed_count": 32768,
       "roi": {"available": 2, "max": 4},
       "speeds": [
         {"gain": {"min": 1, "max": 3}, "bit_depth": 12,
          "gains": [{"index": 1, "name": "one"}, {"index": 2, "name": "two", "bit_depth": 8}]},
         {"gain": {"min": 1, "max": 2}, "frame_size": 0, "max_frames": 3,
          "first_frame_delay_ms": 250, "fps": 10}
       ]},
      {"value": 9, "name": "Nine",
       "speeds": [{"gain": {"min": 1, "max": 2}}, {"gain": {"min": 1, "max": 2}}]}
    ],
    "post_processing": {
      "available": 256, "feature_count": 65536,
      "features": [{"name": "F", "id": 1, "parameter_count": 32768,
                    "parameters": [{"name": "P", "id": 2, "max": 5, "default": 1}]}]
    }
  }],
  "failures": [
    {"entry": "tv_get_param", "port": 0, "speed": 1, "gain": 2},
    {"entry": "tv_set_param", "value": -1, "result": 2},
    {"entry": "tv_get_enum_param", "index": 1, "pp_feature": 0}
  ]
})";

sim::Scenario Parsed(const std::string& text = kScenario) {
    return sim::ParseScenario(text, "test.json");
}

// The number an attribute reads, or minus the refusal code.
std::int64_t Read(sim::CameraModel& camera, ParamId id, std::int16_t attribute) {
    sim::Value value;
    if (const auto refusal = sim::ReadParam(camera, id, attribute, value)) {
        // Refusal codes come out negative, which keeps them apart from the numbers the table
        // expects, none of them below zero.
        return -refusal->code;
    }
    // A text reads as the bytes its buffer needs, the closing zero included: "driver" gives 6 + 1
    // = 7.
    return value.kind == sim::ValueKind::Text ? static_cast<std::int64_t>(value.textSize)
                                              : value.number;
}

TEST(SimModel, AttributesReadWhatTheScenarioGives) {
    sim::CameraModel camera(Parsed().cameras[0]);
    struct Case {
        const char* what;
        ParamId id;
        std::int16_t attribute;
        std::int64_t expected;  // a number, a text's buffer size, or minus a refusal code
    };
    // A new camera stands at port 0, speed 0 and gain 1, so these rows read the first port's
    // lists. Its two speeds give the maximum index 1 although the count is overridden to 32768,
    // and the live flag 0x100 comes back as 256, not as 1. Gain 1 lists no bit depth, hence the
    // speed's 12.
    const Case cases[] = {
        {"port count override", ParamReadoutPort, AttrCount, 65536},
        {"speed count override", ParamSpeedIndex, AttrCount, 32768},
        {"speed index maximum stays listed", ParamSpeedIndex, AttrMax, 1},
        {"feature count override", ParamPpIndex, AttrCount, 65536},
        {"parameter count override", ParamPpParamIndex, AttrCount, 32768},
        {"raw availability", ParamVendorName, AttrAvailable, 2},
        {"raw live flag", ParamTemperature, AttrLive, 256},
        {"raw region flag", ParamRoiCount, AttrAvailable, 2},
        {"raw post-processing flag", ParamPpIndex, AttrAvailable, 256},
        {"unlisted parameter", ParamSerialNumber, AttrAvailable, 0},
        {"unlisted parameter value", ParamSerialNumber, AttrCurrent, -108},
        {"driver info length without its own", ParamDriverInfoLength, AttrCurrent, 7},
        {"its availability", ParamDriverInfoLength, AttrAvailable, 1},
        {"driver info written into that length", ParamDriverInfo, AttrCurrent, 7},
        {"listed gain without a bit depth takes the speed's", ParamBitDepth, AttrCurrent, 12},
        {"missing attribute", ParamClearMode, AttrDefault, -109},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(camera, c.id, c.attribute), c.expected) << c.what;
    }
    // WriteParam returns a refusal or nothing, so false means the write was accepted. Gain 2 lists
    // a bit depth of its own, 8.
    ASSERT_FALSE(sim::WriteParam(camera, *sim::FindParam(ParamGainIndex), 2));
    EXPECT_EQ(Read(camera, ParamBitDepth, AttrCurrent), 8);
    // Inside the range 1 to 3 but without an entry in gains: accepted, and the speed's bit depth
    // holds again.
    ASSERT_FALSE(sim::WriteParam(camera, *sim::FindParam(ParamGainIndex), 3));
    EXPECT_EQ(Read(camera, ParamBitDepth, AttrCurrent), 12);  // not listed
}

TEST(SimModel, ItemsPastTheListedOnesAreRefused) {
    sim::CameraModel camera(Parsed().cameras[0]);
    const sim::Port* item = nullptr;
    ASSERT_FALSE(sim::EnumItem(camera, ParamReadoutPort, 1, item));
    EXPECT_EQ(item->value, 9);
    EXPECT_EQ(sim::EnumNameLength(*item), 5u);  // "Nine" and its zero
    ASSERT_FALSE(sim::EnumItem(camera, ParamReadoutPort, 0, item));
    EXPECT_EQ(sim::EnumNameLength(*item), 0u);  // as the scenario says
    struct Case {
        ParamId id;
        std::int64_t value;
    };
    // A port is written by its value, 7 or 9, so 1 is refused although it is a valid index. The
    // overridden counts do not widen the range: speed index 2 lies past the two listed speeds.
    for (const Case& c : {Case{ParamSpeedIndex, 2}, Case{ParamPpIndex, 1},
                          Case{ParamPpParamIndex, 1}, Case{ParamReadoutPort, 1}}) {
        const auto refusal = sim::WriteParam(camera, *sim::FindParam(c.id), c.value);
        ASSERT_TRUE(refusal) << c.id;
        EXPECT_EQ(refusal->code, sim::kErrBadValue);
    }
    EXPECT_EQ(sim::EnumItem(camera, ParamReadoutPort, 2, item)->code, sim::kErrBadValue);
    // The speed index is no enumeration, so asking for an item is refused with a different code,
    // even at index 0.
    EXPECT_EQ(sim::EnumItem(camera, ParamSpeedIndex, 0, item)->code, sim::kErrNotEnum);
}

TEST(SimModel, RulesMatchTheSelectionValueAndIndex) {
    const sim::Scenario scenario = Parsed();
    sim::CameraModel camera(scenario.cameras[0]);
    sim::FailureRules rules;
    rules.Reset(scenario.failures);
    // Takes the facts by value, so setting the camera index leaves the caller's object alone.
    // Count returns the rule that matches, or null.
    auto fails = [&](sim::CallFacts facts) {
        facts.cameraIndex = 0;
        return rules.Count(facts, scenario.cameras) != nullptr;
    };
    sim::CallFacts get{"tv_get_param", 0, &camera, ParamBitDepth, AttrCurrent, {}, {}};
    EXPECT_FALSE(fails(get));  // P0-S0-G1
    // Speed comes before gain: writing the speed resets the gain, and the rule asks for gain 2.
    ASSERT_FALSE(sim::WriteParam(camera, *sim::FindParam(ParamSpeedIndex), 1));
    ASSERT_FALSE(sim::WriteParam(camera, *sim::FindParam(ParamGainIndex), 2));
    EXPECT_TRUE(fails(get));  // P0-S1-G2
    sim::CallFacts noCamera = get;
    noCamera.camera = nullptr;
    EXPECT_FALSE(fails(noCamera));  // a selection matcher needs a camera
    // P1-S1-G2 is another port: the rule names port index 0.
    ASSERT_FALSE(sim::WriteParam(camera, *sim::FindParam(ParamReadoutPort), 9));
    // Selecting another port put speed and gain back, so both are written again; port index 1 is
    // then the one thing that does not fit the rule.
    ASSERT_FALSE(sim::WriteParam(camera, *sim::FindParam(ParamSpeedIndex), 1));
    ASSERT_FALSE(sim::WriteParam(camera, *sim::FindParam(ParamGainIndex), 2));
    EXPECT_FALSE(fails(get));

    sim::CallFacts set{"tv_set_param", 0, &camera, ParamClearMode, {}, -1, {}};
    const sim::FailureRule* rule = rules.Count(set, scenario.cameras);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->result, 2);
    set.value = 4294967295;  // the same 32 bits, but not the same number
    EXPECT_FALSE(fails(set));
    // A rule that names a value does not match a call without one.
    set.value.reset();
    EXPECT_FALSE(fails(set));

    // The rule also asks for post-processing feature 0, which is selected from the start and which
    // the port writes above did not change.
    sim::CallFacts item{"tv_get_enum_param", 0, &camera, ParamReadoutPort, {}, {}, 1};
    EXPECT_TRUE(fails(item));
    item.index = 0;
    EXPECT_FALSE(fails(item));
}

// The one cascade of the selection: a level written resets what lies below it, and
// what it selects follows the camera (the default gain of the speed, nothing where the
// camera has nothing).
TEST(SimModel, SelectingALevelStartsTheLevelsBelowIt) {
    const sim::Camera camera = Parsed().cameras[0];
    // Port 1, speed 1 and gain 2 are all away from where a camera starts, so a reset of any of
    // them shows.
    const sim::Selection busy{1, 1, 2, 0, 0};
    struct Case {
        sim::Level level;
        std::int64_t index;
        sim::Selection held;
        const char* selected;  // port/speed/gain/feature/parameter, "-" for none
    };
    // An empty gain means that none was chosen, and SelectedIn fills in the speed's own, 1 here.
    // Select stores an index even if the camera lacks it: port 2 is held, but port, speed and gain
    // then select nothing. Port, speed and gain form one chain, feature and parameter another, so
    // a new port leaves the feature alone.
    const Case cases[] = {
        {sim::kPort, 0, {0, 0, {}, 0, 0}, "0/0/1/0/0"},
        {sim::kPort, 2, {2, 0, {}, 0, 0}, "-/-/-/0/0"},
        {sim::kSpeed, 0, {1, 0, {}, 0, 0}, "1/0/1/0/0"},
        {sim::kSpeed, 5, {1, 5, {}, 0, 0}, "1/-/-/0/0"},
        {sim::kGain, 2, {1, 1, 2, 0, 0}, "1/1/2/0/0"},
        {sim::kFeature, 1, {1, 1, 2, 1, 0}, "1/1/2/-/-"},
        {sim::kParameter, 3, {1, 1, 2, 0, 3}, "1/1/2/0/-"},
    };
    auto part = [](const auto& level) { return level ? std::to_string(*level) : std::string("-"); };
    for (const Case& c : cases) {
        sim::Selection selection = busy;
        // Starts the parameter at 7 in the feature row, where it has to fall back to 0; from 0 the
        // reset could not be seen.
        selection.ppParameter = c.level == sim::kFeature ? 7 : 0;
        sim::Select(selection, c.level, c.index);
        EXPECT_EQ(selection, c.held) << c.level;
        const sim::Selected s = sim::SelectedIn(camera, selection);
        EXPECT_EQ(part(s.portIndex) + "/" + part(s.speedIndex) + "/" + part(s.gainIndex) + "/" +
                      part(s.featureIndex) + "/" + part(s.parameterIndex),
                  c.selected)
            << c.level;
    }
}

TEST(SimModel, FrameSetUpFollowsTheSelectedSpeed) {
    sim::CameraModel camera(Parsed().cameras[0]);
    sim::FrameSetUp setUp;
    // No sensor size given: regions up to 65536 x 65536; two bytes a pixel would need
    // 33 bits, so the size stops at the largest 32-bit one.
    const SensorRegion whole{0, 65535, 1, 0, 65535, 1};
    ASSERT_FALSE(sim::SetUpFrames(camera, 1, whole, setUp));
    // 65536 * 65536 * 2 is 2^33, past the largest 32-bit number, so the size is held at the limit
    // instead of wrapping round to 0.
    EXPECT_EQ(setUp.frameSize, 0xFFFFFFFFu);
    EXPECT_FALSE(setUp.schedule.maxFrames);
    ASSERT_FALSE(sim::WriteParam(camera, *sim::FindParam(ParamSpeedIndex), 1));
    // Ten by ten pixels would give a size above zero; the frame_size of 0 at speed 1 counts as
    // given and replaces it.
    ASSERT_FALSE(sim::SetUpFrames(camera, 1, SensorRegion{0, 9, 1, 0, 9, 1}, setUp));
    EXPECT_EQ(setUp.frameSize, 0u);
    EXPECT_EQ(setUp.schedule.fps, 10.0);
    EXPECT_EQ(setUp.schedule.maxFrames, 3u);
    EXPECT_EQ(setUp.schedule.firstFrameDelayMs, 250u);
    EXPECT_EQ(sim::SetUpFrames(camera, 2, whole, setUp)->code, sim::kErrBadRegion);
}

TEST(SimModel, TextsNeverPassTheBuffer) {
    struct Case {
        std::size_t size;
        const char* text;
        const char* written;
        std::size_t bytes;  // written, the zero included
    };
    const Case cases[] = {
        {0, "abc", "", 0},    {1, "abc", "", 1},  {3, "abc", "abc", 3},
        {4, "abc", "abc", 4}, {2, "abc", "a", 2},
    };
    for (const Case& c : cases) {
        // Four guard bytes follow the size passed on. With size 2 the call may touch two bytes,
        // and the other four of the six must still be #.
        std::vector<char> buffer(c.size + 4, '#');
        EXPECT_EQ(sim::WriteText(buffer.data(), c.size, c.text), c.written) << c.size;
        EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(c.bytes), buffer.end()),
                  std::string(buffer.size() - c.bytes, '#'))
            << c.size;
    }
    EXPECT_EQ(sim::WriteText(nullptr, 0, "abc"), "");  // no bytes need no buffer
}

TEST(SimModel, ParserRefusesWhatCannotBeReported) {
    struct Case {
        std::string text;
        const char* error;  // "" when the scenario loads
    };
    const std::string info = R"({"cameras": [{"name": "A", "params": {"ParamDriverInfo": ")";
    // The driver text and its closing zero have to fit a signed 16-bit length: 32766 + 1 = 32767
    // loads, 32767 + 1 = 32768 does not.
    const Case cases[] = {
        {info + std::string(32766, 'd') + R"("}}]})", ""},
        {info + std::string(32767, 'd') + R"("}}]})",
         "cameras[0].params.ParamDriverInfo: a text of 32767 bytes does not fit"},
        // With a length of its own, the text is only cut to it.
        {info + std::string(40000, 'd') + R"(", "ParamDriverInfoLength": 100}}]})", ""},
        {R"({"failures": [{"entry": "tv_pp_reset", "result": 1}]})", "failures[0].result: 1 is"},
        {R"({"failures": [{"entry": "tv_pp_reset", "result": 65536}]})", "out of range"},
        {R"({"camera_count": 32768})", "camera_count: number 32768 out of range"},
        {R"({"cameras": [{"name": "A", "ports": [{"value": 0, "roi": {"available": -1}}]}]})",
         "cameras[0].ports[0].roi.available: number -1 out of range"},
        {R"({"cameras": [{"name": "A", "params": {"ParamVendorName": {"live": 1.5}}}]})",
         "expected true, false or a 16-bit number"},
    };
    for (const Case& c : cases) {
        std::string error;
        try {
            Parsed(c.text);
        } catch (const sim::ScenarioError& e) {
            error = e.what();
        }
        // An empty string is found in every text, so the rows that must load need an exact check
        // of their own; the others look for a part of the message.
        if (std::string(c.error).empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

}  // namespace
