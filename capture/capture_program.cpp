#include "capture/capture_program.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <span>
#include <stdexcept>
#include <new>
#include <optional>

#include "bench/memcopy.h"
#include "capture/call_watch.h"
#include "capture/capture_options.h"
#include "capture/scenario_file.h"
#include "capture/site_capture.h"
#include "framerate/acquisition.h"
#include "framerate/frame_rate_text.h"
#include "framerate/stopwatch.h"
#include "loader/tavix_binding.h"
#include "loader/tavix_loader.h"
#include "report/report_text.h"
#include "sim/sim_scenario_writer.h"

namespace capture {

namespace {

// The process-wide loader with the library loaded, unloaded and destroyed when the
// object goes.
class LoadedTavix {
  public:
    LoadedTavix() : loader_(GetTavixLoader()) {}
    ~LoadedTavix() {
        if (loader_ != nullptr && loader_->IsLoaded()) {
            try {
                loader_->Unload();
            } catch (const kx::RuntimeLoader::Exception&) {
                // Unloaded all the same; there is nothing left to do with it.
            }
        }
        DestroyTavixLoader();
    }
    LoadedTavix(const LoadedTavix&) = delete;
    LoadedTavix& operator=(const LoadedTavix&) = delete;

    // Loads the library the way the report does; empty on success, else the report's
    // line for the failure.
    std::string Load() {
        if (loader_ == nullptr) {
            return kx::LoadFailureLine("Memory allocation failed");
        }
        try {
            loader_->LoadTavix();
        } catch (const kx::RuntimeLoader::Exception& e) {
            return kx::LoadFailureLine(e.what());
        }
        try {
            loader_->LoadSymbols();
        } catch (const kx::RuntimeLoader::Exception& e) {
            return kx::SymbolsFailureLine(e.what());
        }
        return {};
    }

    kx::TavixRuntimeLoader& Loader() { return *loader_; }

  private:
    kx::TavixRuntimeLoader* loader_;
};

// The library initialised, uninitialised when the object goes.
class InitializedTavix {
  public:
    explicit InitializedTavix(const TavixApi& api) : api_(api) {}
    ~InitializedTavix() { api_.tv_tavix_uninit(); }
    InitializedTavix(const InitializedTavix&) = delete;
    InitializedTavix& operator=(const InitializedTavix&) = delete;

  private:
    const TavixApi& api_;
};

// The frame-rate buffer, sized like the report's, allocated once the cameras are known
// and filled on a thread of its own while the camera blocks are read.
class FrameBuffer : public FrameBufferSource {
  public:
    FrameBuffer(std::uint64_t mebibytes, std::uint64_t bytesPerMiB, ReportContext& context)
        : mebibytes_(mebibytes), bytesPerMiB_(bytesPerMiB), context_(context) {}
    ~FrameBuffer() override {
        if (filled_.valid()) {
            filled_.wait();  // the fill ends before the buffer goes
        }
    }
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    void Prepare() override {
        try {
            buffer_.emplace(mebibytes_ * bytesPerMiB_);
        } catch (const std::bad_alloc&) {
            throw Unavailable("Cannot allocate the " + std::to_string(mebibytes_) +
                              " MiB frame-rate buffer; capture with --no-frames");
        }
        filled_ =
            std::async(std::launch::async, [this] { buffer_->Fill(context_.abortRequested); });
    }

    std::span<std::uint8_t> Ready() override {
        if (!buffer_) {
            return {};
        }
        filled_.wait();
        if (context_.IsAborted()) {
            return {};
        }
        return {buffer_->Data(), static_cast<std::size_t>(buffer_->Bytes())};
    }

    class Unavailable : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

