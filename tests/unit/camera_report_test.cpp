// The camera list and the per-camera blocks, against the simulated library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/camera_test_support.h"

namespace {

using namespace cameratest;

// The dashes underline each camera's heading; the equals signs separate one camera from the next,
// so they appear only when another camera follows.
const std::string kDashes(30, '-');
const std::string kEquals(30, '=');

// Joins lists in the order given, so an expected report can be put together from whole blocks and
// single lines such as {kEquals}.
std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<std::string> Heading(int index, const std::string& name) {
    return {"Camera " + std::to_string(index) + " ('" + name + "'):", kDashes};
}

// The built-in scenario's camera, whole.
TEST(CameraReport, PrintsTheDefaultScenarioCameraWhole) {
    const CameraRun run =
        ReportScenarioCameras(test::ReadFileText(test::ScenarioPath("default.json")));
    // The full text and order are compared, so a change to default.json or to any printed format
    // has to be matched here. Quoted speeds are names from the scenario; unquoted ones such as
    // 333.333 MHz are computed, here from a pixel time of 3. The long parameter lines are split
    // into adjacent literals that form one string.
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "Camera 0 ('TVX-Prime-2048'):",
                             kDashes,
                             "Device Driver version: 3.1.2",
                             "Device Driver info:",
                             "  TAVIX PCIe driver 3.1.2",
                             "  Korvalenta frame grabber support",
                             "Systems info:",
                             "  Frame grabber: KVG-2 rev. B",
                             "  Firmware: 1.4.0",
                             "  Link: PCIe x4",
                             "Vendor name: 'Korvalenta'",
                             "System name: 'TAVIX Imaging System'",
                             "Product name: 'TVX Prime 2048'",
                             "Part number: 'TVX-P2048-M'",
                             "Serial number: 'A19C042117'",
                             "Chip name: 'KV2048-BSI'",
                             "Port/Speed/Gain table:",
                             "  Port 0: 'Sensitivity'",
                             "    Speed 0: '100 MHz low noise'",
                             "      Gain 1: 'Full well' (12-bit)",
                             "      Gain 2: 'Balanced' (12-bit)",
                             "    Speed 1: '200 MHz'",
                             "      Gain 1: 'Full well' (11-bit)",
                             "      Gain 2: 'Balanced' (11-bit)",
                             "    Features: MROI=Yes(16)",
                             "  Port 1: 'Speed'",
                             "    Speed 0: 100 MHz",
                             "      Gain 1:  (16-bit)",
                             "      Gain 2:  (16-bit)",
                             "      Gain 3:  (16-bit)",
                             "    Speed 1: 333.333 MHz",
                             "      Gain 1:  (8-bit)",
                             "    Features: MROI=N/A",
                             "Post-processing:",
                             "  Feature 0: id=1, name='Denoise', parameters=2",
                             "    Parameter 0: id=11, name='Enabled', min=0, max=1, default=0, "
                             "current=1",
                             "    Parameter 1: id=12, name='Strength', min=1, max=100, default=50, "
                             "current=35",
                             "Other features: live-temp-readout=YES",
                         }));
    // Reporting one camera must open it only once, not once per section.
    EXPECT_EQ(run.log.CallsOf("tv_cam_open").size(), 1u);
}

// A failure's effect stays within its camera: the message takes the place of the rest of the
// block, then the separator and camera B's full block follow. When the last camera fails, nothing
// comes after its message.
TEST(CameraReport, AFailedCameraEndsItsBlockAndTheNextCameraFollows) {
    const std::string cameras = CameraJson("A") + ", " + CameraJson("B");
    std::vector<std::string> blockA = Concat({Heading(0, "A"), kPlainBlock});
    const std::vector<std::string> blockB = Concat({Heading(1, "B"), kPlainBlock});
    struct Case {
        const char* what;
        std::string failure;
        std::vector<std::string> lines;
    };
    // The part number is the ninth line of kPlainBlock, so a failure there keeps the first 8
    // lines, up to the product name. That case sets its own code and message, which must appear in
    // place of the defaults in kInjected. A failure can pick its camera by index or by name, as 0
    // and "B" show.
    const Case cases[] = {
        {"both whole", "", Concat({blockA, {kEquals}, blockB})},
        {"the first fails to open", R"({"entry": "tv_cam_open", "camera": 0})",
         Concat({Heading(0, "A"), {"Failure opening camera" + kInjected, kEquals}, blockB})},
        {"the first fails in the middle of its block",
         R"({"entry": "tv_get_param", "param": "ParamPartNumber", "attribute": "AttrCurrent",
             "camera": 0, "code": 4711, "message": "part number gone"})",
         Concat(
             {Heading(0, "A"),
              std::vector<std::string>(kPlainBlock.begin(), kPlainBlock.begin() + 8),
              {"Failure reading camera part number, error code: 4711 (part number gone)", kEquals},
              blockB})},
        {"the last fails to open", R"({"entry": "tv_cam_open", "camera": "B"})",
         Concat({blockA, {kEquals}, Heading(1, "B"), {"Failure opening camera" + kInjected}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReportScenarioCameras(ScenarioJson(cameras, c.failure)).lines, c.lines);
    }
}

