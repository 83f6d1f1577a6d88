#include "replay/replay_program.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "compare/report_compare.h"
#include "replay/program_window.h"
#include "replay/replay_check.h"
#include "report/program_version.h"
#include "report/utf8.h"
#include "report/win_owners.h"
#include "sim/sim_scenario.h"

namespace replay {

namespace {

constexpr std::string_view kProgram = "quervalis-replay";

// An ANSI text (the program's report, its camera names) as UTF-8, which the output
// takes. Paths are UTF-8 already: the arguments come wide (wmain) and every file call
// is a wide one, so that a case folder in any language replays.
std::string Utf8(std::string_view ansi) {
    // MultiByteToWideChar treats a length of 0 as an error, so an empty text is settled here.
    if (ansi.empty()) {
        return {};
    }
    // Each conversion runs twice, first to learn the size and then to fill the string. The
    // explicit length keeps a terminating null out of the count. The way leads through UTF-16
    // because Windows has no direct conversion between two code pages.
    const int wide =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), text.data(), wide);
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

void Print(const std::string& utf8) {
    compare::WriteText(stdout, utf8);
}

// Returns the exit code so that a caller can report and leave in one statement.
int Fail(const std::string& utf8) {
    compare::WriteText(stderr, std::string(kProgram) + ": " + utf8 + "\n");
    return kExitUnusable;
}

// A text that holds a path (UTF-8) and texts of the scenario: shown as it is when it is
// UTF-8, else taken for ANSI.
std::string Shown(const std::string& text) {
    return kx::IsUtf8(text) ? text : Utf8(text);
}

std::string FullPath(const std::string& path) {
    const std::wstring wide = kx::WideFromUtf8(path);
    std::wstring full(MAX_PATH * 4, L'\0');
    const DWORD size =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    return size > 0 && size < full.size() ? kx::Utf8FromWide(std::wstring_view(full.data(), size))
                                          : path;
}

std::string ProgramFolder() {
    std::wstring path(MAX_PATH * 4, L'\0');
    const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(size < path.size() ? size : 0);
    path.erase(path.find_last_of(L"\\/") + 1);
    return kx::Utf8FromWide(path);
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(kx::WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The FileDescription of a file's version resource, in UTF-8; empty without one.
std::string FileDescription(const std::string& path) {
    const std::wstring wide = kx::WideFromUtf8(path);
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), nullptr);
    std::string block(size, '\0');
    wchar_t* text = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoW(wide.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileDescription",
                        reinterpret_cast<void**>(&text), &length) ||
        text == nullptr) {
        return {};
    }
    return kx::Utf8FromWide(text);
}

// The system's text for an error code, as UTF-8 on one line; the number where the
// system has no text.
std::string SystemText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (length > 0 && text != nullptr) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        utf8.assign(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr,
                            nullptr);
    }
    LocalFree(text);
    while (!utf8.empty() && (utf8.back() == ' ' || utf8.back() == '.' || utf8.back() == '\r' ||
                             utf8.back() == '\n')) {
        utf8.pop_back();
    }
    return utf8.empty() ? "error " + std::to_string(code) : utf8;
}

std::string CannotWrite(const std::string& path, DWORD error) {
    return "cannot write '" + path + "': " + SystemText(error);
}

// Whether the replay's report can be written at path, asked before the replay, which
// takes minutes: empty when it can (a file made beside it and removed again), else why
// not.
std::string CheckWritable(const std::string& path) {
    const std::wstring wide = kx::WideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "cannot write '" + path + "': it is a folder; --out names the file to write";
    }
    const std::wstring partial = wide + L".partial";
    const kx::UniqueFileHandle file(
        CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file ? std::string() : CannotWrite(path, GetLastError());
}

// The text written whole under a temporary name, then moved over path; empty on
// success, else why not.
std::string WriteWhole(const std::string& path, const std::string& bytes) {
    const std::wstring target = kx::WideFromUtf8(path);
    const std::wstring partial = target + L".partial";
    {
        const kx::UniqueFileHandle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file ||
            !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            written != bytes.size()) {
            const DWORD error = GetLastError();
            DeleteFileW(partial.c_str());
            return CannotWrite(path, error);
        }
    }
    if (!MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        DeleteFileW(partial.c_str());
        return CannotWrite(path, error);
    }
    return {};
}

