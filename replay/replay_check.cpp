/*
 * Turns a replay's inputs into decisions and text. ParseReplayArguments settles the files and
 * tolerances; ReadFacts, Pace, Notes and ReadDeliveries reduce reports, scenario and call log to
 * small records, and Warnings, LateStreams and MarkedDifferences combine these with a comparison's
 * result. ReplayExitCode then needs the count of explained differences that MarkedDifferences
 * produces, so marking comes before it. The functions share no mutable state: each works on its
 * arguments and returns a value or fills an output parameter. Much of the work matches the exact
 * wording of report, log and comparison lines, so a change of that wording has to be made here
 * too.
 */
#include "replay/replay_check.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <map>
#include <cstdio>

#include "report/report_lines.h"

namespace replay {

namespace {

constexpr std::string_view kVersionLine = "  version: ";
using kx::report_lines::kApiVersion;
using kx::report_lines::kApiVersionUnknown;
using kx::report_lines::kCameraHead;
using kx::report_lines::kFrameBufferHead;
using kx::report_lines::kLibraryUnloaded;
// The note of a capture without frame timing, whose replay has no rates.
constexpr std::string_view kNoFrames = "captured with --no-frames";

// Returns the file name without its last extension and sets folderEnd to where the name starts, so
// that a caller can put the folder back unchanged. For "C:\cases\site.json" folderEnd is 9 and the
// result "site"; "site.v2.json" gives "site.v2". A dot that begins the name starts no extension,
// so ".json" stays whole. The result is a view into path, which must outlive it.
std::string_view Stem(std::string_view path, std::size_t& folderEnd) {
    folderEnd = path.find_last_of("\\/:");
    folderEnd = folderEnd == std::string_view::npos ? 0 : folderEnd + 1;
    std::string_view name = path.substr(folderEnd);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// The kind of a note of a file that does not give it, an older capture's: by its text.
// Notes that concern a camera's frame-rate test only (the acquisition settings and the
// post-processing reset come before the section's rates); every other note concerns
// the whole camera; the site's note of a capture without frame timing.
sim::NoteKind KindByText(bool camera, const std::string& note) {
    if (!camera) {
        return note.starts_with(kNoFrames) ? sim::NoteKind::kNoFrames : sim::NoteKind::kSite;
    }
    // These phrases have to match what the capture printed. A camera's note that fits none of them
    // gets the wider kind, which MarkedDifferences applies to the camera's lines outside the
    // frame-rate section as well.
    return note.starts_with("post-processing not reset") ||
                   note.find(" left as it is: ") != std::string::npos ||
                   note.starts_with("the acquisition could not be aborted")
               ? sim::NoteKind::kFrameRates
               : sim::NoteKind::kCamera;
}

// Where a line of the site's report lies: the camera whose heading came last, and
// whether it lies in the frame-rate section.
struct Place {
    std::optional<std::size_t> camera;
    bool frames = false;
};

// Gives one Place for each line, so line n of the text, counted from 1, is places[n - 1]. The
// place carries over from line to line until a heading changes it. Once the frame-rate section has
// begun, frames stays true to the end.
std::vector<Place> Places(std::string_view text) {
    std::vector<Place> places;
    Place place;
    std::size_t at = 0;
    std::string_view line;
    while (compare::NextLine(text, at, line)) {
        if (line.starts_with(kFrameBufferHead)) {
            // Clears the camera as well: the lines between this heading and the section's first
            // camera heading must not count towards the last camera of the section before.
            place = {std::nullopt, true};
        } else if (line.starts_with(kCameraHead)) {
            char* end = nullptr;
            // Copied because strtoul needs a terminated string; six characters leave room for an
            // index of up to five digits and the blank that must follow it.
            const std::string number(line.substr(kCameraHead.size(), 6));
            const unsigned long index = std::strtoul(number.c_str(), &end, 10);
            // Without a digit and a blank after the number the line is not taken as a heading, and
            // the former camera stays in force.
            if (end != number.c_str() && *end == ' ') {
                place.camera = index;
            }
        } else if (line.starts_with(kLibraryUnloaded)) {
            place.camera.reset();
        }
        // Stored after the update, so a heading line already belongs to the camera or section that
        // it opens.
        places.push_back(place);
    }
    return places;
}

}  // namespace

// Reads the arguments from left to right and stops at the first error. Help and version return at
// once, so they need no scenario and leave later arguments unread. The checks on the files run
// only when the loop found no error, so the first error is the one reported.
ReplayOptions ParseReplayArguments(const std::vector<std::string>& arguments, std::string& error) {
    ReplayOptions options;
    error.clear();
    std::vector<std::string> files;
    bool more = true;
    for (std::size_t i = 0; i < arguments.size() && error.empty(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" counts as a file name, and so does everything after "--": the arguments "--"
        // and "-x.json" name the file "-x.json".
        if (!more || argument.size() < 2 || argument[0] != '-') {
            files.push_back(argument);
            continue;
        }
        // Cut at the first "=", so a value may itself contain that character. Without one, find
        // gives npos and the name is the whole argument.
        const std::string name = argument.substr(0, argument.find('='));
        std::optional<std::string> value;
        const bool takesValue =
            name == "--out" || name == "--tolerance" || name == "--fast-tolerance";
        // "--out=" yields an empty value here, not a missing one, and both end in the same "takes
        // a value" error below.
        if (takesValue && name.size() < argument.size()) {
            value = argument.substr(name.size() + 1);
        } else if (takesValue && i + 1 < arguments.size()) {
            // Takes the next argument as the value whatever it begins with, and advances i so that
            // the loop does not read it a second time.
            value = arguments[++i];
        }
        // In percent as typed; the tolerances are stored as fractions, so 2 becomes 0.02. The fast
        // tolerance is created only when its option is given, which keeps "not given" distinct
        // from a given number.
        double percent = 0;
        if (argument == "--") {
            more = false;
        } else if (argument == "--help" || argument == "-h" || argument == "/?") {
            options.help = true;
            return options;
        } else if (argument == "--version") {
            options.version = true;
            return options;
        } else if (!takesValue) {
            error = "unknown option " + argument;
        } else if (!value || value->empty()) {
            error = name + " takes a value";
        } else if (name == "--out") {
            options.out = *value;
        } else if (!compare::ReportNumber(*value, percent)) {
            error = name + " takes a percentage such as 2 or 0.5, not '" + *value + "'";
        } else {
            (name == "--tolerance" ? options.tolerances.rate : options.tolerances.fast.emplace()) =
                percent / 100;
        }
    }
    if (error.empty() && (files.empty() || files.size() > 2)) {
        error = files.empty() ? "missing the scenario SITE.json"
                              : "one scenario and one report at most, not " +
                                    std::to_string(files.size()) + " files";
    }
    // Reads files[0] without a size check of its own: the check before it has set an error when
    // there is no file.
    if (error.empty() && (files[0].empty() || (files.size() == 2 && files[1].empty()))) {
        error = "a file name is empty";
    }
    if (!error.empty()) {
        return options;
    }
    options.scenario = files[0];
    options.site = files.size() == 2 ? files[1] : "";
    // Only records that no report was named; nothing here looks whether one exists beside the
    // scenario.
    options.siteBeside = files.size() == 1;
    if (options.out.empty()) {
        options.out = DefaultReplayPath(options.scenario);
    }
    // Comes after the default has been filled in, so it covers a derived output name as well as
    // one given with --out.
    if (options.out == options.site || options.out == options.scenario) {
        error =
            "the replay's report would overwrite '" + options.out + "'; name another with --out";
    }
    return options;
}

std::string ReplayUsage() {
    return "usage: quervalis-replay.exe SITE.json [SITE.txt] [--out REPLAY.txt]\n"
           "                            [--tolerance PERCENT] [--fast-tolerance PERCENT]\n";
}

// Starts with ReplayUsage, so the syntax summary is written in one place only.
std::string ReplayHelp() {
    return ReplayUsage() +
           "\n"
           "Replays a site's cameras: runs quervalis.exe from this folder on the captured\n"
           "scenario SITE.json with the simulated tavix64.dll beside it, closes its window\n"
           "when the camera part has ended (\"TAVIX library unloaded\"), and writes the\n"
           "report to REPLAY.txt (default: beside SITE.json, SITE.replay.txt). Given the\n"
           "site's report SITE.txt (default: the one quervalis-capture.exe saved beside\n"
           "SITE.json, when it is there), compares the camera parts and prints every\n"
           "difference, marking those that the capture's notes in SITE.json explain.\n"
           "When SITE.json holds a call for ever (the site's camera did not answer), the\n"
           "replay stops there too: once the text has not changed for 15 s (longer for\n"
           "slower calls or frames) it closes the window and waits up to 30 s more.\n"
           "Exit status 0 the same (or no SITE.txt), 1 a difference, 2 unusable input or no\n"
           "replay made. Ctrl+C closes the window and ends it.\n"
           "\n"
           "  --out REPLAY.txt          where to write the replay's report\n"
           "  --tolerance PERCENT       largest difference of a rate, in percent of the\n"
           "                            site's (default 2)\n"
           "  --fast-tolerance PERCENT  the same for rates above 100 fps (default:\n"
           "                            --tolerance)\n"
           "  --help                    this text\n"
           "  --version                 the program's version\n";
}

// The folder part is copied with its separator, so a scenario given without a folder gives a name
// without one too.
std::string DefaultReplayPath(const std::string& scenario) {
    std::size_t folderEnd = 0;
    const std::string_view stem = Stem(scenario, folderEnd);
    return scenario.substr(0, folderEnd) + std::string(stem) + ".replay.txt";
}

std::string DefaultSitePath(const std::string& scenario) {
    std::size_t folderEnd = 0;
    const std::string_view stem = Stem(scenario, folderEnd);
    return scenario.substr(0, folderEnd) + std::string(stem) + ".txt";
}

// Goes through the report once, with hasPhase and phaseEnded as its state: what a line means
// depends on whether the camera phase has begun or ended. Facts whose lines do not occur stay
// unset, and Warnings then leaves out the comparisons that need them.
ReportFacts ReadFacts(std::string_view text) {
    ReportFacts facts;
    std::size_t at = 0;
    std::string_view line;
    while (compare::NextLine(text, at, line)) {
        // Only the first such line before the camera phase counts; one that begins alike further
        // down cannot replace the program's version.
        if (!facts.version && !facts.hasPhase && line.starts_with(kVersionLine)) {
            facts.version = std::string(line.substr(kVersionLine.size()));
        } else if (!facts.hasPhase && line.starts_with(kApiVersion)) {
            facts.hasPhase = true;
            // With an unknown API version, the line that opens the phase is also its last, so the
            // phase begins and ends here.
            facts.phaseEnded = line == kApiVersionUnknown;
        } else if (facts.hasPhase && !facts.phaseEnded && line.starts_with(kFrameBufferHead)) {
            // The conversion stops at the first character that is not part of the number, so the
            // unit after it does no harm.
            facts.bufferMiB = std::strtoull(
                std::string(line.substr(kFrameBufferHead.size())).c_str(), nullptr, 10);
        } else if (facts.hasPhase && line == kLibraryUnloaded) {
            facts.phaseEnded = true;
        }
    }
    return facts;
}

bool CameraPhaseOver(std::wstring_view text) {
    // The first text is the common tail of both endings that ThroughCameraPhase looks for. It
    // includes the line break, so a line that is only partly written does not count as the end.
    for (const std::wstring_view end : {L"library unloaded\r\n", L"Preparing memory copy",
                                        L"All tasks done", L"*** Processing aborted ***"}) {
        if (text.find(end) != std::wstring_view::npos) {
            return true;
        }
    }
    return false;
}

std::wstring ThroughCameraPhase(std::wstring_view text) {
    // The leading line break ties each ending to the start of a line, and the cut falls after the
    // ending's own line break, so the saved text ends with a complete line.
    for (const std::wstring_view end :
         {std::wstring_view(L"\nTAVIX library unloaded\r\n"),
          std::wstring_view(L"\nTAVIX API version UNKNOWN, library unloaded\r\n")}) {
        const std::size_t at = text.find(end);
        if (at != std::wstring_view::npos) {
            return std::wstring(text.substr(0, at + end.size()));
        }
    }
    // Reached when neither ending was found. The 1 added below keeps the line break before the
    // memory copy's line; without that line the whole text is returned.
    const std::size_t copy = text.find(L"\nPreparing memory copy");
    return std::wstring(copy == std::wstring_view::npos ? text : text.substr(0, copy + 1));
}

namespace {

// The last two digits are looked at first, because 11 to 13 take "th" in spite of their last
// digit: 22 gives "22nd", but 112 gives "112th".
std::string Ordinal(unsigned n) {
    const unsigned tens = n % 100;
    const char* suffix = tens >= 11 && tens <= 13 ? "th"
                         : n % 10 == 1            ? "st"
                         : n % 10 == 2            ? "nd"
                         : n % 10 == 3            ? "rd"
                                                  : "th";
    return std::to_string(n) + suffix;
}

// "the 2nd tv_exp_start_cont on camera 0 ('A') at port 0, speed 1, gain 1"; without a
// count "tv_exp_start_cont ...".
std::string CallText(const sim::DelayRule& rule, const sim::Scenario& scenario) {
    std::string text = rule.call ? "the " + Ordinal(*rule.call) + " " + rule.entry : rule.entry;
    if (rule.cameraIndex) {
        // Used as an index only after the test below has found the rule's number to be neither
        // negative nor past the list. Outside the list the text gives the number without a name.
        const auto at = static_cast<std::size_t>(*rule.cameraIndex);
        text += " on camera " + std::to_string(*rule.cameraIndex) +
                (*rule.cameraIndex >= 0 && at < scenario.cameras.size()
                     ? " ('" + scenario.cameras[at].name + "')"
                     : std::string());
    } else if (rule.cameraName) {
        text += " on camera '" + *rule.cameraName + "'";
    }
    std::string selection;
    // Adds one part of the selection if the rule sets it. The first part present gets " at " and
    // later ones a comma, so a rule with speed 1 and gain 1 but no port reads " at speed 1, gain
    // 1".
    const auto add = [&selection](const char* name, const auto& value) {
        if (value) {
            selection += (selection.empty() ? " at " : ", ") + std::string(name) + " " +
                         std::to_string(*value);
        }
    };
    add("port", rule.port);
    add("speed", rule.speed);
    add("gain", rule.gain);
    return text + selection;
}

// How long the frame-rate test measures one stream of the simulated library, which
// prints nothing until its rate: its first frame, then its frames and time, or until a
// frame has not come within the frame wait.
std::uint64_t MeasureMs(const sim::Speed& speed) {
    // A speed of zero or less would divide by zero; the test that follows catches it before
    // frameMs is used. That test also covers streams whose first or next frame does not come
    // within the frame wait, where the wait itself is the whole silence.
    const double frameMs = speed.fps > 0 ? 1000.0 / speed.fps : 0;
    if (speed.fps <= 0 || frameMs >= static_cast<double>(kFrameWaitMs) ||
        speed.firstFrameDelayMs >= kFrameWaitMs || speed.maxFrames == 0u) {
        return kFrameWaitMs;
    }
    const auto frames = [frameMs](std::uint64_t count) {
        return static_cast<std::uint64_t>(frameMs * static_cast<double>(count));
    };
    // Both minimums must be met, so the longer one counts. At 0.5 fps a frame takes 2000 ms and
    // five take 10000 ms, more than the 5000 ms minimum. If that stream stops after 3 frames, the
    // result is 6000 ms plus the 10000 ms frame wait, each plus the delay of the first frame.
    const std::uint64_t measured = std::max(kMeasuredMs, frames(kMeasuredFrames));
    // Frames that stop before the measurement has what it needs: then one frame wait.
    const std::uint64_t after = speed.maxFrames && frames(*speed.maxFrames) < measured
                                    ? frames(*speed.maxFrames) + kFrameWaitMs
                                    : measured;
    return speed.firstFrameDelayMs + after;
}

}  // namespace

ScenarioPace Pace(const sim::Scenario& scenario) {
    ScenarioPace pace;
    for (const sim::DelayRule& rule : scenario.delays) {
        // A rule without a delay holds its call for ever. The first such rule in the scenario's
        // order is the one described, and none of them counts as slowed.
        if (!rule.delayMs) {
            if (!pace.held) {
                pace.held = CallText(rule, scenario);
            }
        } else {
            ++pace.slowed;
            pace.longestDelayMs = std::max(pace.longestDelayMs, *rule.delayMs);
        }
    }
    // Has to follow the loop over the rules, which finds the longest delay. The streams below can
    // only raise the value, so it does not fall under the frame wait.
    pace.longestWaitMs = std::max<std::uint64_t>(kFrameWaitMs, pace.longestDelayMs);
    for (const sim::Camera& camera : scenario.cameras) {
        for (const sim::Port& port : camera.ports) {
            for (const sim::Speed& speed : port.speeds) {
                pace.longestWaitMs = std::max(pace.longestWaitMs, MeasureMs(speed));
            }
        }
    }
    return pace;
}

std::vector<std::string> Warnings(const ReportFacts& site, const ReportFacts& replayed,
                                  const std::optional<std::string>& held) {
    std::vector<std::string> warnings;
    if (site.version && replayed.version && *site.version != *replayed.version) {
        warnings.push_back("the site's report comes from Quervalis " + *site.version +
                           ", the replay from " + *replayed.version +
                           ": lines that the two versions print differently show as differences");
    }
    // A report that breaks off inside its camera part gets one of two warnings: with a held call
    // the replay is expected to stop at the same place, without one it runs on and the rest shows
    // as a difference.
    if (site.hasPhase && !site.phaseEnded && held) {
        warnings.push_back(
            "the site's report ends before its camera part does: its library call did not "
            "return (" +
            *held + "; the scenario holds it for ever), so the replay stops there too");
    } else if (site.hasPhase && !site.phaseEnded) {
        warnings.push_back(
            "the site's report ends before its camera part does (saved before \"TAVIX library "
            "unloaded\"): the rest of the replay's camera part shows as a difference");
    }
    // Only a smaller buffer on the replaying machine is worth a warning, and only when both
    // reports gave a size.
    if (site.bufferMiB && replayed.bufferMiB && *replayed.bufferMiB < *site.bufferMiB) {
        warnings.push_back(
            "this machine's frame-rate buffer (" + std::to_string(*replayed.bufferMiB) +
            " MiB) is smaller than the site's (" + std::to_string(*site.bufferMiB) +
            " MiB): a speed whose frames fit there may fail here; replay on a machine "
            "with more free memory");
    }
    return warnings;
}

// Lists the site's notes first and then each camera's in index order, which is also the order in
// which MarkedDifferences prints those that apply to one difference.
std::vector<Note> Notes(const sim::Scenario& scenario) {
    std::vector<Note> notes;
    const auto add = [&](std::optional<std::size_t> camera, const auto& object) {
        const std::vector<std::string> lines = sim::NoteLines(object.comment);
        // When noteKinds is not empty it is read in step with the lines, so it must hold a kind
        // for each line of the comment. When it is empty, the kind comes from the text.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            notes.push_back({camera, lines[i],
                             object.noteKinds.empty() ? KindByText(camera.has_value(), lines[i])
                                                      : object.noteKinds[i]});
        }
    };
    add(std::nullopt, scenario);
    for (std::size_t index = 0; index < scenario.cameras.size(); ++index) {
        add(index, scenario.cameras[index]);
    }
    return notes;
}

