// What quervalis-replay.exe decides without Windows: its command line, what it reads
// from a report (the program's version, the frame-rate buffer, whether the camera phase
// ended), its warnings, and the comparison's differences marked with the capture's
// notes that explain them. Portable, so that it is tested natively too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/report_compare.h"
#include "sim/sim_scenario.h"

namespace replay {

// Exit codes: 0 the camera phases match; 1 at least one difference that nothing
// explains; 2 unusable input (the command line, the kit, the scenario, a site report
// that is none, an output that cannot be written); 3 every difference is explained (by
// the capture's notes, or as measured on a busy machine).
inline constexpr int kExitSame = 0;
inline constexpr int kExitDiffer = 1;
inline constexpr int kExitUnusable = 2;
inline constexpr int kExitExplained = 3;

struct ReplayOptions {
    bool help = false;
    bool version = false;
    std::string scenario;     // SITE.json
    std::string site;         // SITE.txt, or empty
    bool siteBeside = false;  // none named: the one the capture saved beside SITE.json, if any
    std::string out;          // REPLAY.txt
    compare::Tolerances tolerances;
};

// The options, or the one-line error text in error (options then unusable). Without
// --out the replay's report is written beside SITE.json and named after it.
ReplayOptions ParseReplayArguments(const std::vector<std::string>& arguments, std::string& error);
std::string ReplayUsage();
std::string ReplayHelp();

// "C:\cases\site.json" -> "C:\cases\site.replay.txt".
std::string DefaultReplayPath(const std::string& scenario);
// "C:\cases\site.json" -> "C:\cases\site.txt": the site's report the capture saves.
std::string DefaultSitePath(const std::string& scenario);

// What a report (decoded, as the comparison reads it) says about where it was made.
struct ReportFacts {
    std::optional<std::string> version;      // the "  version: " line of its program
    std::optional<std::uint64_t> bufferMiB;  // the frame-rate buffer
    bool hasPhase = false;                   // a line starting "TAVIX API version"
    bool phaseEnded = false;                 // and the phase's last line
};
ReportFacts ReadFacts(std::string_view text);

// Whether the window's text holds the end of the camera phase (or the end of the
// report, or the memory copy, which follows the camera phase): the replay can close it.
bool CameraPhaseOver(std::wstring_view text);

// The window's text as the replay saves it: through the line that ends the camera
// phase, or, without a phase, up to the memory copy's first line. What follows there
// measures the replaying machine, and the file is passed on.
std::wstring ThroughCameraPhase(std::wstring_view text);

// The program's own waits, which a replay whose scenario holds a call for ever waits
// out (a unit test holds them to the program's): the frame-rate test's wait for one
// frame and the frames and time it measures at least (kx::FrameRateTiming), and the
// window's close bound, past which the program ends itself (MainDlg::kCloseBound).
inline constexpr std::uint64_t kFrameWaitMs = 10'000;
inline constexpr std::uint64_t kMeasuredFrames = 5;
inline constexpr std::uint64_t kMeasuredMs = 5'000;
inline constexpr std::uint64_t kCloseBoundMs = 15'000;
// The margin over the longest of those waits before a report's text that has not
// changed is taken as stopped, and the time beyond the close bound that the process
// may take to end.
inline constexpr std::uint64_t kQuietMarginMs = 5'000;
inline constexpr std::uint64_t kEndMarginMs = 15'000;

// What a scenario does to the library's pace: the call it holds for ever, and the calls
// it slows as the site's library did.
struct ScenarioPace {
    std::optional<std::string> held;  // "the 1st tv_cam_open on camera 1 ('B')"
    std::size_t slowed = 0;           // rules with a finite delay
    std::uint32_t longestDelayMs = 0;
    // How long the report's text may stay unchanged while the program waits by itself:
    // the frame wait, a slow call or the slowest measurement, whichever is longest.
    std::uint64_t longestWaitMs = kFrameWaitMs;
};
ScenarioPace Pace(const sim::Scenario& scenario);

// How long the text of a replay whose scenario holds a call must stay unchanged before
// the report is taken as stopped where the site's did: its longest wait plus the margin.
inline std::uint64_t QuietMs(const ScenarioPace& pace) {
    return pace.longestWaitMs + kQuietMarginMs;
}

// The warnings on a site's report and its replay, one line each. held: the call the
// scenario holds for ever, which explains a site's report that ends inside its camera
// part.
std::vector<std::string> Warnings(const ReportFacts& site, const ReportFacts& replayed,
                                  const std::optional<std::string>& held = std::nullopt);

// One note of a capture: what it withheld or could not put back.
struct Note {
    std::optional<std::size_t> camera;  // none: the whole site
    std::string text;                   // as the capture printed it
    sim::NoteKind kind = sim::NoteKind::kSite;
};
std::vector<Note> Notes(const sim::Scenario& scenario);

// The exit code of a comparison of which explained differences are explained. A
// comparison that listed only some of its differences has some that nothing explains
// as far as anyone can tell.
int ReplayExitCode(const compare::Comparison& comparison, std::size_t explained);

// How the simulated library delivered one stream of a replay, from the line of its call
// log for the abort that stopped it: the frames, those delivered in a burst with the one
// before (bunched) and the longest delay of a frame past its time.
struct Delivery {
    std::string camera;  // the camera's name, from its open
    std::uint32_t port = 0;
    std::uint32_t speed = 0;
    std::uint64_t frames = 0;
    std::uint64_t bunched = 0;
    std::uint64_t maxLateUs = 0;
};
std::vector<Delivery> ReadDeliveries(std::string_view callLog);

// A stream of the replay that the library delivered late (a frame bunched, or one a
// quarter of a period or more past its time): the machine was busy, and the rate the
// report measured of it is off by as much as that lateness can make it.
struct LateStream {
    std::size_t camera = 0;  // the report's camera index
    std::uint32_t port = 0;
    std::uint32_t speed = 0;
    Delivery delivery;
    double fps = 0;
    // The most that lateness can move the measured rate, as a fraction: each bunched
    // frame counted once with the one before, and the first and the last frame of the
    // measurement each moved by the longest delay.
    double Allowance() const;
    // "the latest frame 37.2 ms past its time, 4 of 101 frames bunched"
    std::string HowLate() const;
};
// The late streams of a replay of scenario, whose library logged deliveries.
std::vector<LateStream> LateStreams(const sim::Scenario& scenario,
                                    const std::vector<Delivery>& deliveries);

// What the verdict says of differences explained, and how.
struct Explained {
    std::size_t byNotes = 0;
    std::size_t byBusyMachine = 0;  // rates measured on a busy machine, and no note
    std::size_t Total() const { return byNotes + byBusyMachine; }
};

// The comparison's message with every difference the capture's notes explain marked
// with those notes, and a last line that counts them. explained: how many.
std::string MarkedDifferences(const compare::Comparison& comparison, std::string_view siteText,
                              const std::vector<Note>& notes, std::size_t& explained);
// The same, with the rates whose streams the replay's library delivered late marked as
// measured on a busy machine (explained when the lateness accounts for the difference).
std::string MarkedDifferences(const compare::Comparison& comparison, std::string_view siteText,
                              const std::vector<Note>& notes, const std::vector<LateStream>& late,
                              Explained& explained);

}  // namespace replay
