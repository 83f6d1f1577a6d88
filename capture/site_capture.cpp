#include "capture/site_capture.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "capture/call_watch.h"
#include "capture/camera_capture.h"
#include "capture/failure_recorder.h"
#include "report/report_text.h"
#include "sim/sim_scenario_writer.h"

namespace capture {

namespace {

// A progress line about one camera: "Camera 1 ('X'): text".
std::string CameraLine(std::size_t index, const std::string& name, const std::string& text) {
    std::string line = "Camera ";
    line += std::to_string(index);
    line += " ('";
    line += name;
    line += "'): ";
    line += text;
    return line;
}

}  // namespace

sim::Scenario CaptureSite(const TavixApi& api, ReportContext& context,
                          const CaptureSettings& settings, CaptureTotals& totals) {
    sim::Scenario scenario;
    // The site's texts and its report are in this machine's ANSI code page: the replay
    // reads the reports in it, wherever it runs.
    scenario.codePage = static_cast<std::uint16_t>(GetACP());
    FailureRecorder recorder(api);

    std::uint16_t version = 0;
    const TavixResult versionRead = api.tv_tavix_get_ver(&version);
    if (versionRead == kTavixSuccess) {
        scenario.version = version;
        settings.progress("TAVIX API version: " + TavixVersionText(version));
    } else {
        sim::FailureRule rule;
        rule.entry = "tv_tavix_get_ver";
        recorder.Failed(versionRead, rule);
        settings.progress("TAVIX API version UNKNOWN");
    }

    std::int16_t count = 0;
    const TavixResult counted = api.tv_cam_get_total(&count);
    bool listed = counted == kTavixSuccess;
    if (!listed) {
        sim::FailureRule rule;
        rule.entry = "tv_cam_get_total";
        recorder.Failed(counted, rule);
    }
    for (std::int16_t index = 0; listed && index < count; ++index) {
        std::array<char, kTavixCameraNameSize> name{};
        const TavixResult named = api.tv_cam_get_name(index, name.data());
        sim::Camera camera;
        if (named != kTavixSuccess) {
            // The failing index must name a camera for the rule to reach it; the
            // report lists no camera past it.
            camera.name = "unnamed camera " + std::to_string(index);
            scenario.cameras.push_back(camera);
            sim::FailureRule rule;
            rule.entry = "tv_cam_get_name";
            rule.cameraIndex = index;
            recorder.Failed(named, rule);
            listed = false;
            break;
        }
        camera.name = kx::TextUpToNul(name.data(), name.size());
        scenario.cameras.push_back(camera);
    }
    if (counted == kTavixSuccess &&
        (count < 0 || scenario.cameras.size() != static_cast<std::size_t>(count))) {
        scenario.cameraCount = count;
    }

    // The report opens every camera by name, first for its block, then for its
    // frame-rate test; a name listed twice opens the first camera of that name.
    std::vector<std::optional<CameraCapture>> cameras(listed ? scenario.cameras.size() : 0);
    for (std::size_t index = 0; index < cameras.size(); ++index) {
        const std::string& name = scenario.cameras[index].name;
        CallNumbers calls;
        unsigned before = 0;
        unsigned all = 0;
        for (std::size_t other = 0; other < scenario.cameras.size(); ++other) {
            if (scenario.cameras[other].name == name) {
                before += other < index ? 1 : 0;
                ++all;
            }
        }
        if (before > 0) {
            const std::string note =
                "the name of an earlier camera, which the library opens for it";
            settings.progress(CameraLine(index, name, note));
            AddNote(scenario.cameras[index], note, sim::NoteKind::kCamera);
            continue;
        }
        calls.blockOpen = 1;
        calls.sectionOpen = all + 1;
        cameras[index].emplace(api, context, settings, recorder, totals, static_cast<int>(index),
                               scenario.cameras[index], calls);
    }
    // The failure rules as met so far, the library's first, then those of the records.
    auto withRules = [&recorder](sim::Scenario site) {
        std::vector<sim::FailureRule> rules = recorder.Rules(site.cameras);
        rules.insert(rules.end(), site.failures.begin(), site.failures.end());
        site.failures = std::move(rules);
        return site;
    };
    auto cameraAt = [&cameras](int index) -> CameraCapture* {
        const auto at = static_cast<std::size_t>(index);
        return index >= 0 && at < cameras.size() && cameras[at] ? &*cameras[at] : nullptr;
    };
    CallWatch::SiteScope site(settings.watch, {[&] { return withRules(scenario); },
                                               [cameraAt](int index) {
                                                   const CameraCapture* at = cameraAt(index);
                                                   return at != nullptr ? at->Selection()
                                                                        : std::nullopt;
                                               },
                                               [cameraAt](int index) {
                                                   if (CameraCapture* at = cameraAt(index)) {
                                                       at->Abandon();
                                                   }
                                               }});
    std::span<std::uint8_t> buffer;
    const bool anyCamera = std::any_of(cameras.begin(), cameras.end(),
                                       [](const auto& camera) { return camera.has_value(); });
    if (settings.frameBuffer != nullptr && anyCamera) {
        settings.frameBuffer->Prepare();
    }
    auto contained = [&](std::size_t index, auto step) {
        site.AtCamera(static_cast<int>(index));
        try {
            step();
        } catch (const std::exception& e) {
            // Like the report, one camera's failure ends only that camera.
            const std::string note = std::string("capture of this camera ended: ") + e.what();
            settings.progress(CameraLine(index, scenario.cameras[index].name, note));
            AddNote(scenario.cameras[index], note, sim::NoteKind::kCamera);
        }
        site.AtCamera(-1);
    };
    for (std::size_t index = 0; index < cameras.size() && !context.IsAborted(); ++index) {
        if (cameras[index]) {
            contained(index, [&] { cameras[index]->ReadBlock(); });
            ++totals.cameras;
        }
    }
    if (anyCamera && !context.IsAborted()) {
        if (settings.frameBuffer != nullptr) {
            buffer = settings.frameBuffer->Ready();
        }
        for (std::size_t index = 0; index < cameras.size() && !context.IsAborted(); ++index) {
            if (cameras[index]) {
                contained(index, [&] { cameras[index]->MeasureFrames(buffer); });
            }
        }
    }

    // What the scenario cannot hold ends only that camera's record: the replay then
    // fails to open it, with the reason.
    for (std::size_t index = 0; index < scenario.cameras.size(); ++index) {
        sim::Scenario alone;
        alone.cameras.push_back(scenario.cameras[index]);
        for (sim::FailureRule rule : recorder.Rules(scenario.cameras)) {
            if (rule.cameraIndex == static_cast<int>(index)) {
                rule.cameraIndex = 0;
                alone.failures.push_back(rule);
            }
        }
        try {
            sim::WriteScenario(alone);
        } catch (const sim::ScenarioError& e) {
            const std::string note = std::string("not kept: ") + e.what();
            settings.progress(CameraLine(index, scenario.cameras[index].name, note));
            recorder.DropCamera(static_cast<int>(index));
            sim::Camera stub;
            stub.name = scenario.cameras[index].name;
            stub.comment = scenario.cameras[index].comment;
            stub.noteKinds = scenario.cameras[index].noteKinds;
            AddNote(stub, note, sim::NoteKind::kCamera);
            scenario.cameras[index] = stub;
            sim::FailureRule rule;
            rule.entry = "tv_cam_open";
            rule.cameraIndex = static_cast<int>(index);
            rule.message = std::string("not captured: ") + e.what();
            scenario.failures.push_back(rule);
        }
    }
    scenario = withRules(std::move(scenario));
    totals.failures = static_cast<unsigned>(scenario.failures.size());
    return scenario;
}

}  // namespace capture