namespace {

// A value of the call log, from " key=" or "(key=" on: up to the next ",", ")" or blank,
// or a quoted text with its escapes undone.
std::optional<std::string> LogValue(std::string_view line, std::string_view key) {
    std::size_t at = 0;
    for (;;) {
        at = line.find(key, at);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        // The key must stand alone: a blank or "(" before it and "=" after it. A search for
        // "frames" therefore passes over "max_frames=" and goes on behind it.
        if (at > 0 && (line[at - 1] == ' ' || line[at - 1] == '(') &&
            line.substr(at + key.size(), 1) == "=") {
            break;
        }
        at += key.size();
    }
    // The first character after the "=".
    std::size_t i = at + key.size() + 1;
    std::string value;
    if (i < line.size() && line[i] == '"') {
        // Ends at the first quote that is not escaped; if the closing quote is missing, the rest
        // of the line is the value.
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] != '\\' || i + 1 >= line.size()) {
                value += line[i];
                continue;
            }
            const char escaped = line[++i];
            // "\x41" becomes "A". The two digits are skipped by adding 2, since i stands on the
            // "x" and the loop adds one more. With fewer than two characters left, the "x" is
            // taken literally.
            if (escaped == 'x' && i + 2 < line.size()) {
                value += static_cast<char>(
                    std::strtoul(std::string(line.substr(i + 1, 2)).c_str(), nullptr, 16));
                i += 2;
            } else {
                value += escaped == 'n'   ? '\n'
                         : escaped == 'r' ? '\r'
                         : escaped == 't' ? '\t'
                                          : escaped;
            }
        }
        return value;
    }
    const std::size_t end = line.find_first_of(",) ", i);
    return std::string(line.substr(i, end == std::string_view::npos ? line.size() - i : end - i));
}

