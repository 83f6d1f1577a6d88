#include "replay/replay_check.h"

#include <algorithm>
#include <cstdlib>

namespace replay {

namespace {

constexpr std::string_view kVersionLine = "  version: ";
constexpr std::string_view kBufferHead = "Preparing frame rate tests with ";
constexpr std::string_view kPhaseStart = "TAVIX API version";
// The note of a capture without frame timing, whose replay has no rates.
constexpr std::string_view kNoFrames = "captured with --no-frames";

std::string_view Stem(std::string_view path, std::size_t& folderEnd) {
    folderEnd = path.find_last_of("\\/:");
    folderEnd = folderEnd == std::string_view::npos ? 0 : folderEnd + 1;
    std::string_view name = path.substr(folderEnd);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Notes that concern a camera's frame-rate test only (the acquisition settings and the
// post-processing reset come before the section's rates); every other note concerns
// the whole camera.
bool FramesOnly(const std::string& note) {
    return note.starts_with("post-processing not reset") ||
           note.find(" left as it is: ") != std::string::npos ||
           note.starts_with("the acquisition could not be aborted");
}

// Where a line of the site's report lies: the camera whose heading came last, and
// whether it lies in the frame-rate section.
struct Place {
    std::optional<std::size_t> camera;
    bool frames = false;
};

std::vector<Place> Places(std::string_view text) {
    std::vector<Place> places;
    Place place;
    std::size_t at = 0;
    std::string_view line;
    while (compare::NextLine(text, at, line)) {
        if (line.starts_with(kBufferHead)) {
            place = {std::nullopt, true};
        } else if (line.starts_with("Camera ")) {
            char* end = nullptr;
            const std::string number(line.substr(7, 6));
            const unsigned long index = std::strtoul(number.c_str(), &end, 10);
            if (end != number.c_str() && *end == ' ') {
                place.camera = index;
            }
        } else if (line.starts_with("TAVIX library unloaded")) {
            place.camera.reset();
        }
        places.push_back(place);
    }
    return places;
}

}  // namespace

ReplayOptions ParseReplayArguments(const std::vector<std::string>& arguments, std::string& error) {
    ReplayOptions options;
    error.clear();
    std::vector<std::string> files;
    bool more = true;
    for (std::size_t i = 0; i < arguments.size() && error.empty(); ++i) {
        const std::string& argument = arguments[i];
        if (!more || argument.size() < 2 || argument[0] != '-') {
            files.push_back(argument);
            continue;
        }
        const std::string name = argument.substr(0, argument.find('='));
        std::optional<std::string> value;
        const bool takesValue =
            name == "--out" || name == "--tolerance" || name == "--fast-tolerance";
        if (takesValue && name.size() < argument.size()) {
            value = argument.substr(name.size() + 1);
        } else if (takesValue && i + 1 < arguments.size()) {
            value = arguments[++i];
        }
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
    if (error.empty() && (files[0].empty() || (files.size() == 2 && files[1].empty()))) {
        error = "a file name is empty";
    }
    if (!error.empty()) {
        return options;
    }
    options.scenario = files[0];
    options.site = files.size() == 2 ? files[1] : "";
    options.siteBeside = files.size() == 1;
    if (options.out.empty()) {
        options.out = DefaultReplayPath(options.scenario);
    }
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

ReportFacts ReadFacts(std::string_view text) {
    ReportFacts facts;
    std::size_t at = 0;
    std::string_view line;
    while (compare::NextLine(text, at, line)) {
        if (!facts.version && !facts.hasPhase && line.starts_with(kVersionLine)) {
            facts.version = std::string(line.substr(kVersionLine.size()));
        } else if (!facts.hasPhase && line.starts_with(kPhaseStart)) {
            facts.hasPhase = true;
            facts.phaseEnded = line == "TAVIX API version UNKNOWN, library unloaded";
        } else if (facts.hasPhase && !facts.phaseEnded && line.starts_with(kBufferHead)) {
            facts.bufferMiB =
                std::strtoull(std::string(line.substr(kBufferHead.size())).c_str(), nullptr, 10);
        } else if (facts.hasPhase && line == "TAVIX library unloaded") {
            facts.phaseEnded = true;
        }
    }
    return facts;
}

bool CameraPhaseOver(std::wstring_view text) {
    for (const std::wstring_view end : {L"library unloaded\r\n", L"Preparing memory copy",
                                        L"All tasks done", L"*** Processing aborted ***"}) {
        if (text.find(end) != std::wstring_view::npos) {
            return true;
        }
    }
    return false;
}

namespace {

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
        const auto at = static_cast<std::size_t>(*rule.cameraIndex);
        text += " on camera " + std::to_string(*rule.cameraIndex) +
                (*rule.cameraIndex >= 0 && at < scenario.cameras.size()
                     ? " ('" + scenario.cameras[at].name + "')"
                     : std::string());
    } else if (rule.cameraName) {
        text += " on camera '" + *rule.cameraName + "'";
    }
    std::string selection;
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
    const double frameMs = speed.fps > 0 ? 1000.0 / speed.fps : 0;
    if (speed.fps <= 0 || frameMs >= static_cast<double>(kFrameWaitMs) ||
        speed.firstFrameDelayMs >= kFrameWaitMs || speed.maxFrames == 0u) {
        return kFrameWaitMs;
    }
    const auto frames = [frameMs](std::uint64_t count) {
        return static_cast<std::uint64_t>(frameMs * static_cast<double>(count));
    };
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
        if (!rule.delayMs) {
            if (!pace.held) {
                pace.held = CallText(rule, scenario);
            }
        } else {
            ++pace.slowed;
            pace.longestDelayMs = std::max(pace.longestDelayMs, *rule.delayMs);
        }
    }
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
    if (site.bufferMiB && replayed.bufferMiB && *replayed.bufferMiB < *site.bufferMiB) {
        warnings.push_back(
            "this machine's frame-rate buffer (" + std::to_string(*replayed.bufferMiB) +
            " MiB) is smaller than the site's (" + std::to_string(*site.bufferMiB) +
            " MiB): a speed whose frames fit there may fail here; replay on a machine "
            "with more free memory");
    }
    return warnings;
}

std::vector<Note> Notes(const sim::Scenario& scenario) {
    std::vector<Note> notes;
    const auto add = [&](std::optional<std::size_t> camera, const std::string& comment) {
        std::size_t at = 0;
        std::string_view line;
        while (compare::NextLine(comment, at, line)) {
            if (!line.empty()) {
                notes.push_back({camera, std::string(line)});
            }
        }
    };
    add(std::nullopt, scenario.comment);
    for (std::size_t index = 0; index < scenario.cameras.size(); ++index) {
        add(index, scenario.cameras[index].comment);
    }
    return notes;
}

std::string MarkedDifferences(const compare::Comparison& comparison, std::string_view siteText,
                              const std::vector<Note>& notes, std::size_t& explained) {
    explained = 0;
    if (comparison.differences.empty()) {
        return comparison.message + "\n";
    }
    const std::vector<Place> places = Places(siteText);
    std::string text = comparison.message.substr(0, comparison.message.find('\n') + 1);
    for (const compare::Difference& difference : comparison.differences) {
        text += difference.text;
        // The site's line, or the one after which the replay has lines the site lacks.
        const std::size_t line =
            difference.siteCount > 0 ? difference.siteFirst : difference.siteFirst - 1;
        const Place place = line >= 1 && line <= places.size() ? places[line - 1] : Place{};
        bool marked = false;
        for (const Note& note : notes) {
            const bool applies = note.camera ? place.camera == note.camera &&
                                                   (place.frames || !FramesOnly(note.text))
                                             : note.text.starts_with(kNoFrames) &&
                                                   difference.why.starts_with("the rates differ");
            if (applies) {
                text += std::string(marked ? "    and: " : "  explained by the capture's note: ") +
                        (note.camera ? "Camera " + std::to_string(*note.camera) + ": "
                                     : std::string()) +
                        note.text + "\n";
                marked = true;
            }
        }
        explained += marked ? 1 : 0;
    }
    const std::size_t count = comparison.differences.size();
    text += std::to_string(count) + (count == 1 ? " difference" : " differences") +
            (comparison.truncated ? " shown" : "") + ", " + std::to_string(explained) +
            " of them explained by the capture's notes\n";
    return text;
}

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
