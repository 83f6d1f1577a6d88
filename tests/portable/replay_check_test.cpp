// What the replay tool decides without Windows: its command line, what it reads from a
// report, its warnings, and which differences the capture's notes explain. The tool as a
// whole runs in tests/e2e/kit_test.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/report_compare.h"
#include "replay/replay_check.h"
#include "sim/sim_scenario.h"

namespace {

TEST(ReplayCheck, CommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;  // "" when accepted
        const char* site;
        const char* out;
    };
    const Case cases[] = {
        {{"C:\\cases\\site.json"}, "", "", "C:\\cases\\site.replay.txt"},
        // Arguments come in UTF-8, where no byte of a character is a backslash (the
        // 932 bytes of this kanji end in 0x5C).
        {{"C:\\cases\\\u8868.json"}, "", "", "C:\\cases\\\u8868.replay.txt"},
        {{"site.json", "site.txt"}, "", "site.txt", "site.replay.txt"},
        {{"cases/x.y.json", "--out", "r.txt", "s.txt"}, "", "s.txt", "r.txt"},
        {{"--out=r.txt", "site"}, "", "", "r.txt"},
        {{"--tolerance", "5", "--fast-tolerance=15", "a.json", "b.txt"},
         "",
         "b.txt",
         "a.replay.txt"},
        {{}, "missing the scenario SITE.json", "", ""},
        {{"a", "b", "c"}, "one scenario and one report at most, not 3 files", "", ""},
        {{"--tolerance", "x", "a"},
         "--tolerance takes a percentage such as 2 or 0.5, not 'x'",
         "",
         ""},
        {{"a", "--out"}, "--out takes a value", "", ""},
        {{"--zz", "a"}, "unknown option --zz", "", ""},
        {{"a.json", "a.replay.txt"},
         "the replay's report would overwrite 'a.replay.txt'; name another with --out",
         "",
         ""},
        {{"--", "-a.json"}, "", "", "-a.replay.txt"},
    };
    for (const Case& c : cases) {
        std::string error;
        const replay::ReplayOptions options = replay::ParseReplayArguments(c.arguments, error);
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(error, c.error);
        if (error.empty()) {
            EXPECT_EQ(options.site, c.site);
            EXPECT_EQ(options.out, c.out);
        }
    }
    std::string error;
    const replay::ReplayOptions options =
        replay::ParseReplayArguments({"--tolerance", "5", "--fast-tolerance=15", "a.json"}, error);
    EXPECT_DOUBLE_EQ(options.tolerances.rate, 0.05);
    EXPECT_DOUBLE_EQ(options.tolerances.fast.value_or(0), 0.15);
    EXPECT_TRUE(replay::ParseReplayArguments({"a", "--help"}, error).help);
    // No report named: the one the capture saved beside the scenario, when it is there.
    EXPECT_TRUE(replay::ParseReplayArguments({"C:\\cases\\site.json"}, error).siteBeside);
    EXPECT_FALSE(replay::ParseReplayArguments({"site.json", "other.txt"}, error).siteBeside);
    EXPECT_EQ(replay::DefaultSitePath("C:\\cases\\site.json"), "C:\\cases\\site.txt");
    EXPECT_EQ(replay::DefaultSitePath("cases/x.y.json"), "cases/x.y.txt");
}

const char* const kSite =
    "Application: quervalis.exe (64-bit)\n"
    "  version: 1.5.7\n"
    "TAVIX API version: 3.2.1\n"
    "Camera 0 ('A'):\n"
    "  Port 0: 'P'\n"
    "Camera 1 ('B'):\n"
    "  Port 0: 'Q'\n"
    "Preparing frame rate tests with 1792 MiB circular buffer...\n"
    "Camera 0 ('A'):\n"
    "P0 ('P'), S0 ('S'): 20 FPS\n"
    "Camera 1 ('B'):\n"
    "Failure resetting post-processing features, error code: 3 (busy)\n"
    "TAVIX library unloaded\n"
    "All tasks done\n";

