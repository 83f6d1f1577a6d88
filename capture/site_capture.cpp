#include "capture/site_capture.h"

#include <windows.h>

#include <iostream>
#include <string_view>
#include <utility>

#include "camera/camera_report.h"
#include "framerate/frame_rate_section.h"
#include "loader/tavix_binding.h"
#include "report/host_info.h"
#include "report/report_lines.h"
#include "report/report_text.h"
#include "sim/sim_scenario_writer.h"

namespace capture {

namespace {

// The report's lines the console shows as the capture goes: where the library is,
// each camera and each rate.
bool IsProgress(const std::string& line) {
    namespace lines = kx::report_lines;
    for (const std::string_view prefix :
         {std::string_view("Found native TAVIX"), std::string_view("Path: '"), lines::kApiVersion,
          std::string_view("No cameras"), std::string_view("Not enough free"), lines::kCameraHead,
          lines::kFrameBufferHead}) {
        if (line.starts_with(prefix)) {
            return true;
        }
    }
    return line.size() > 4 && line.compare(line.size() - 4, 4, " FPS") == 0;
}

PutBack::Settings LayerSettings(const CaptureSettings& settings) {
    PutBack::Settings layer;
    layer.frames = settings.frames;
    layer.abortTries = settings.abortTries;
    layer.abortRetryPause = settings.abortRetryPause;
    return layer;
}

// The camera's record replaced by one that fails to open, with the reason.
void Withhold(sim::Scenario& scenario, std::size_t index, const std::string& note) {
    sim::Camera stub;
    stub.name = scenario.cameras[index].name;
    stub.comment = scenario.cameras[index].comment;
    stub.noteKinds = scenario.cameras[index].noteKinds;
    sim::AddNote(stub, note, sim::NoteKind::kCamera);
    scenario.cameras[index] = stub;
    const auto about = [index](const sim::CallMatch& rule) {
        return rule.cameraIndex == static_cast<int>(index);
    };
    std::erase_if(scenario.failures, about);
    std::erase_if(scenario.delays, about);
    sim::FailureRule rule;
    rule.entry = "tv_cam_open";
    rule.cameraIndex = static_cast<int>(index);
    rule.message = "not captured: " + note.substr(note.find(": ") + 2);
    scenario.failures.push_back(rule);
}

}  // namespace

SiteCapture::SiteCapture(ReportContext& context, const CaptureSettings& settings)
    : context_(context),
      settings_(settings),
      recorder_(settings.watch, LayerSettings(settings), settings.progress),
      sink_([this](const std::string& line) {
          if (IsProgress(line)) {
              settings_.progress(line);
          }
      }) {}

SiteCapture::~SiteCapture() = default;

std::streambuf::int_type SiteCapture::LineSink::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    text_ += traits_type::to_char_type(c);
    if (text_.back() == '\n') {
        line_(text_.substr(lineStart_, text_.size() - 1 - lineStart_));
        lineStart_ = text_.size();
    }
    return c;
}

