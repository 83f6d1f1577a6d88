// The simulated library keeps each camera's selections: what is read after a
// selection refers to it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "unit/loader_test_support.h"
#include "unit/sim_log.h"
#include "unit/sim_test_api.h"

namespace {

// Gives each test a freshly initialised library with the second camera open, so selections made in
// one test do not reach the next.
class SimSelection : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(api.Loaded());
        ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess) << api.ErrorMessage();
        handle = api.Open(1);  // TVX-Swift-1024: port values 2 and 5
        ASSERT_NE(handle, -1) << api.ErrorMessage();
    }
    void TearDown() override {
        api.tv_cam_close(handle);
        api.tv_tavix_uninit();
    }

    // Must stay above api: members are created in this order, and the variable has to be set
    // before the library object exists.
    test::ScopedEnvironment scenario{"TAVIX_SIM_SCENARIO", test::ScenarioPath("two_cameras.json")};
    test::SimApi api;
    CameraHandle handle = -1;
};

// Port 5 is chosen first and port 2 after it, and the same parameters are read each time. The
// different answers show that they follow the selected port and are not fixed when the camera
// opens.
TEST_F(SimSelection, PortIsSelectedByItsValueAndDecidesTheSpeeds) {
    std::uint32_t ports = 0;
    ASSERT_TRUE(api.Get(handle, ParamReadoutPort, AttrCount, ports));
    EXPECT_EQ(ports, 2u);

    std::int32_t value = -1;
    char name[32] = {};
    // Takes the index in the list, here 1, and gives back the value 5; setting the port takes that
    // value and not the index.
    ASSERT_EQ(api.tv_get_enum_param(handle, ParamReadoutPort, 1, &value, name, sizeof(name)),
              kTavixSuccess);
    EXPECT_EQ(value, 5);
    EXPECT_STREQ(name, "High speed");

    // The index 1 is no port value; the value 5 is.
    EXPECT_FALSE(api.Set<std::int32_t>(handle, ParamReadoutPort, 1));
    // 110 is the code for a value out of range, here the index 1 where only 2 and 5 are port
    // values.
    EXPECT_EQ(api.ErrorCode(), 110);
    ASSERT_TRUE(api.Set<std::int32_t>(handle, ParamReadoutPort, 5));

    std::int32_t current = -1;
    std::uint32_t speeds = 0;
    // Neither 0 nor 1, so the expected 0 can come only from the read.
    std::uint16_t roiAvailable = 9;
    ASSERT_TRUE(api.Get(handle, ParamReadoutPort, AttrCurrent, current));
    ASSERT_TRUE(api.Get(handle, ParamSpeedIndex, AttrCount, speeds));
    ASSERT_TRUE(api.Get(handle, ParamRoiCount, AttrAvailable, roiAvailable));
    EXPECT_EQ(current, 5);
    EXPECT_EQ(speeds, 2u);
    EXPECT_EQ(roiAvailable, 0);

    // Going back to port 2 must change every answer: one speed instead of two, and regions
    // available again, with at most 4 of them.
    ASSERT_TRUE(api.Set<std::int32_t>(handle, ParamReadoutPort, 2));
    std::uint16_t roiMax = 0;
    ASSERT_TRUE(api.Get(handle, ParamSpeedIndex, AttrCount, speeds));
    ASSERT_TRUE(api.Get(handle, ParamRoiCount, AttrAvailable, roiAvailable));
    ASSERT_TRUE(api.Get(handle, ParamRoiCount, AttrMax, roiMax));
    EXPECT_EQ(speeds, 1u);
    EXPECT_EQ(roiAvailable, 1);
    EXPECT_EQ(roiMax, 4);
}

