#include "capture/capture_program.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "capture/call_watch.h"
#include "capture/capture_options.h"
#include "capture/scenario_file.h"
#include "capture/site_capture.h"
#include "framerate/stopwatch.h"
#include "report/report_text.h"
#include "sim/sim_scenario_writer.h"

namespace capture {

namespace {

std::string Plural(unsigned count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The site's report as the window would save it: CRLF line ends, the bytes as the report
// printed them (the ANSI code page).
std::string WindowText(const std::string& report) {
    std::string text;
    text.reserve(report.size() + report.size() / 16);
    for (const char c : report) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    return text;
}

// The report's file beside the scenario's: site.json gives site.txt.
std::string ReportPath(const std::string& scenarioPath) {
    const std::size_t slash = scenarioPath.find_last_of("\\/");
    const std::size_t dot = scenarioPath.rfind('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (extension ? scenarioPath.substr(0, dot) : scenarioPath) + ".txt";
}

// Both files, written whole or not at all.
struct PendingFiles {
    PendingFiles(const std::string& scenarioPath, std::string& error)
        : scenario(scenarioPath, error), reportPath(ReportPath(scenarioPath)) {
        if (error.empty()) {
            report.emplace(reportPath, error);
        }
    }
    // Empty on success, else the reason.
    std::string Commit(const std::string& scenarioText, const std::string& reportText) {
        std::string error = scenario.Commit(scenarioText);
        if (error.empty()) {
            error = report->Commit(WindowText(reportText));
        } else {
            report->Discard();
        }
        return error;
    }
    void Discard() {
        scenario.Discard();
        if (report) {
            report->Discard();
        }
    }
    PendingFile scenario;
    std::string reportPath;
    std::optional<PendingFile> report;
};

// One library call has not returned in the time allowed (or within a few seconds of a
// stop request): the capture ends without it. The files hold what was captured up to
// that call and a rule that holds the report's call for ever, so that the replay stops
// where the site's report did; a stopped capture writes nothing. The process then ends
// at once: TerminateProcess rather than ExitProcess, because an exit would run the
// library's detach code and the run-time's clean-up while the hung call may hold the
// library's locks, and wait for them for ever. The files are committed and the streams
// flushed first; nothing else of the capture needs its destructors.
[[noreturn]] void EndWithoutCall(CallWatch& watch, CallWatch::Ending ending,
                                 unsigned timeoutSeconds, SiteCapture& site, PendingFiles& files,
                                 const std::string& shownPath, std::ostream& out,
                                 std::ostream& err) {
    const auto graceSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(CallWatch::kStopGrace).count();
    std::string why =
        " has not returned; the capture ends without it (" +
        (ending == CallWatch::Ending::kStoppedHung
             ? "stopped, and " + std::to_string(graceSeconds) + " s later still waiting"
             : "waited " + std::to_string(timeoutSeconds) + " s, --call-timeout") +
        ")";
    if (!site.HeldCallIsTheReports() && !site.CurrentEntry().empty()) {
        why +=
            "; it was the capture's own call, putting back what the report changed before "
            "its " +
            site.CurrentEntry() + ", which the file holds for ever";
    }
    const std::optional<int> camera = site.CurrentCamera();
    err << watch.Hung() << site.CameraText(camera) << why << std::endl;
    // The file notes it too: at the camera the call was about, else for the whole site.
    site.Note(camera, camera ? watch.Hung() + why : watch.Hung() + site.CameraText(camera) + why);
    const sim::Scenario scenario = site.CapturedUpToHang();
    for (const std::string& line : site.Totals(scenario).notPutBack) {
        err << "Not put back: " << line << std::endl;
    }
    int code = kExitCallHung;
    if (ending == CallWatch::Ending::kStoppedHung) {
        files.Discard();
        err << "Capture stopped; '" << shownPath << "' not written" << std::endl;
        code = kExitFailed;
    } else {
        std::string error;
        try {
            error = files.Commit(sim::WriteScenario(scenario), site.Report());
        } catch (const std::exception& e) {
            files.Discard();
            error = std::string("Capture failed (") + e.what() + ")";
        }
        if (error.empty()) {
            out << "Wrote '" << shownPath << "' up to that call, which it holds for ever, and '"
                << DisplayText(files.reportPath) << "'" << std::endl;
        } else {
            err << error << std::endl;
            code = kExitFailed;
        }
    }
    out.flush();
    err.flush();
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    // TerminateProcess of the calling process does not return.
    std::abort();
}

// The run itself; RunCapture adds the last word on an unexpected exception.
int Capture(const std::vector<std::string>& arguments, ReportContext& context, std::ostream& out,
            std::ostream& err, const CaptureSettings& runSettings) {
    if (arguments.empty()) {
        // A double-click: what the program is for and how to use it.
        out << kUsage << std::flush;
        return kExitUsage;
    }
    std::string error;
    const CaptureOptions options = ParseCaptureArguments(arguments, error);
    if (!error.empty()) {
        err << "quervalis-capture: " << error << std::endl;
        return kExitUsage;
    }
    if (options.help) {
        out << kUsage << std::flush;
        return kExitWritten;
    }
    const kx::Stopwatch stopwatch;
    // Created first, so that a path that cannot be written costs no camera time.
    PendingFiles files(options.outPath, error);
    const std::string shownPath = DisplayText(options.outPath);
    if (!error.empty()) {
        err << error << std::endl;
        return kExitFailed;
    }
    // The library's part runs on a thread of its own, watched: a call that does not
    // return ends the capture without it (above).
    CallWatch watch(std::chrono::seconds(options.callTimeoutSeconds));
    CaptureSettings settings = runSettings;
    settings.frames = options.frames && runSettings.frames;
    settings.memoryCopy = options.memoryCopy && runSettings.memoryCopy;
    settings.progress = [&out](const std::string& line) { out << line << std::endl; };
    settings.watch = &watch;
    SiteCapture site(context, settings);
    const CallWatch::Ending ending = watch.Run(context, [&] { site.Run(); });
    if (ending != CallWatch::Ending::kReturned) {
        EndWithoutCall(watch, ending, options.callTimeoutSeconds, site, files, shownPath, out, err);
    }
    if (!site.Failure().empty()) {
        err << site.Failure() << std::endl;
        return kExitFailed;
    }
    if (context.IsAborted()) {
        err << "Capture stopped; '" << shownPath << "' not written" << std::endl;
        return kExitFailed;
    }
    const sim::Scenario scenario = site.Scenario();
    error = files.Commit(sim::WriteScenario(scenario), site.Report());
    if (!error.empty()) {
        err << error << std::endl;
        return kExitFailed;
    }
    const CaptureTotals totals = site.Totals(scenario);
    out << "Captured " << Plural(totals.cameras, "camera") << ", " << Plural(totals.ports, "port")
        << ", " << Plural(totals.speeds, "speed") << ", " << Plural(totals.gains, "gain") << ", "
        << Plural(totals.failures, "failure") << " recorded; wrote '" << shownPath << "' and '"
        << DisplayText(files.reportPath) << "' in " << kx::DefaultFormat(stopwatch.ElapsedSeconds())
        << " s" << std::endl;
    if (!totals.notPutBack.empty()) {
        for (const std::string& line : totals.notPutBack) {
            err << "Not put back: " << line << std::endl;
        }
        return kExitNotPutBack;
    }
    return kExitWritten;
}

}  // namespace

int RunCapture(const std::vector<std::string>& arguments, ReportContext& context, std::ostream& out,
               std::ostream& err, const CaptureSettings& runSettings) {
    try {
        return Capture(arguments, context, out, err, runSettings);
    } catch (const std::exception& e) {
        // Reached after every owner on the way has closed, aborted, uninitialised and
        // unloaded what it held, and removed the temporary files.
        err << "Capture failed (" << e.what() << ")" << std::endl;
        return kExitFailed;
    }
}

}  // namespace capture