  private:
    std::uint64_t mebibytes_;
    std::uint64_t bytesPerMiB_;
    ReportContext& context_;
    std::optional<kx::CircularBuffer> buffer_;
    // Declared after the buffer, so that it is destroyed first.
    std::future<void> filled_;
};

std::string Plural(unsigned count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string CameraText(const sim::Scenario& scenario, const std::optional<int>& index) {
    if (!index) {
        return "";
    }
    const auto at = static_cast<std::size_t>(*index);
    return " on camera " + std::to_string(*index) +
           (*index >= 0 && at < scenario.cameras.size() ? " ('" + scenario.cameras[at].name + "')"
                                                        : std::string());
}

// One library call has not returned in the time allowed (or within a few seconds of a
// stop request): the capture ends without it. The file holds what was captured up to
// that call and a rule that holds the call for ever, so that the replay stops where
// the site did; a stopped capture writes nothing. The process then ends at once:
// TerminateProcess rather than ExitProcess, because an exit would run the library's
// detach code and the run-time's clean-up while the hung call may hold the library's
// locks, and wait for them for ever. The file is committed and the streams flushed
// first; nothing else of the capture needs its destructors.
[[noreturn]] void EndWithoutCall(CallWatch& watch, CallWatch::Ending ending,
                                 unsigned timeoutSeconds, PendingFile& file,
                                 const std::string& shownPath, CaptureTotals& totals,
                                 std::ostream& out, std::ostream& err) {
    const std::size_t notPutBackBefore = totals.notPutBack.size();
    sim::Scenario scenario = watch.CapturedUpToHang();
    const WatchedCall& hung = watch.Hung();
    const auto graceSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(CallWatch::kStopGrace).count();
    const std::string why =
        " has not returned; the capture ends without it (" +
        (ending == CallWatch::Ending::kStoppedHung
             ? "stopped, and " + std::to_string(graceSeconds) + " s later still waiting"
             : "waited " + std::to_string(timeoutSeconds) + " s, --call-timeout") +
        ")";
    err << hung.match.entry << CameraText(scenario, hung.match.cameraIndex) << why << std::endl;
    // The file notes it too: at the camera the call was about, else for the whole site.
    const std::optional<int>& camera = hung.match.cameraIndex;
    if (camera && *camera >= 0 && static_cast<std::size_t>(*camera) < scenario.cameras.size()) {
        AddNote(scenario.cameras[static_cast<std::size_t>(*camera)], hung.match.entry + why,
                sim::NoteKind::kCamera);
    } else {
        AddNote(scenario, hung.match.entry + CameraText(scenario, camera) + why,
                sim::NoteKind::kSite);
    }
    for (std::size_t i = notPutBackBefore; i < totals.notPutBack.size(); ++i) {
        err << "Not put back: " << totals.notPutBack[i] << std::endl;
    }
    int code = kExitCallHung;
    if (ending == CallWatch::Ending::kStoppedHung) {
        file.Discard();
        err << "Capture stopped; '" << shownPath << "' not written" << std::endl;
        code = kExitFailed;
    } else {
        std::string error;
        try {
            error = file.Commit(sim::WriteScenario(scenario));
        } catch (const std::exception& e) {
            file.Discard();
            error = std::string("Capture failed (") + e.what() + ")";
        }
        if (error.empty()) {
            out << "Wrote '" << shownPath << "' up to that call, which it holds for ever"
                << std::endl;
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
    PendingFile file(options.outPath, error);
    const std::string shownPath = DisplayText(options.outPath);
    if (!error.empty()) {
        err << error << std::endl;
        return kExitFailed;
    }
    auto progress = [&out](const std::string& line) { out << line << std::endl; };

    sim::Scenario scenario;
    CaptureTotals totals;
    // The library's part runs on a thread of its own, watched: a call that does not
    // return ends the capture without it (below).
    CallWatch watch(std::chrono::seconds(options.callTimeoutSeconds));
    int failed = kExitWritten;
    const CallWatch::Ending ending = watch.Run(context, [&] {
        LoadedTavix library;
        error = library.Load();
        if (!error.empty()) {
            err << error << std::endl;
            failed = kExitFailed;
            return;
        }
        progress("Found native TAVIX in PATH: " + library.Loader().GetFileName());
        progress("Path: '" + library.Loader().GetFolder() + "'");
        const TavixApi& api = watch.Watch(*library.Loader().api);
        // What is written when a call outside the cameras' capture hangs (the
        // initialisation, the uninitialisation).
        const CallWatch::SiteScope site(&watch, {[&scenario] { return scenario; }, {}, {}});
        if (api.tv_tavix_init() != kTavixSuccess) {
            err << TavixError("Failure initializing TAVIX").what() << std::endl;
            failed = kExitFailed;
            return;
        }
        const InitializedTavix initialized(api);

        CaptureSettings settings = runSettings;
        settings.frameBuffer = nullptr;
        settings.progress = progress;
        settings.watch = &watch;
        std::optional<FrameBuffer> buffer;
        if (options.frames) {
            // The report's buffer, sized the same way, so that a frame that does not fit
            // there does not fit here either.
            std::optional<std::uint64_t> bufferMiB;
            if (const std::optional<kx::PhysicalMemory> memory = kx::QueryPhysicalMemory()) {
                bufferMiB =
                    kx::FrameBufferMiB(memory->totalBytes >> 20, memory->availableBytes >> 20);
            }
            if (!bufferMiB) {
                err << "Not enough free memory for the frame-rate buffer; capture with --no-frames"
                    << std::endl;
                failed = kExitFailed;
                return;
            }
            buffer.emplace(*bufferMiB, settings.bytesPerMiB, context);
            settings.frameBuffer = &*buffer;
        }
        try {
            scenario = CaptureSite(api, context, settings, totals);
        } catch (const FrameBuffer::Unavailable& e) {
            err << e.what() << std::endl;
            failed = kExitFailed;
            return;
        }
        scenario.delays = watch.SlowCalls(scenario.cameras);
    });
    if (ending != CallWatch::Ending::kReturned) {
        EndWithoutCall(watch, ending, options.callTimeoutSeconds, file, shownPath, totals, out,
                       err);
    }
    if (failed != kExitWritten) {
        return failed;
    }
    if (!options.frames) {
        // What a replay of this file shows in every rate's place, for whoever reads it.
        scenario.comment =
            "captured with --no-frames: no frame rate was measured, so every rate "
            "replays as N/A";
        scenario.noteKinds = {sim::NoteKind::kNoFrames};
    }
    if (context.IsAborted()) {
        err << "Capture stopped; '" << shownPath << "' not written" << std::endl;
        return kExitFailed;
    }
    error = file.Commit(sim::WriteScenario(scenario));
    if (!error.empty()) {
        err << error << std::endl;
        return kExitFailed;
    }
    out << "Captured " << Plural(totals.cameras, "camera") << ", " << Plural(totals.ports, "port")
        << ", " << Plural(totals.speeds, "speed") << ", " << Plural(totals.gains, "gain") << ", "
        << Plural(totals.failures, "failure") << " recorded; wrote '" << shownPath << "' in "
        << kx::DefaultFormat(stopwatch.ElapsedSeconds()) << " s" << std::endl;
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
        // unloaded what it held, and removed the temporary file.
        err << "Capture failed (" << e.what() << ")" << std::endl;
        return kExitFailed;
    }
}

}  // namespace capture