// Walks the chain of selections downwards: the port gives the speeds, the speed gives the pixel
// time and gain range, and the gain gives the name and bit depth.
TEST_F(SimSelection, SpeedAndGainDecideNamePixelTimeRangeAndBitDepth) {
    ASSERT_TRUE(api.Set<std::int32_t>(handle, ParamReadoutPort, 5));
    struct Case {
        std::int16_t speed;
        std::uint16_t pixelTime;
        std::int16_t gainMax;
        std::int16_t bitDepth;
    };
    // Speed 0 of port 5 has pixel time 8, highest gain 1 and 10 bits; speed 1 has 4, 0 and 8. No
    // number is shared, so a speed that stayed unselected would be noticed.
    for (const Case& c : {Case{0, 8, 1, 10}, Case{1, 4, 0, 8}}) {
        SCOPED_TRACE(c.speed);
        ASSERT_TRUE(api.Set(handle, ParamSpeedIndex, c.speed));
        std::uint16_t nameAvailable = 9, pixelTime = 0;
        std::int16_t gainMax = -1, bitDepth = 0;
        ASSERT_TRUE(api.Get(handle, ParamSpeedName, AttrAvailable, nameAvailable));
        ASSERT_TRUE(api.Get(handle, ParamPixelTime, AttrCurrent, pixelTime));
        ASSERT_TRUE(api.Get(handle, ParamGainIndex, AttrMax, gainMax));
        ASSERT_TRUE(api.Get(handle, ParamBitDepth, AttrCurrent, bitDepth));
        // The speeds of this port have no name, and the library must say so through the flag.
        EXPECT_EQ(nameAvailable, 0);
        EXPECT_EQ(pixelTime, c.pixelTime);
        EXPECT_EQ(gainMax, c.gainMax);
        EXPECT_EQ(bitDepth, c.bitDepth);
    }
    // Port 5 has the speeds 0 and 1, so 2 is the first index past the end.
    EXPECT_FALSE(api.Set<std::int16_t>(handle, ParamSpeedIndex, 2));

    // Speed 1 was the last one selected, but port 2 has a single speed. The name read next,
    // without selecting a speed again, shows that the new port starts at its own speed.
    ASSERT_TRUE(api.Set<std::int32_t>(handle, ParamReadoutPort, 2));
    EXPECT_EQ(api.Text(handle, ParamSpeedName), "50 MHz");
    struct GainCase {
        std::int16_t gain;
        const char* name;
        std::int16_t bitDepth;
    };
    // Gain 3 comes before gain 1, so the bit depth must follow the selection down as well as up:
    // 12 bits, then 14.
    for (const GainCase& g :
         {GainCase{3, "High sensitivity", 12}, GainCase{1, "High capacity", 14}}) {
        SCOPED_TRACE(g.gain);
        ASSERT_TRUE(api.Set(handle, ParamGainIndex, g.gain));
        std::int16_t bitDepth = 0;
        ASSERT_TRUE(api.Get(handle, ParamBitDepth, AttrCurrent, bitDepth));
        EXPECT_EQ(api.Text(handle, ParamGainName), g.name);
        EXPECT_EQ(bitDepth, g.bitDepth);
    }
    // Outside the gain range of the selected speed.
    EXPECT_FALSE(api.Set<std::int16_t>(handle, ParamGainIndex, 4));
}