// A file of its own in the temporary folder for the simulated library's call log,
// removed with the object.
class CallLog {
  public:
    CallLog() {
        std::wstring folder(MAX_PATH + 1, L'\0');
        const DWORD size = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
        folder.resize(size > 0 && size < folder.size() ? size : 0);
        path_ = kx::Utf8FromWide(folder) + "quervalis-replay-" +
                std::to_string(GetCurrentProcessId()) + "-calls.log";
        DeleteFileW(kx::WideFromUtf8(path_).c_str());
    }
    ~CallLog() { DeleteFileW(kx::WideFromUtf8(path_).c_str()); }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // In UTF-8.
    const std::string& Path() const { return path_; }
    // What the library logged; empty when it logged nothing (or it cannot be read).
    std::string Read() const {
        try {
            return compare::ReadReport(path_);
        } catch (const compare::ReportError&) {
            return {};
        }
    }

  private:
    std::string path_;
};

// The tool's arguments as a command line to type again.
std::string CommandLine(const std::vector<std::string>& arguments) {
    std::string line = "quervalis-replay.exe";
    for (const std::string& argument : arguments) {
        line += argument.find_first_of(" \t") == std::string::npos ? " " + argument
                                                                   : " \"" + argument + "\"";
    }
    return line;
}

// The last whole line of the window's text, for the progress line.
std::string LastLine(const std::string& text) {
    // Text after the last line end is still being written and is left out: "a\r\nb\r\nc" gives
    // "b".
    const std::size_t end = text.rfind("\r\n");
    if (end == std::string::npos) {
        return {};
    }
    // Searches from before the line end just found, else it would find the same one again. The
    // test for 0 keeps end - 1 from wrapping around when the text begins with a line end.
    const std::size_t start = text.rfind("\r\n", end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos || end == 0 ? 0 : start + 2,
                       end - (start == std::string::npos || end == 0 ? 0 : start + 2));
}

// Milliseconds as seconds with one decimal where it has one: "3", "2.5".
std::string Seconds(std::uint32_t ms) {
    // Rounds to the nearest tenth: 2450 ms gives 25 tenths and "2.5", 3020 ms gives 30 and "3".
    const std::uint32_t tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : std::string());
}

// Counts line ends, so an unfinished last line is not included.
std::size_t LineCount(const std::string& text) {
    std::size_t lines = 0;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

}  // namespace