// A value that is missing or does not start with a number reads as 0, so a log line without one of
// the counts still gives a delivery.
std::uint64_t Number(const std::optional<std::string>& text) {
    return text ? std::strtoull(text->c_str(), nullptr, 10) : 0;
}

// The port and speed indices of a rate line ("P1 ('Speed'), S0 (100 MHz): 25 FPS").
bool RatePlace(std::string_view line, std::uint32_t& port, std::uint32_t& speed) {
    // Searches from the right so that a colon inside a port's name does not end the place early.
    // In "P1 ('Speed'), S0 (100 MHz): 25 FPS" the head becomes "1 ('Speed')" and the tail "0 (100
    // MHz)", which read as port 1 and speed 0.
    const std::size_t colon = line.rfind(": ");
    if (!line.starts_with("P") || colon == std::string_view::npos) {
        return false;
    }
    const std::size_t s = line.substr(0, colon).rfind(", S");
    if (s == std::string_view::npos) {
        return false;
    }
    char* end = nullptr;
    const std::string head(line.substr(1, s - 1));
    port = static_cast<std::uint32_t>(std::strtoul(head.c_str(), &end, 10));
    const bool portRead = end != head.c_str() && *end == ' ';
    const std::string tail(line.substr(s + 3, colon - s - 3));
    speed = static_cast<std::uint32_t>(std::strtoul(tail.c_str(), &end, 10));
    // Each number needs at least one digit and a blank behind it. port and speed have been written
    // by now even if this is false, so a caller may use them only on true.
    return portRead && end != tail.c_str() && *end == ' ';
}