TEST_F(SimSelection, PostProcessingFeatureAndParameterDecideWhatIsRead) {
    std::uint16_t available = 0;
    std::uint32_t features = 0;
    ASSERT_TRUE(api.Get(handle, ParamPpIndex, AttrAvailable, available));
    ASSERT_TRUE(api.Get(handle, ParamPpIndex, AttrCount, features));
    EXPECT_EQ(available, 1);
    EXPECT_EQ(features, 3u);

    struct Case {
        std::int16_t feature;
        const char* name;
        std::int32_t id;
        std::uint32_t parameters;
    };
    // Starts with feature 1 and ends with 0, so an answer that stayed at the first feature would
    // fail at once.
    for (const Case& c : {Case{1, "Hot pixel fix", 9, 2}, Case{2, "Binning assist", 12, 0},
                          Case{0, "Background removal", 7, 1}}) {
        SCOPED_TRACE(c.feature);
        ASSERT_TRUE(api.Set(handle, ParamPpIndex, c.feature));
        std::int32_t id = 0;
        // 99 is no expected count, so the 0 of "Binning assist" must have been written by the
        // read.
        std::uint32_t parameters = 99;
        ASSERT_TRUE(api.Get(handle, ParamPpFeatureId, AttrCurrent, id));
        ASSERT_TRUE(api.Get(handle, ParamPpParamIndex, AttrCount, parameters));
        EXPECT_EQ(api.Text(handle, ParamPpFeatureName), c.name);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(parameters, c.parameters);
    }
    // There are three features, so 3 is the first index past the end.
    EXPECT_FALSE(api.Set<std::int16_t>(handle, ParamPpIndex, 3));

    // The feature must be selected before the parameter, because the parameter index counts within
    // it: "Hot pixel fix" has two parameters, while feature 0, selected until now, has one.
    ASSERT_TRUE(api.Set<std::int16_t>(handle, ParamPpIndex, 1));
    ASSERT_TRUE(api.Set<std::int16_t>(handle, ParamPpParamIndex, 1));
    std::int32_t id = 0;
    std::uint32_t values[4] = {};
    // The order matches the checks on values below: minimum 10, maximum 4095, default 200 and
    // current 350.
    const std::int16_t attributes[4] = {AttrMin, AttrMax, AttrDefault, AttrCurrent};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(api.Get(handle, ParamPpParam, attributes[i], values[i]));
    }
    ASSERT_TRUE(api.Get(handle, ParamPpParamId, AttrCurrent, id));
    EXPECT_EQ(api.Text(handle, ParamPpParamName), "Threshold");
    EXPECT_EQ(id, 92);
    EXPECT_EQ(values[0], 10u);
    EXPECT_EQ(values[1], 4095u);
    EXPECT_EQ(values[2], 200u);
    EXPECT_EQ(values[3], 350u);

    // A reset brings every parameter back to its default.
    ASSERT_EQ(api.tv_pp_reset(handle), kTavixSuccess);
    ASSERT_TRUE(api.Get(handle, ParamPpParam, AttrCurrent, values[3]));
    EXPECT_EQ(values[3], 200u);
}

TEST_F(SimSelection, WrittenSettingsAreReadBack) {
    std::uint16_t available = 0;
    // Checked first, because the writes below mean nothing for a parameter the camera does not
    // have.
    ASSERT_TRUE(api.Get(handle, ParamClearMode, AttrAvailable, available));
    ASSERT_EQ(available, 1);
    ASSERT_TRUE(api.Set<std::int32_t>(handle, ParamClearMode, 0));
    std::int32_t clearMode = -1;
    ASSERT_TRUE(api.Get(handle, ParamClearMode, AttrCurrent, clearMode));
    EXPECT_EQ(clearMode, 0);
    EXPECT_FALSE(api.Set<std::int32_t>(handle, ParamClearMode, 4));      // above its maximum
    EXPECT_FALSE(api.Set<std::uint16_t>(handle, ParamSensorWidth, 10));  // read-only
}