// The camera is closed before the failure's line is printed, and nothing reaches it
// after its close.
TEST(CameraReport, ClosesTheFailedCameraBeforeItsErrorLine) {
    // Declared outside the inner scope so that it outlives the loaded library and can be read once
    // more after the unloading.
    test::ScopedSimLog log;
    std::vector<std::string> lines;
    {
        LoadedSim sim(ScenarioJson(
            CameraJson("A"),
            R"({"entry": "tv_get_param", "param": "ParamChipName", "attribute": "AttrCurrent"})"));
        ReportContext context;
        CaptureStdout output;
        // The names are fetched before the output is redirected, so the probe receives only what
        // ReportCameras prints.
        const std::vector<std::string> names = GetCameraNames();
        // The log, read while the error line is printed, already holds the close.
        struct ClosedWhenPrinted : std::streambuf {
            std::string logPath;
            bool checked = false;
            bool closedFirst = false;
            // The probe sets up no buffer of its own, so the stream hands over its characters one
            // at a time through this function. When a newline arrives, text therefore holds
            // everything printed before it.
            int overflow(int c) override {
                // Fires at the first newline after the message has appeared, and only once;
                // reading the log later would no longer prove that the close came first.
                if (c == '\n' && !checked &&
                    text.find("Failure reading camera chip name") != std::string::npos) {
                    checked = true;
                    closedFirst = !test::SimLog(logPath).CallsOf("tv_cam_close").empty();
                }
                text += static_cast<char>(c);
                return c;
            }
            std::string text;
        } probe;
        probe.logPath = log.Path();
        std::streambuf* previous = std::cout.rdbuf(&probe);
        ReportCameras(context, names, std::chrono::milliseconds(0));
        // The probe is a local object, so std::cout must get its former buffer back before the
        // scope ends, or it would keep a dangling pointer.
        std::cout.rdbuf(previous);
        // closedFirst is also false when the message was never printed. This check tells the two
        // apart and shows the captured text.
        EXPECT_TRUE(probe.checked) << probe.text;
        EXPECT_TRUE(probe.closedFirst);
    }
    const test::SimLog calls = log.Read();
    // This test does not go through ReportScenarioCameras, so it repeats that helper's two log
    // checks; an empty string means no violation was found.
    EXPECT_EQ(calls.CheckCamerasClosedOnce(), "");
    EXPECT_EQ(calls.CheckNothingAfterClose(), "");
}

// With the window closed while camera 0 of two is reported, camera 0's block is
// completed and nothing follows it.
TEST(CameraReport, StopsAfterTheCameraDuringWhichTheWindowClosed) {
    // The helper sets the flag before the first camera starts, so the expected full block also
    // shows that the flag does not keep camera 0 from being reported.
    const CameraRun run = ReportScenarioCameras(
        ScenarioJson(CameraJson("A") + ", " + CameraJson("B")), /*abort=*/true);
    // No line of equals signs either: the separator belongs to a following camera, and there is
    // none.
    EXPECT_EQ(run.lines, Concat({Heading(0, "A"), kPlainBlock}));
    // ASSERT instead of EXPECT, because the next line indexes the first call and must not run on
    // an empty list.
    ASSERT_EQ(run.log.CallsOf("tv_cam_open").size(), 1u);
    EXPECT_EQ(test::SimLogText(run.log.CallsOf("tv_cam_open")[0].Arg("name")), "A");
}

// The number of name calls is checked besides the result, because a count of 0 or -3 must ask for
// no name even though the scenario lists a camera. The 31-character name takes 32 characters with
// its terminating zero and must come back uncut.
TEST(GetCameraNames, ListsTheCamerasInIndexOrder) {
    struct Case {
        const char* what;
        std::string scenario;
        std::vector<std::string> names;
        std::size_t nameCalls;
    };
    const std::string name31(31, 'n');
    const Case cases[] = {
        {"two", ScenarioJson(CameraJson("A") + ", " + CameraJson("B")), {"A", "B"}, 2},
        {"none", ScenarioJson(""), {}, 0},
        {"a count of 0", R"({"camera_count": 0, "cameras": [)" + CameraJson("A") + "]}", {}, 0},
        {"a negative count",
         R"({"camera_count": -3, "cameras": [)" + CameraJson("A") + "]}",
         {},
         0},
        {"a name of 31 characters", ScenarioJson(CameraJson(name31)), {name31}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each case keeps the calls of earlier cases out of the count.
        test::ScopedSimLog log;
        {
            LoadedSim sim(c.scenario);
            EXPECT_EQ(GetCameraNames(), c.names);
        }
        EXPECT_EQ(log.Read().CallsOf("tv_cam_get_name").size(), c.nameCalls);
    }
}

// A failed name gives no partial list: camera 0's name is readable in the last two cases, yet the
// call throws for index 1. The total's result of 2 counts as a failure although it is nonzero.
TEST(GetCameraNames, FailuresThrowTheirMessage) {
    struct Case {
        const char* what;
        std::string scenario;
        std::string message;
    };
    const Case cases[] = {
        {"count", ScenarioJson(CameraJson("A"), R"({"entry": "tv_cam_get_total", "result": 2})"),
         "Failure getting camera count" + kInjected},
        {"second name",
         ScenarioJson(
             CameraJson("A") + ", " + CameraJson("B"),
             R"({"entry": "tv_cam_get_name", "camera": 1, "code": -9, "message": "gone"})"),
         "Failure getting camera[1] name, error code: -9 (gone)"},
        {"a count past the listed cameras",
         R"({"camera_count": 2, "cameras": [)" + CameraJson("A") + "]}",
         "Failure getting camera[1] name, error code: 104"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedSim sim(c.scenario);
        try {
            GetCameraNames();
            // Reached only when nothing was thrown; without it such a case would pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const TavixError& e) {
            // Only the start is compared, since the last case's expected text stops at code 104
            // and leaves open what follows. substr accepts a length beyond the end, so a shorter
            // message fails the comparison instead of throwing.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
        }
    }
}

}  // namespace