TEST(ReplayCheck, FactsAndWarnings) {
    const replay::ReportFacts site = replay::ReadFacts(kSite);
    EXPECT_EQ(site.version.value_or(""), "1.5.7");
    EXPECT_EQ(site.bufferMiB.value_or(0), 1792u);
    EXPECT_TRUE(site.hasPhase && site.phaseEnded);
    EXPECT_TRUE(replay::Warnings(site, site).empty());

    std::string other = kSite;
    other.replace(other.find("1.5.7"), 5, "1.4.0");
    other.replace(other.find("1792 MiB"), 4, "512");
    other.erase(other.find("TAVIX library unloaded"));
    const replay::ReportFacts changed = replay::ReadFacts(other);
    EXPECT_FALSE(changed.phaseEnded);
    // Another version, a site's report saved early, a smaller buffer here.
    EXPECT_EQ(replay::Warnings(changed, site).size(), 2u);
    EXPECT_EQ(replay::Warnings(site, changed).size(), 2u);
    const std::vector<std::string> all = replay::Warnings(changed, changed);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find("ends before its camera part does"), std::string::npos) << all[0];
    EXPECT_NE(replay::Warnings(changed, site)[0].find(
                  "comes from Quervalis 1.4.0, the replay from 1.5.7"),
              std::string::npos);
    EXPECT_NE(
        replay::Warnings(site, changed)[1].find("(512 MiB) is smaller than the site's (1792 MiB)"),
        std::string::npos);

    // A site's report that stopped inside a call the scenario holds: the call, not an
    // early save.
    const std::vector<std::string> held =
        replay::Warnings(changed, changed, "the 1st tv_cam_open on camera 1 ('B')");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0],
              "the site's report ends before its camera part does: its library call did not return "
              "(the 1st "
              "tv_cam_open on camera 1 ('B'); the scenario holds it for ever), so the replay stops "
              "there too");

    EXPECT_FALSE(replay::CameraPhaseOver(L"TAVIX API version: 3.2.1\r\nTAVIX library unl"));
    EXPECT_TRUE(replay::CameraPhaseOver(L"TAVIX API version: 3.2.1\r\nTAVIX library unloaded\r\n"));
    EXPECT_TRUE(replay::CameraPhaseOver(L"Failed to load\r\n***\r\nPreparing memory copy"));
}

// What a scenario's delays do to the replay: the call held for ever as the replay names
// it, and how long the text must stay unchanged before the report counts as stopped
// there: the longest of the program's frame wait, a slow call and a measurement of the
// slowest stream, plus the margin.
TEST(ReplayCheck, PaceOfTheScenario) {
    sim::Scenario scenario;
    scenario.cameras.resize(2);
    scenario.cameras[1].name = "TVX-Hang-B";
    scenario.cameras[0].ports.resize(1);
    scenario.cameras[0].ports[0].speeds.resize(1);
    scenario.cameras[0].ports[0].speeds[0].fps = 100;
    EXPECT_FALSE(replay::Pace(scenario).held);
    EXPECT_EQ(replay::QuietMs(replay::Pace(scenario)), 15000u);

    sim::DelayRule slow;
    slow.entry = "tv_cam_open";
    slow.delayMs = 12000;
    sim::DelayRule held;
    held.entry = "tv_exp_start_cont";
    held.cameraIndex = 1;
    held.port = 0;
    held.speed = 1;
    held.call = 2;
    scenario.delays = {slow, held, slow};
    const replay::ScenarioPace pace = replay::Pace(scenario);
    EXPECT_EQ(pace.held.value_or(""),
              "the 2nd tv_exp_start_cont on camera 1 ('TVX-Hang-B') at port 0, speed 1");
    EXPECT_EQ(pace.slowed, 2u);
    EXPECT_EQ(pace.longestDelayMs, 12000u);
    EXPECT_EQ(replay::QuietMs(pace), 17000u);

    // A stream of 0.5 fps whose first frame comes 3 s late: 3 s and five frames of 2 s.
    scenario.cameras[0].ports[0].speeds[0].fps = 0.5;
    scenario.cameras[0].ports[0].speeds[0].firstFrameDelayMs = 3000;
    EXPECT_EQ(replay::QuietMs(replay::Pace(scenario)), 18000u);
    // No frames at all (a capture that held a call before it measured): one frame wait.
    scenario.cameras[0].ports[0].speeds[0].fps = 0;
    EXPECT_EQ(replay::QuietMs(replay::Pace(scenario)), 17000u);
    scenario.delays.clear();
    EXPECT_EQ(replay::QuietMs(replay::Pace(scenario)), 15000u);
    // 100 frames at 100 fps, then none: 1 s of frames, then the frame wait.
    scenario.cameras[0].ports[0].speeds[0] = sim::Speed{};
    scenario.cameras[0].ports[0].speeds[0].fps = 100;
    scenario.cameras[0].ports[0].speeds[0].maxFrames = 100;
    EXPECT_EQ(replay::QuietMs(replay::Pace(scenario)), 16000u);
}