// The scenario holds counts and flags that a careless caller would cut or misread, and the library
// must pass them on unchanged.
TEST(SimCounts, CountsAndFlagsReadAsTheScenarioGivesThem) {
    test::SimSession session("odd_counts_and_flags.json");
    ASSERT_EQ(session.problem, "");
    test::SimApi& api = session.api;
    const CameraHandle handle = session.handle;
    std::int16_t cameras = 0;
    ASSERT_EQ(api.tv_cam_get_total(&cameras), kTavixSuccess);
    // A negative total is passed on as given, although one camera is listed and open.
    EXPECT_EQ(cameras, -1);

    struct Case {
        ParamId id;
        std::int16_t attribute;
        // The values are chosen for their width: 65536 cut to 16 bits would read as 0, and 32768
        // in a signed 16-bit number would turn negative.
        std::uint32_t expected;  // read in the width of a count or a flag
    };
    const Case cases[] = {
        {ParamReadoutPort, AttrCount, 65536}, {ParamSpeedIndex, AttrCount, 32768},
        {ParamPpIndex, AttrCount, 65536},     {ParamPpParamIndex, AttrCount, 32768},
        {ParamVendorName, AttrAvailable, 2},  {ParamSerialNumber, AttrAvailable, 256},
        {ParamTemperature, AttrLive, 2},      {ParamRoiCount, AttrAvailable, 2},
        {ParamPpIndex, AttrAvailable, 256},   {ParamSystemName, AttrAvailable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::Hex(c.id) + " attribute " + std::to_string(c.attribute));
        // A flag fills only the low two bytes and leaves the rest of this pattern: a flag of 2
        // gives 0xAAAA0002. The mask below takes the upper half away, while a count is compared in
        // all its 32 bits.
        std::uint32_t value = 0xAAAAAAAA;
        ASSERT_TRUE(api.Get(handle, c.id, c.attribute, value)) << api.ErrorMessage();
        EXPECT_EQ(c.attribute == AttrCount ? value : value & 0xFFFF, c.expected);
    }
    // A flag given as a number still makes its parameter available.
    EXPECT_EQ(api.Text(handle, ParamVendorName), "Korvalenta");
    EXPECT_EQ(api.Text(handle, ParamSerialNumber), "A19C042117");

    // Items past the listed ones fail as out of range.
    const std::vector<std::pair<const char*, std::function<TavixResult()>>> beyond = {
        {"camera name",
         [&] {
             // The index is judged by the cameras listed, not by the total of -1 read above.
             char name[32] = {};
             return api.tv_cam_get_name(1, name);
         }},
        {"port name length",
         [&] {
             std::uint32_t length = 0;
             return api.tv_enum_str_length(handle, ParamReadoutPort, 4, &length);
         }},
        {"speed",
         [&] {
             // Set reports success as a bool, so false becomes the 0 that the loop expects of
             // every call.
             return static_cast<TavixResult>(api.Set<std::int16_t>(handle, ParamSpeedIndex, 2));
         }},
        {"feature",
         [&] { return static_cast<TavixResult>(api.Set<std::int16_t>(handle, ParamPpIndex, 1)); }},
        {"parameter",
         [&] {
             return static_cast<TavixResult>(api.Set<std::int16_t>(handle, ParamPpParamIndex, 1));
         }},
    };
    for (const auto& [name, call] : beyond) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), 0);
        // An index past the cameras has a code of its own, 104; the four others share 110.
        EXPECT_EQ(api.ErrorCode(), std::string(name) == "camera name" ? 104 : 110);
    }
}

}  // namespace