void SiteCapture::Run() {
    ReportSections sections = settings_.sections;
    if (sections.printApplicationInfo) {
        // The report's lines as the window's program prints them: it lies beside the capture.
        sections.printApplicationInfo = [] {
            PathInfo info = GetProgramPathInfo();
            if (!info.fileName.empty()) {
                info.fileName = "quervalis.exe";
            }
            PrintApplicationLines(info);
        };
    }
    sections.loadTavixFromPath = [this] {
        kx::TavixRuntimeLoader* loader = GetTavixLoader();
        if (loader != nullptr) {
            loader->interpose = [this](TavixApi& table) { recorder_.Interpose(table); };
        }
        const std::size_t before = sink_.Text().size();
        const bool loaded = LoadTavixFromPath();
        if (!loaded && recorder_.Calls().empty()) {
            std::string line = sink_.Text().substr(before);
            while (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            failure_ =
                line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
        }
        return loaded;
    };
    sections.initializeTavix = [this] {
        try {
            InitializeTavix();
        } catch (const std::exception& e) {
            failure_ = e.what();
            throw;
        }
    };
    const std::chrono::milliseconds pause = settings_.systemsInfoPause;
    sections.reportCameras = [pause](ReportContext& context,
                                     const std::vector<std::string>& names) {
        ReportCameras(context, names, pause);
    };
    kx::FrameRateEnvironment environment;
    environment.queryMemory = settings_.queryMemory;
    environment.bytesPerMiB = settings_.bytesPerMiB;
    environment.timing = settings_.timing;
    if (!settings_.frames) {
        // Nothing is started: the buffer is never written, and no frame is waited for.
        environment.bytesPerMiB = 1;
        environment.timing.frameWait = std::chrono::milliseconds(0);
    }
    sections.runFrameRateTests = [environment](ReportContext& context,
                                               const std::vector<std::string>& names) {
        kx::RunFrameRateTests(context, names, environment);
    };
    if (!settings_.memoryCopy && sections.runMemoryCopyTests) {
        sections.runMemoryCopyTests = [](ReportContext&) {
            kx::PrintLine(
                "Memory copy performance tests left out by the capture (--no-memory-copy)");
        };
    }
    std::streambuf* const previous = std::cout.rdbuf(&sink_);
    try {
        RunReport(context_, sections);
    } catch (...) {
        std::cout.rdbuf(previous);
        throw;
    }
    std::cout.rdbuf(previous);
    if (!settings_.frames) {
        recorder_.Note(std::nullopt,
                       "captured with --no-frames: no frame rate was measured, so every rate "
                       "replays as N/A",
                       sim::NoteKind::kNoFrames, false);
    }
}

std::string SiteCapture::CameraText(std::optional<int> camera) const {
    if (!camera) {
        return "";
    }
    const std::string name = recorder_.CameraName(*camera);
    return " on camera " + std::to_string(*camera) + (name.empty() ? "" : " ('" + name + "')");
}

sim::Scenario SiteCapture::Scenario() {
    BuildOptions options;
    options.frameWait = settings_.timing.frameWait;
    options.frames = settings_.frames;
    sim::Scenario scenario = BuildScenario(recorder_.Calls(), recorder_.Notes(),
                                           recorder_.Layer().ValuesRead(), options);
    // The site's texts and its report are in this machine's ANSI code page: the replay
    // reads the reports in it, wherever it runs.
    scenario.codePage = static_cast<std::uint16_t>(GetACP());
    // What the file cannot hold ends only that camera's record, and so does a camera that
    // would take the file past the reader's limit: the replay then fails to open it, with
    // the reason. Every camera that fits is kept.
    auto fits = [](const sim::Scenario& s, std::string& why) {
        try {
            sim::WriteScenario(s);  // which reads its text back, as the replay will
            return true;
        } catch (const sim::ScenarioError& e) {
            why = e.what();
            if (why.find("larger than " + std::to_string(sim::kMaxScenarioBytes)) !=
                std::string::npos) {
                why = "the file would be larger than " + std::to_string(sim::kMaxScenarioBytes) +
                      " bytes, the most a replay reads";
            }
            return false;
        }
    };
    for (std::size_t index = 0; index < scenario.cameras.size(); ++index) {
        sim::Scenario upToHere = scenario;
        for (std::size_t later = index + 1; later < upToHere.cameras.size(); ++later) {
            Withhold(upToHere, later, "not kept: later");
        }
        std::string why;
        if (!fits(upToHere, why)) {
            const std::string note = "not kept: " + why;
            settings_.progress(kx::report_lines::CameraLabel(index, scenario.cameras[index].name) +
                               ": " + note);
            Withhold(scenario, index, note);
        }
    }
    return scenario;
}

sim::Scenario SiteCapture::CapturedUpToHang() {
    recorder_.Layer().Abandon();
    return Scenario();
}

CaptureTotals SiteCapture::Totals(const sim::Scenario& scenario) const {
    CaptureTotals totals;
    totals.cameras = static_cast<unsigned>(scenario.cameras.size());
    for (const sim::Camera& camera : scenario.cameras) {
        totals.ports += static_cast<unsigned>(camera.ports.size());
        for (const sim::Port& port : camera.ports) {
            totals.speeds += static_cast<unsigned>(port.speeds.size());
            for (const sim::Speed& speed : port.speeds) {
                totals.gains += static_cast<unsigned>(speed.gains.size());
            }
        }
    }
    totals.failures = static_cast<unsigned>(scenario.failures.size());
    totals.notPutBack = recorder_.Layer().NotPutBack();
    return totals;
}

SiteRecord CaptureSite(ReportContext& context, const CaptureSettings& settings) {
    SiteRecord record;
    SiteCapture site(context, settings);
    site.Run();
    record.failure = site.Failure();
    record.scenario = site.Scenario();
    record.report = site.Report();
    record.totals = site.Totals(record.scenario);
    return record;
}

}  // namespace capture