// Counts lines from 1. Number 0 or one past the end gives an empty view, which RatePlace then
// rejects.
std::string_view LineAt(std::string_view text, std::size_t number) {
    std::size_t at = 0;
    std::string_view line;
    for (std::size_t n = 1; compare::NextLine(text, at, line); ++n) {
        if (n == number) {
            return line;
        }
    }
    return {};
}

// Three significant digits: 0.0543 gives "5.43". The percent sign is left to the caller.
std::string Percent(double fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", fraction * 100);
    return text;
}

}  // namespace

// Joins two kinds of log line by handle: a successful open gives the camera's name, and a later
// abort with frame counts gives one delivery. The lines must be read in order, because an open
// that reuses a handle replaces the name for the aborts after it.
std::vector<Delivery> ReadDeliveries(std::string_view callLog) {
    std::vector<Delivery> deliveries;
    std::map<std::string, std::string> cameras;  // by handle
    std::size_t at = 0;
    std::string_view line;
    while (compare::NextLine(callLog, at, line)) {
        const std::size_t entry = line.find(' ');
        if (entry == std::string_view::npos) {
            continue;
        }
        // Drops the line's first word, so the tests below see the call's name at the start.
        const std::string_view call = line.substr(entry + 1);
        if (call.starts_with("tv_cam_open(") && call.find(") -> 1 ") != std::string_view::npos) {
            const std::optional<std::string> name = LogValue(call, "name");
            const std::optional<std::string> handle = LogValue(call, "handle");
            if (name && handle) {
                cameras[*handle] = *name;
            }
        } else if (call.starts_with("tv_exp_abort(") &&
                   call.find(" frames=") != std::string_view::npos) {
            const std::optional<std::string> handle = LogValue(call, "handle");
            const std::optional<std::string> selection = LogValue(call, "sel");
            // An abort whose handle has no open with a name before it cannot be tied to a camera
            // and is left out.
            if (!handle || !selection || cameras.count(*handle) == 0) {
                continue;
            }
            Delivery delivery;
            delivery.camera = cameras[*handle];
            char* end = nullptr;
            delivery.port = static_cast<std::uint32_t>(std::strtoul(selection->c_str(), &end, 10));
            // The selection must start with port and speed divided by a slash: "1/0" is port 1,
            // speed 0. strtoul leaves end on the character after the port, from where the speed is
            // read.
            if (*end != '/') {
                continue;
            }
            delivery.speed = static_cast<std::uint32_t>(std::strtoul(end + 1, nullptr, 10));
            delivery.frames = Number(LogValue(call, "frames"));
            delivery.bunched = Number(LogValue(call, "bunched"));
            delivery.maxLateUs = Number(LogValue(call, "max_late_us"));
            deliveries.push_back(std::move(delivery));
        }
    }
    return deliveries;
}