// A camera that keeps its writes opens again with the values and selections it was
// closed with, until the library is uninitialised; one that does not starts from the
// scenario at every open. The STATE lines show each camera's values at the
// initialisation and at the uninitialisation.
TEST(SimKeptWrites, WritesOutliveACloseOnlyWhenTheCameraKeepsThem) {
    // Both runs take the same steps, so the flag keeps_writes alone must explain the different
    // values after the second open and in the log.
    for (const bool keeps : {false, true}) {
        SCOPED_TRACE(keeps);
        const loadertest::ScenarioFile scenario(
            std::string(R"({"cameras": [{"name": "K", "keeps_writes": )") +
            (keeps ? "true" : "false") + R"(,
              "params": {"ParamClearMode": {"value": 2, "min": 0, "max": 3}},
              "ports": [{"value": 0, "name": "a", "speeds": [{"pixel_time": 1}, {"pixel_time": 2}]},
                        {"value": 7, "name": "b", "speeds": [{"pixel_time": 3}]}],
              "post_processing": {"features": [{"name": "F", "id": 1, "parameters": [
                  {"name": "P", "id": 2, "min": 0, "max": 9, "default": 1, "current": 4}]}]}}]})");
        const test::ScopedEnvironment state("TAVIX_SIM_STATE", "1");
        // Created before the library object and outside its block, so that the log file is still
        // there once the library object is gone.
        const test::ScopedSimLog log;
        {
            // The inner block ends this object before the log is read, so the lines of the last
            // uninit are in the file by then.
            const test::SimApi api;
            ASSERT_TRUE(api.Loaded());
            // What the camera holds at an open: clear mode, port value, speed, the
            // post-processing value.
            auto held = [&api](CameraHandle handle) {
                // The starting values -1 and 99 occur in neither expected list, so a read that
                // wrote nothing would be noticed.
                std::int32_t clear = -1, port = -1;
                std::int16_t speed = -1;
                std::uint32_t pp = 99;
                // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that
                // returns a value.
                EXPECT_TRUE(api.Get(handle, ParamClearMode, AttrCurrent, clear));
                EXPECT_TRUE(api.Get(handle, ParamReadoutPort, AttrCurrent, port));
                EXPECT_TRUE(api.Get(handle, ParamSpeedIndex, AttrCurrent, speed));
                EXPECT_TRUE(api.Get(handle, ParamPpParam, AttrCurrent, pp));
                return std::vector<long long>{clear, port, speed, pp};
            };
            // In the order of held: clear mode 2, port value 0, speed 0 and current
            // post-processing value 4, all as in the scenario above.
            const std::vector<long long> scenarioValues = {2, 0, 0, 4};
            // After the three writes below. The port stays 0, as speed 1 is one of its two speeds.
            const std::vector<long long> written = {3, 0, 1, 6};
            ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess) << api.ErrorMessage();
            CameraHandle handle = api.Open(0);
            ASSERT_NE(handle, -1) << api.ErrorMessage();
            EXPECT_EQ(held(handle), scenarioValues);
            ASSERT_TRUE(api.Set<std::int32_t>(handle, ParamClearMode, 3));
            ASSERT_TRUE(api.Set<std::int16_t>(handle, ParamSpeedIndex, 1));
            ASSERT_TRUE(api.Set<std::uint32_t>(handle, ParamPpParam, 6));
            EXPECT_EQ(held(handle), written);
            ASSERT_EQ(api.tv_cam_close(handle), kTavixSuccess);
            handle = api.Open(0);
            ASSERT_NE(handle, -1);
            // The first difference between the runs: a camera that keeps its writes comes back
            // with {3, 0, 1, 6}, the other with {2, 0, 0, 4}.
            EXPECT_EQ(held(handle), keeps ? written : scenarioValues);
            // Changes the port just before the close, so that the state at uninit differs from
            // what was held above; no speed is selected after it.
            ASSERT_TRUE(api.Set<std::int32_t>(handle, ParamReadoutPort, 7));
            ASSERT_EQ(api.tv_cam_close(handle), kTavixSuccess);
            ASSERT_EQ(api.tv_tavix_uninit(), kTavixSuccess);
            ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess);
            handle = api.Open(0);
            ASSERT_NE(handle, -1);
            // The new init drops even kept writes, so both runs are back at the values of the
            // scenario.
            EXPECT_EQ(held(handle), scenarioValues);
            api.tv_cam_close(handle);
            api.tv_tavix_uninit();
        }
        std::vector<std::string> states;
        // CallsOf returns copies, so the loop does not depend on the temporary SimLog, which is
        // gone once the loop starts.
        for (const test::SimCall& call : log.Read().CallsOf("STATE")) {
            // Drops the process id in front, which is different in every run.
            states.push_back(call.line.substr(call.line.find(' ') + 1));
        }
        // The port is logged by its index, not its value, and pp0.0 is the value of parameter 0 of
        // feature 0.
        const std::string atInit =
            R"(camera=0 name="K" port=0 speed=0 gain=1 pp_feature=0 pp_parameter=0 )" +
            test::Hex(ParamClearMode) + "=2 pp0.0=4";
        // Port value 7 is the second in the list and shows as port=1. Its selection put the speed
        // back to 0, although speed 1 had been written and kept before.
        const std::string kept =
            R"(camera=0 name="K" port=1 speed=0 gain=1 pp_feature=0 pp_parameter=0 )" +
            test::Hex(ParamClearMode) + "=3 pp0.0=6";
        // One line for each init and uninit, in order. Only the first uninit can differ between
        // the runs, because nothing is written after the second init.
        EXPECT_EQ(states,
                  (std::vector<std::string>{
                      "STATE at=init " + atInit, "STATE at=uninit " + (keeps ? kept : atInit),
                      "STATE at=init " + atInit, "STATE at=uninit " + atInit}));
    }
}