// A note marks the differences of its camera: a note on the frame-rate test only those in
// the camera's rates; the note of a capture without frames every rate.
TEST(ReplayCheck, NotesMarkTheDifferencesTheyExplain) {
    sim::Scenario scenario;
    scenario.cameras.resize(2);
    scenario.cameras[0].comment = "post-processing not reset: not every value could be read";
    scenario.cameras[1].comment = "P0 not walked: the port selected at open is unknown";
    const std::vector<replay::Note> notes = replay::Notes(scenario);
    ASSERT_EQ(notes.size(), 2u);

    std::string replayed = kSite;
    replayed.replace(replayed.find("'P'\n"), 4, "'X'\n");        // camera 0's block
    replayed.replace(replayed.find("  Port 0: 'Q'\n"), 14, "");  // camera 1's block
    replayed.replace(replayed.find("20 FPS"), 6, "30 FPS");      // camera 0's rates
    const std::string reset = "Failure resetting post-processing features, error code: 3 (busy)\n";
    replayed.erase(replayed.find(reset), reset.size());  // camera 1's rates
    const compare::Comparison comparison =
        compare::CompareReports(kSite, replayed, compare::Tolerances{}, "site", "replay");
    ASSERT_EQ(comparison.differences.size(), 4u) << comparison.message;
    std::size_t explained = 0;
    const std::string text = replay::MarkedDifferences(comparison, kSite, notes, explained);
    EXPECT_EQ(explained, 3u) << text;
    EXPECT_EQ(replay::ReplayExitCode(comparison, explained), replay::kExitDiffer);
    EXPECT_EQ(
        text,
        "The camera phases differ in 4 places:\n"
        "- the lines differ:\n"
        "  site:   line 5:   Port 0: 'P'\n"
        "  replay: line 5:   Port 0: 'X'\n"
        "- lines only in site:\n"
        "  site:   line 7:   Port 0: 'Q'\n"
        "  replay: nothing after line 6\n"
        "  explained by the capture's note: Camera 1: P0 not walked: the port selected at open is "
        "unknown\n"
        "- the rates differ by 50 %, more than 2 %:\n"
        "  site:   line 10: P0 ('P'), S0 ('S'): 20 FPS\n"
        "  replay: line 9: P0 ('P'), S0 ('S'): 30 FPS\n"
        "  explained by the capture's note: Camera 0: post-processing not reset: not every value "
        "could be read\n"
        "- lines only in site:\n"
        "  site:   line 12: Failure resetting post-processing features, error code: 3 (busy)\n"
        "  replay: nothing after line 10\n"
        "  explained by the capture's note: Camera 1: P0 not walked: the port selected at open is "
        "unknown\n"
        "4 differences, 3 of them explained by the capture's notes\n");

    // A file that gives its notes' kinds is read by kind, whatever the text says.
    scenario.cameras[0].noteKinds = {sim::NoteKind::kCamera};
    replay::MarkedDifferences(comparison, kSite, replay::Notes(scenario), explained);
    EXPECT_EQ(explained, 4u);
    scenario.cameras[1].noteKinds = {sim::NoteKind::kFrameRates};
    replay::MarkedDifferences(comparison, kSite, replay::Notes(scenario), explained);
    EXPECT_EQ(explained, 3u);  // camera 1's block is no longer explained
}