int RunReplay(const std::vector<std::string>& arguments, const std::atomic<bool>& stop,
              const ReplaySettings& settings) {
    std::string error;
    ReplayOptions options = ParseReplayArguments(arguments, error);
    if (!error.empty()) {
        compare::WriteText(stderr, std::string(kProgram) + ": " + error + "\n" + ReplayUsage());
        return kExitUnusable;
    }
    if (options.help) {
        Print(ReplayHelp());
        return kExitSame;
    }
    if (options.version) {
        Print(std::string(kProgram) + " " + QV_VERSION_TEXT + "\n");
        return kExitSame;
    }

    // 1. The kit: quervalis.exe and the simulated library beside this program.
    const std::string folder = settings.folder.empty() ? ProgramFolder() : settings.folder;
    const std::string library = folder + "tavix64.dll";
    const std::string program = folder + "quervalis.exe";
    if (!IsFile(library) || !IsFile(program)) {
        return Fail(
            "no " + std::string(IsFile(program) ? "tavix64.dll" : "quervalis.exe") + " in '" +
            folder +
            "': unpack the whole replay kit into one folder and run quervalis-replay.exe there");
    }
    if (const std::string description = FileDescription(library);
        description.find("(simulated)") == std::string::npos) {
        return Fail("the tavix64.dll in '" + folder + "' is not the simulated library (" +
                    (description.empty() ? std::string("it has no description")
                                         : "its description: '" + description + "'") +
                    "): use the replay kit's own, and never replay beside a real TAVIX library");
    }
    // The scenario, read as the simulated library will read it.
    const std::string scenarioPath = FullPath(options.scenario);
    sim::Scenario scenario;
    try {
        scenario = sim::ReadScenarioFile(scenarioPath);
    } catch (const sim::ScenarioError& e) {
        return Fail(Shown(e.what()));
    }
    // Both reports are the site's bytes, in the code page of the site's machine, which
    // the capture recorded: the program here writes the scenario's texts as they are,
    // whatever this machine's code page, and the report is written as its bytes again
    // (ToAnsi of what the window shows). A scenario without it: Windows-1252.
    const unsigned codePage = scenario.codePage.value_or(compare::kDefaultCodePage);
    const compare::CodePageDecoder codePages = compare::SystemCodePages();
    std::string siteText;
    if (options.siteBeside) {
        // The report the capture saved beside the scenario, when it is there.
        const std::string beside = DefaultSitePath(options.scenario);
        const DWORD attributes = GetFileAttributesA(beside.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            beside != options.out) {
            options.site = beside;
        }
    }
    if (!options.site.empty()) {
        try {
            siteText =
                compare::DecodeReport(compare::ReadReport(options.site), codePage, codePages);
        } catch (const compare::ReportError& e) {
            return Fail(Shown(e.what()));
        }
        // A file that is no report (empty, something else, the scenario given twice)
        // cannot be compared with anything: said now, not after the replay.
        if (!ReadFacts(siteText).hasPhase) {
            return Fail("'" + options.site +
                        "' is not a Quervalis report with a camera part (no line starts with "
                        "\"TAVIX API version\"): give the report the site's window showed, "
                        "saved as a file");
        }
    }
    // Where the replay's report goes, before the replay.
    if (error = CheckWritable(options.out); !error.empty()) {
        return Fail(error);
    }

    const ScenarioPace pace = Pace(scenario);
    // The call as printed: its camera's name is the library's text, in the ANSI code page.
    const std::optional<std::string> held =
        pace.held ? std::optional(Utf8(*pace.held)) : std::nullopt;
    if (held) {
        Print("The scenario holds a library call for ever, as the site's library did: " + *held +
              ". The replay stops where the site's report did, once its text has not changed for " +
              std::to_string(QuietMs(pace) / 1000) + " s\n");
    } else if (pace.slowed > 0) {
        Print("The scenario slows " + std::to_string(pace.slowed) +
              (pace.slowed == 1 ? " library call" : " library calls") + " (the longest by " +
              Seconds(pace.longestDelayMs) +
              " s) as the site's library did: the replay keeps the site's pace\n");
    }

    // 2. The program, with the scenario set for it alone: this process's environment,
    // which it inherits, is nobody else's.
    SetEnvironmentVariableW(L"TAVIX_SIM_SCENARIO", kx::WideFromUtf8(scenarioPath).c_str());
    // The library's call log tells which of its streams it delivered late: a rate
    // measured on this machine while it was busy.
    const CallLog callLog;
    SetEnvironmentVariableW(L"TAVIX_SIM_LOG", kx::WideFromUtf8(callLog.Path()).c_str());
    Print("Replaying '" + scenarioPath + "' with '" + program + "'\n");
    std::optional<ProgramWindow> window =
        ProgramWindow::Start(program, ProgramWindow::Console::kKeepWithWindow, error);
    if (!window) {
        return Fail(error);
    }
    if (!window->FindWindow(settings.windowWaitMs)) {
        const bool ended = window->Ended();
        window->Terminate();
        return Fail("quervalis.exe showed no window" +
                    (ended ? " (it ended with exit code " + std::to_string(window->ExitCode()) + ")"
                           : std::string(" within ") +
                                 std::to_string(settings.windowWaitMs / 1000) + " s"));
    }

    // 3. The report's text, until the camera part has ended: what follows measures
    // this machine. A call the scenario holds for ever stops the report inside it, as
    // it stopped on the site: once the text has not changed for longer than any wait
    // of the program's own, the report is taken as stopped there. Slow calls just
    // take their time.
    std::wstring text;
    const ULONGLONG quietMs = pace.held ? QuietMs(pace) : 0;
    ULONGLONG lastProgress = GetTickCount64();
    ULONGLONG lastChange = lastProgress;
    bool stopped = false;
    while (!stop.load()) {
        std::wstring now;
        const bool read = window->ReadText(now);
        if (read && now != text) {
            text = std::move(now);
            lastChange = GetTickCount64();
        }
        if ((read && CameraPhaseOver(text)) || window->Ended()) {
            break;
        }
        const ULONGLONG unchanged = GetTickCount64() - lastChange;
        if (pace.held && unchanged > quietMs) {
            stopped = true;
            break;
        }
        if (GetTickCount64() - lastProgress >= settings.progressEveryMs) {
            lastProgress = GetTickCount64();
            const std::string shown = ToAnsi(text);
            Print("  waiting for the camera part to end" +
                  (pace.held && unchanged >= 1000
                       ? " or stop (unchanged for " + std::to_string(unchanged / 1000) + " s of " +
                             std::to_string(quietMs / 1000) + ")"
                       : std::string()) +
                  ": " + std::to_string(LineCount(shown)) +
                  " lines so far, the last: " + Utf8(LastLine(shown)) + "\n");
        }
        window->Ended(200);
    }
    window->ReadText(text);
    // A report stopped inside a held call cannot end by itself: its close ends it past
    // the window's bound, which the wait here allows for.
    const ULONGLONG closeWaitMs = stopped ? kCloseBoundMs + kEndMarginMs : settings.closeWaitMs;
    if (stopped && !stop.load()) {
        Print("The report has stopped: its text has not changed for " +
              std::to_string(quietMs / 1000) +
              " s. Closing the window; quervalis.exe ends itself within " +
              std::to_string(kCloseBoundMs / 1000) + " s, the call still held\n");
    }
    const ProgramWindow::Closed closed = window->Close(closeWaitMs);
    if (stop.load()) {
        return Fail("stopped; the window is closed and nothing written");
    }
    if (!closed.ended) {
        Print("Warning: quervalis.exe did not end within " + std::to_string(closeWaitMs / 1000) +
              " s of the close and was ended\n");
    } else if (stopped) {
        Print("quervalis.exe ended " + std::to_string((closed.endedMs + 500) / 1000) +
              " s after the close, with exit code " + std::to_string(window->ExitCode()) + "\n");
    }

    // 4. The report as the window showed it, through its camera phase: ANSI, CRLF line
    // ends.
    const std::string replayAnsi = ToAnsi(ThroughCameraPhase(text));
    error = WriteWhole(options.out, replayAnsi);
    if (!error.empty()) {
        return Fail(error);
    }
    Print("Wrote the replay's report to '" + FullPath(options.out) + "' (" +
          std::to_string(LineCount(replayAnsi)) + " lines)\n");
    const std::vector<Note> notes = Notes(scenario);
    if (!notes.empty()) {
        Print("The notes in '" + options.scenario + "':\n");
        for (const Note& note : notes) {
            Print("  " +
                  (note.camera ? "Camera " + std::to_string(*note.camera) + ": " : std::string()) +
                  note.text + "\n");
        }
    }
    if (options.site.empty()) {
        return kExitSame;
    }

    // 5. and 6. The comparison, with the warnings on what it compares.
    const std::string replayText = compare::DecodeReport(replayAnsi, codePage, codePages);
    for (const std::string& warning : Warnings(ReadFacts(siteText), ReadFacts(replayText), held)) {
        Print("Warning: " + warning + "\n");
    }
    const compare::Comparison comparison = compare::CompareReports(
        siteText, replayText, options.tolerances, options.site, options.out);
    const std::vector<LateStream> late = LateStreams(scenario, ReadDeliveries(callLog.Read()));
    Explained explained;
    Print(MarkedDifferences(comparison, siteText, notes, late, explained));
    if (explained.byBusyMachine > 0) {
        Print(std::to_string(explained.byBusyMachine) +
              (explained.byBusyMachine == 1 ? " rate was" : " rates were") +
              " measured while this machine was busy: its simulated library delivered the "
              "frames late, which the site's camera did not. To measure again, replay once "
              "more when the machine is quieter (other programs closed):\n  " +
              CommandLine(arguments) + "\n");
    }
    return ReplayExitCode(comparison, explained.Total());
}

}  // namespace replay