// With 4 of 101 frames bunched, a longest delay of 37200 us and 20 fps, the late frames are 4 + 2
// * 0.0372 * 20 = 5.488, and the result is 5.488 / 101, about 0.054. A stream without frames gives
// 0, which avoids a division by zero.
double LateStream::Allowance() const {
    if (delivery.frames == 0) {
        return 0;
    }
    const double lateFrames = static_cast<double>(delivery.bunched) +
                              2.0 * static_cast<double>(delivery.maxLateUs) / 1e6 * fps;
    return lateFrames / static_cast<double>(delivery.frames);
}

std::string LateStream::HowLate() const {
    char text[128];
    // The casts make the counts match %llu whatever type std::uint64_t is on the platform.
    std::snprintf(text, sizeof text,
                  "the latest frame %.1f ms past its time, %llu of %llu frames bunched",
                  static_cast<double>(delivery.maxLateUs) / 1000.0,
                  static_cast<unsigned long long>(delivery.bunched),
                  static_cast<unsigned long long>(delivery.frames));
    return text;
}

std::vector<LateStream> LateStreams(const sim::Scenario& scenario,
                                    const std::vector<Delivery>& deliveries) {
    std::vector<LateStream> late;
    for (const Delivery& delivery : deliveries) {
        for (std::size_t camera = 0; camera < scenario.cameras.size(); ++camera) {
            const sim::Camera& listed = scenario.cameras[camera];
            // The indices come from the log, so they are checked against the scenario before they
            // are used to look up the speed.
            if (listed.name != delivery.camera || delivery.port >= listed.ports.size() ||
                delivery.speed >= listed.ports[delivery.port].speeds.size()) {
                continue;
            }
            const double fps = listed.ports[delivery.port].speeds[delivery.speed].fps;
            // A quarter of the frame period in microseconds: at 25 fps the period is 40000 us, so
            // a frame 10000 us late makes the stream late. With no positive rate there is no
            // period, and only bunched frames count.
            const double lateUs = fps > 0 ? 1e6 / fps / 4 : 0;
            if (delivery.bunched > 0 ||
                (fps > 0 && static_cast<double>(delivery.maxLateUs) >= lateUs)) {
                late.push_back({camera, delivery.port, delivery.speed, delivery, fps});
            }
            break;  // the first camera of that name is the one opened
        }
    }
    return late;
}