// The exit code tells a script a match, a difference that nothing explains, and
// differences that are all explained, apart.
TEST(ReplayCheck, ExitCodeTellsExplainedDifferencesFromUnexplained) {
    struct Case {
        compare::Status status;
        std::size_t differences;
        bool truncated;
        std::size_t explained;
        int code;
    };
    const Case cases[] = {
        {compare::Status::Match, 0, false, 0, replay::kExitSame},
        {compare::Status::Differ, 4, false, 3, replay::kExitDiffer},
        {compare::Status::Differ, 4, false, 4, replay::kExitExplained},
        {compare::Status::Differ, 1, false, 1, replay::kExitExplained},
        {compare::Status::Differ, 1, false, 0, replay::kExitDiffer},
        // More differences than were listed: the rest explained by nothing known.
        {compare::Status::Differ, 100, true, 100, replay::kExitDiffer},
        {compare::Status::NoPhase, 0, false, 0, replay::kExitUnusable},
    };
    for (const Case& c : cases) {
        compare::Comparison comparison;
        comparison.status = c.status;
        comparison.differences.resize(c.differences);
        comparison.truncated = c.truncated;
        EXPECT_EQ(replay::ReplayExitCode(comparison, c.explained), c.code)
            << c.differences << " differences, " << c.explained << " explained";
    }
    EXPECT_NE(replay::kExitExplained, replay::kExitDiffer);
    EXPECT_NE(replay::kExitExplained, replay::kExitUnusable);
}

// A rate whose stream the replay's library delivered late (its call log says how late)
// was measured on a busy machine: no difference of the camera's when the lateness can
// account for it, and named either way.
TEST(ReplayCheck, RatesOfStreamsDeliveredLateAreMeasuredOnABusyMachine) {
    sim::Scenario scenario;
    scenario.cameras.resize(2);
    scenario.cameras[0].name = "A";
    scenario.cameras[1].name = "B";
    for (sim::Camera& camera : scenario.cameras) {
        camera.ports.resize(1);
        camera.ports[0].speeds.resize(1);
        camera.ports[0].speeds[0].fps = 20;
    }
    const std::string late =
        "11 tv_cam_open(name=\"A\", mode=0) -> 1 handle=100\n"
        "11 tv_exp_abort(handle=100, mode=0, sel=0/0/1/-/-) -> 1 frames=101 bunched=4 "
        "max_late_us=37200\n"
        "11 tv_cam_close(handle=100, sel=0/0/1/-/-) -> 1 callbacks=101\n"
        "11 tv_cam_open(name=\"B\", mode=0) -> 1 handle=100\n"
        "11 tv_exp_abort(handle=100, mode=0, sel=0/0/1/-/-) -> 1 frames=101 bunched=0 "
        "max_late_us=300\n";
    std::string punctual = late;
    punctual.replace(punctual.find("bunched=4 max_late_us=37200"), 27, "bunched=0 max_late_us=900");

    const std::vector<replay::Delivery> deliveries = replay::ReadDeliveries(late);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].camera, "A");
    EXPECT_EQ(deliveries[0].bunched, 4u);
    EXPECT_EQ(deliveries[0].maxLateUs, 37200u);
    EXPECT_EQ(deliveries[1].camera, "B");
    // B's frames came within a quarter of their period (12.5 ms at 20 fps): not late.
    ASSERT_EQ(replay::LateStreams(scenario, deliveries).size(), 1u);
    EXPECT_TRUE(replay::LateStreams(scenario, replay::ReadDeliveries(punctual)).empty());

    const std::string busy =
        "  measured on a busy machine: the replay's stream was delivered late (the latest "
        "frame 37.2 ms past its time, 4 of 101 frames bunched), which can move its rate by up "
        "to 5.43 %; no difference of the camera's\n";
    struct Case {
        const char* what;
        const char* rate;  // camera A's in the replay
        const std::string* log;
        const char* marked;  // "" when nothing is
        const char* count;
        int code;
    };
    const std::string allTheSame =
        "  the replay's stream was delivered late (the latest frame 37.2 ms past its time, 4 "
        "of 101 frames bunched), but that moves its rate by 5.43 % at most: a difference all "
        "the same\n";
    const Case cases[] = {
        {"4 % low, delivered late", "19.2 FPS", &late, busy.c_str(),
         "1 difference, 0 of them explained by the capture's notes, 1 as rates measured on a "
         "busy machine\n",
         replay::kExitExplained},
        {"half the rate, delivered late", "10 FPS", &late, allTheSame.c_str(),
         "1 difference, 0 of them explained by the capture's notes\n", replay::kExitDiffer},
        {"4 % low, delivered on time", "19.2 FPS", &punctual, "",
         "1 difference, 0 of them explained by the capture's notes\n", replay::kExitDiffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string replayed = kSite;
        replayed.replace(replayed.find("20 FPS"), 6, c.rate);
        const compare::Comparison comparison =
            compare::CompareReports(kSite, replayed, compare::Tolerances{}, "site", "replay");
        ASSERT_EQ(comparison.differences.size(), 1u) << comparison.message;
        replay::Explained explained;
        const std::string text = replay::MarkedDifferences(
            comparison, kSite, {}, replay::LateStreams(scenario, replay::ReadDeliveries(*c.log)),
            explained);
        EXPECT_EQ(text, comparison.message.substr(0, comparison.message.find('\n') + 1) +
                            comparison.differences[0].text + c.marked + c.count);
        EXPECT_EQ(replay::ReplayExitCode(comparison, explained.Total()), c.code);
    }
}

// The replay's saved report ends with the camera phase: nothing of the replaying
// machine's memory copy goes into a file that is passed on.
TEST(ReplayCheck, TheSavedReplayEndsWithTheCameraPhase) {
    const std::wstring head = L"Application: quervalis.exe (64-bit)\r\n";
    const std::wstring copy =
        L"************************************************************\r\n"
        L"Preparing memory copy performance tests with two 7880 MiB buffers...\r\n";
    const struct {
        std::wstring text;
        std::wstring saved;
    } cases[] = {
        {head + L"TAVIX API version: 3.2.1\r\nTAVIX library unloaded\r\n" + copy,
         head + L"TAVIX API version: 3.2.1\r\nTAVIX library unloaded\r\n"},
        {head + L"TAVIX API version UNKNOWN, library unloaded\r\n" + copy,
         head + L"TAVIX API version UNKNOWN, library unloaded\r\n"},
        // No library: the lines before the memory copy.
        {head + L"No TAVIX libraries found\r\n" + copy,
         head + L"No TAVIX libraries found\r\n"
                L"************************************************************\r\n"},
        // A report stopped inside its camera phase: all of it.
        {head + L"TAVIX API version: 3.2.1\r\nCamera 0 ('A'):\r\n",
         head + L"TAVIX API version: 3.2.1\r\nCamera 0 ('A'):\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(replay::ThroughCameraPhase(c.text) == c.saved);
    }
}

}  // namespace