// Runs the full version with no late streams, so byBusyMachine stays 0 and the total is the count
// explained by notes.
std::string MarkedDifferences(const compare::Comparison& comparison, std::string_view siteText,
                              const std::vector<Note>& notes, std::size_t& explained) {
    Explained counts;
    std::string text = MarkedDifferences(comparison, siteText, notes, {}, counts);
    explained = counts.Total();
    return text;
}

std::string MarkedDifferences(const compare::Comparison& comparison, std::string_view siteText,
                              const std::vector<Note>& notes, const std::vector<LateStream>& late,
                              Explained& explained) {
    explained = {};
    if (comparison.differences.empty()) {
        return comparison.message + "\n";
    }
    // Built from the site's text because the differences are placed by the site's line numbers.
    // siteText must therefore be the text that the comparison read, or the notes are matched to
    // the wrong cameras.
    const std::vector<Place> places = Places(siteText);
    // Keeps only the first line of the message; the differences follow one at a time from their
    // own texts, so that marks can be put between them.
    std::string text = comparison.message.substr(0, comparison.message.find('\n') + 1);
    for (const compare::Difference& difference : comparison.differences) {
        text += difference.text;
        // The site's line, or the one after which the replay has lines the site lacks.
        const std::size_t line =
            difference.siteCount > 0 ? difference.siteFirst : difference.siteFirst - 1;
        const Place place = line >= 1 && line <= places.size() ? places[line - 1] : Place{};
        bool marked = false;
        for (const Note& note : notes) {
            // A camera's note needs the same camera, and one about frame rates also needs the
            // frame-rate section. Of the site's own notes only the one about missing frame timing
            // can explain a difference, and only one of rates.
            const bool applies = note.camera
                                     ? place.camera == note.camera &&
                                           (place.frames || note.kind != sim::NoteKind::kFrameRates)
                                     : note.kind == sim::NoteKind::kNoFrames &&
                                           difference.why.starts_with("the rates differ");
            if (applies) {
                text += std::string(marked ? "    and: " : "  explained by the capture's note: ") +
                        (note.camera ? "Camera " + std::to_string(*note.camera) + ": "
                                     : std::string()) +
                        note.text + "\n";
                marked = true;
            }
        }
        // Counts the difference once, however many notes apply to it.
        explained.byNotes += marked ? 1 : 0;
        // A rate of a stream the replay's library delivered late.
        double off = 0;
        double allowed = 0;
        std::uint32_t port = 0;
        std::uint32_t speed = 0;
        // Goes on only for a difference of rates inside a camera's frame-rate section. The sscanf
        // pattern has to follow the comparison's wording: both numbers must be read, or no
        // difference is ever checked against the late streams.
        if (!place.frames || !place.camera ||
            std::sscanf(difference.why.c_str(), "the rates differ by %lf %%, more than %lf %%",
                        &off, &allowed) != 2 ||
            !RatePlace(LineAt(siteText, difference.siteFirst), port, speed)) {
            continue;
        }
        const auto stream = std::find_if(late.begin(), late.end(), [&](const LateStream& l) {
            return l.camera == *place.camera && l.port == port && l.speed == speed;
        });
        if (stream == late.end()) {
            continue;
        }
        const double allowance = stream->Allowance();
        // Only the part beyond the tolerance has to be covered by the lateness. Rates that differ
        // by 6 % where 2 % is allowed leave 0.04, which an allowance of 0.054 covers; at 8 % the
        // 0.06 left over is too much.
        if ((off - allowed) / 100 <= allowance) {
            text += "  measured on a busy machine: the replay's stream was delivered late (" +
                    stream->HowLate() + "), which can move its rate by up to " +
                    Percent(allowance) + " %; no difference of the camera's\n";
            // A difference that a note already explains is not counted again, so the total of both
            // counts cannot exceed the number of differences.
            explained.byBusyMachine += marked ? 0 : 1;
        } else {
            text += "  the replay's stream was delivered late (" + stream->HowLate() +
                    "), but that moves its rate by " + Percent(allowance) +
                    " % at most: a difference all the same\n";
        }
    }
    const std::size_t count = comparison.differences.size();
    text += std::to_string(count) + (count == 1 ? " difference" : " differences") +
            (comparison.truncated ? " shown" : "") + ", " + std::to_string(explained.byNotes) +
            " of them explained by the capture's notes" +
            (explained.byBusyMachine > 0 ? ", " + std::to_string(explained.byBusyMachine) +
                                               " as rates measured on a busy machine"
                                         : std::string()) +
            "\n";
    return text;
}

// explained has to be the total from MarkedDifferences for this same comparison. A status of Match
// or NoPhase decides the code alone; the count matters only when the reports differ.
int ReplayExitCode(const compare::Comparison& comparison, std::size_t explained) {
    switch (comparison.status) {
        case compare::Status::Match:
            return kExitSame;
        case compare::Status::NoPhase:
            return kExitUnusable;
        case compare::Status::Differ:
            break;
    }
    return !comparison.truncated && explained >= comparison.differences.size() ? kExitExplained
                                                                               : kExitDiffer;
}

}  // namespace replay
