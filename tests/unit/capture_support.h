// What a capture may do to a site's cameras, read from the simulated library's call
// log: the safety rules every capture must keep, whatever the library does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loader/tavix_params.h"
#include "sim/sim_scenario.h"
#include "sim/sim_scenario_writer.h"
#include "unit/sim_log.h"
#include "unit/sim_test_api.h"
#include "unit/test_support.h"

namespace capturetest {

inline const std::set<std::string> kSelectionIds = {
    test::Hex(ParamReadoutPort), test::Hex(ParamSpeedIndex), test::Hex(ParamGainIndex),
    test::Hex(ParamPpIndex), test::Hex(ParamPpParamIndex)};
inline const std::map<std::string, std::string> kSettingNames = {
    {test::Hex(ParamExposureResolution), "exposure resolution"},
    {test::Hex(ParamClearMode), "clear mode"},
    {test::Hex(ParamMetadataEnabled), "metadata"},
    {test::Hex(ParamZentaStreamingEnabled), "ZENTA streaming"},
    {test::Hex(ParamCentroidsEnabled), "Centroids"}};
inline const std::map<std::string, std::string> kSelectionNames = {
    {test::Hex(ParamReadoutPort), "readout port"},
    {test::Hex(ParamSpeedIndex), "readout speed"},
    {test::Hex(ParamGainIndex), "gain"},
    {test::Hex(ParamPpIndex), "post-processing feature"},
    {test::Hex(ParamPpParamIndex), "post-processing parameter"}};

// The feature and parameter parts of a logged selection ("P/S/G/F/X").
inline std::string PpSelection(const test::SimCall& call) {
    const std::string sel = call.Arg("sel");
    const std::size_t third = sel.find('/', sel.find('/', sel.find('/') + 1) + 1);
    return third == std::string::npos ? "" : sel.substr(third + 1);
}

// The scenario file's text with every camera keeping what is written to it across a close
// and a reopen: a camera a capture leaves changed shows it at the end.
inline std::string KeepingWrites(const std::string& scenarioJson) {
    sim::Scenario scenario = sim::ParseScenario(scenarioJson, "scenario");
    for (sim::Camera& camera : scenario.cameras) {
        camera.keepsWrites = true;
    }
    return sim::WriteScenario(scenario);
}

// The call log with the cameras' whole state at the library's initialisation and
// uninitialisation, for the life of the object (create it before the library is loaded).
struct ScopedStateLog {
    test::ScopedEnvironment state{"TAVIX_SIM_STATE", "1"};
    test::ScopedSimLog log;
};

// How the capture names a value of a STATE line in its "Not put back:" lines.
inline std::string StateValueName(const std::string& key) {
    static const std::map<std::string, std::string> kLevels = {
        {"port", "readout port"},
        {"speed", "readout speed"},
        {"gain", "gain"},
        {"pp_feature", "post-processing feature"},
        {"pp_parameter", "post-processing parameter"}};
    if (const auto level = kLevels.find(key); level != kLevels.end()) {
        return level->second;
    }
    if (const auto setting = kSettingNames.find(key); setting != kSettingNames.end()) {
        return setting->second;
    }
    if (key.rfind("pp", 0) == 0 && key.find('.') != std::string::npos) {
        const std::size_t dot = key.find('.');
        return "post-processing feature " + key.substr(2, dot - 2) + " parameter " +
               key.substr(dot + 1);
    }
    return key;
}

// "" when the cameras hold at every uninitialisation what they held at the
// initialisation before it (the library's STATE lines), but for values the capture
// named in notPutBack (a selection named: the levels within it too); else the first
// difference. The state of each initialisation must
// be followed by the state at its uninitialisation.
inline std::string CheckStates(const test::SimLog& log,
                               const std::vector<std::string>& notPutBack) {
    // By process: the state at the last initialisation, by camera index.
    std::map<std::string, std::map<std::string, const test::SimCall*>> atInit;
    std::map<std::string, bool> open;  // an initialisation's state waits for its uninit
    std::map<std::string, std::string> lastAt;
    for (const test::SimCall& call : log.Calls()) {
        if (call.entry != "STATE") {
            continue;
        }
        const std::string at = call.Out("at");
        const std::string camera = call.Out("camera");
        if (at == "init") {
            if (lastAt[call.pid] != "init") {
                if (open[call.pid]) {
                    return "an initialisation without the cameras' state at its uninitialisation";
                }
                atInit[call.pid].clear();
            }
            atInit[call.pid][camera] = &call;
            open[call.pid] = true;
        } else {
            const auto found = atInit[call.pid].find(camera);
            if (found == atInit[call.pid].end()) {
                return "a camera's state at the uninitialisation without its state at the "
                       "initialisation: " +
                       call.line;
            }
            open[call.pid] = false;
            const test::SimCall& before = *found->second;
            const std::string name = test::SimLogText(call.Out("name"));
            for (const auto& [key, was] : before.outputs) {
                if (key == "at") {
                    continue;
                }
                const std::string is = call.Out(key);
                if (is == was) {
                    continue;
                }
                // A selection named excuses the levels selected within it: a port not put
                // back leaves its speed and gain on another port.
                static const std::map<std::string, std::vector<std::string>> kWithin = {
                    {"speed", {"port"}},
                    {"gain", {"port", "speed"}},
                    {"pp_parameter", {"pp_feature"}}};
                std::vector<std::string> covering = {key};
                if (const auto within = kWithin.find(key); within != kWithin.end()) {
                    covering.insert(covering.end(), within->second.begin(), within->second.end());
                }
                const bool named =
                    std::any_of(covering.begin(), covering.end(), [&](const std::string& level) {
                        const std::string what =
                            "('" + name + "'): " + StateValueName(level) + " was ";
                        return std::any_of(notPutBack.begin(), notPutBack.end(),
                                           [&what](const std::string& line) {
                                               return line.find(what) != std::string::npos;
                                           });
                    });
                if (!named) {
                    return "camera " + camera + " ('" + name + "') holds " + key + "=" + is +
                           " at the end, " + was + " at the start, and the capture did not name it";
                }
            }
        }
        lastAt[call.pid] = at;
    }
    for (const auto& [pid, waiting] : open) {
        if (waiting) {
            return "the library was not uninitialised: the cameras' state at the end is unknown";
        }
    }
    return "";
}

// Whether every post-processing value ("pp F/X") a reset may change was read: the
// counts as read, compared as signed 16-bit numbers like the walks compare them.
inline bool EveryValueRead(const std::map<std::string, std::string>& read,
                           const std::string& features,
                           const std::map<std::string, std::string>& parameters) {
    auto count = [](const std::string& text) -> long {
        return text.empty() ? -1 : static_cast<std::int16_t>(std::stoll(text));
    };
    if (count(features) < 0) {
        return false;
    }
    for (long f = 0; f < count(features); ++f) {
        const auto found = parameters.find(std::to_string(f));
        if (found == parameters.end() || count(found->second) < 0) {
            return false;
        }
        for (long x = 0; x < count(found->second); ++x) {
            if (!read.count("pp " + std::to_string(f) + "/" + std::to_string(x))) {
                return false;
            }
        }
    }
    return true;
}

// "" when the capture's calls keep the safety rules; else the first violation. Written
// are only selections, the five acquisition settings and post-processing values (after
// a reset, or back to the value first read); a selection or setting only in a session
// (one open) that read it first; no call reaches a camera while an acquisition may run
// on it but the abort, and the close only after an abort of it failed in that open;
// every camera is closed once and nothing follows a close. At the end every value
// written is back at what the camera's first open read (what a later open reads, or a
// write, is what the camera then holds), unless notPutBack (the capture's own lines)
// names the camera and the value; and the cameras' own state (CheckStates) agrees.
// Post-processing is reset only when every value it may change was read first.
inline std::string CheckSafety(const test::SimLog& log,
                               const std::vector<std::string>& notPutBack) {
    if (std::string problem = log.CheckCamerasClosedOnce(); !problem.empty()) {
        return problem;
    }
    if (std::string problem = log.CheckNothingAfterClose(); !problem.empty()) {
        return problem;
    }
    auto named = [&notPutBack](const std::string& what) {
        return std::any_of(notPutBack.begin(), notPutBack.end(), [&what](const std::string& line) {
            return line.find(what) != std::string::npos;
        });
    };
    const std::string ppId = test::Hex(ParamPpParam);
    // By camera name: the first value read of each selection, setting and
    // post-processing value ("pp F/X"), and what it holds now; which were written.
    std::map<std::string, std::map<std::string, std::string>> first, now;
    std::map<std::string, std::set<std::string>> changed;
    std::map<std::string, std::string> cameraOf;  // handle to name, while open
    std::map<std::string, std::set<std::string>> readInSession;
    // By handle: the levels that have nothing selected at the session's open (a count of
    // speeds, features or parameters read as 0 or less as signed 16-bit, post-processing
    // not available), which the capture may select without a value to put back.
    std::map<std::string, std::set<std::string>> absentInSession;
    std::map<std::string, bool> wroteInSession;
    std::map<std::string, std::set<std::string>> absentAtOpen;  // by camera name
    std::map<std::string, bool> reset, running, abortFailed;
    // By camera name: the post-processing feature count, each feature's parameter count.
    std::map<std::string, std::string> ppFeatures;
    std::map<std::string, std::map<std::string, std::string>> ppParameters;
    for (const test::SimCall& call : log.Calls()) {
        const std::string handle = call.Arg("handle");
        if (call.entry == "tv_cam_open" && call.Succeeded()) {
            cameraOf[call.Out("handle")] = test::SimLogText(call.Arg("name"));
            readInSession.erase(call.Out("handle"));
            absentInSession.erase(call.Out("handle"));
            wroteInSession.erase(call.Out("handle"));
            reset.erase(call.Out("handle"));
            running.erase(call.Out("handle"));
            abortFailed.erase(call.Out("handle"));
            continue;
        }
        if (handle.empty() || !cameraOf.count(handle)) {
            continue;
        }
        const std::string camera = cameraOf[handle];
        const std::string id = call.Arg("id");
        const std::string key = id == ppId ? "pp " + PpSelection(call) : id;
        // The post-processing counts as last read, for the check before a reset.
        if (call.entry == "tv_get_param" && call.Arg("attr") == "8" && call.Succeeded() &&
            id == test::Hex(ParamPpIndex) && call.Out("value") == "0") {
            ppFeatures[camera] = "0";  // not available: a reset changes nothing
        }
        if (call.entry == "tv_get_param" && call.Arg("attr") == "1" && call.Succeeded()) {
            const std::string pp = PpSelection(call);
            if (id == test::Hex(ParamPpIndex)) {
                ppFeatures[camera] = call.Out("value");
            } else if (id == test::Hex(ParamPpParamIndex) && !pp.empty()) {
                ppParameters[camera][pp.substr(0, pp.find('/'))] = call.Out("value");
            }
        }
        if (call.entry == "tv_pp_reset" &&
            !EveryValueRead(first[camera], ppFeatures[camera], ppParameters[camera])) {
            return "a post-processing reset before every value it changes was read: " + call.line;
        }
        if (running[handle] && call.entry != "tv_exp_abort" &&
            (call.entry != "tv_cam_close" || !abortFailed[handle])) {
            return "a call while an acquisition may run: " + call.line;
        }
        if (call.entry == "tv_exp_start_cont" && call.Succeeded()) {
            running[handle] = true;
        } else if (call.entry == "tv_exp_abort" && running[handle]) {
            // A close may follow an acquisition only when its abort failed in this open.
            running[handle] = !call.Succeeded();
            abortFailed[handle] = abortFailed[handle] || !call.Succeeded();
        } else if (call.entry == "tv_pp_reset" && call.Succeeded()) {
            reset[handle] = true;
            for (auto& [what, value] : now[camera]) {
                if (what.rfind("pp ", 0) == 0) {
                    value = "reset";
                    changed[camera].insert(what);
                }
            }
        } else if (call.entry == "tv_get_param" && call.Arg("attr") == "0" && call.Succeeded()) {
            first[camera].emplace(key, call.Out("value"));
            now[camera][key] = call.Out("value");
            readInSession[handle].insert(key);
        } else if (call.entry == "tv_get_param" && call.Succeeded() && !wroteInSession[handle] &&
                   (call.Arg("attr") == "1" || call.Arg("attr") == "8")) {
            // Counts and the post-processing flag read at open, before the first write.
            const bool none = call.Arg("attr") == "8"
                                  ? call.Out("value") == "0"
                                  : static_cast<std::int16_t>(std::stoll(call.Out("value"))) <= 0;
            std::set<std::string>& absent = absentInSession[handle];
            if (none && id == test::Hex(ParamSpeedIndex)) {
                absent.insert({id, test::Hex(ParamGainIndex)});
            } else if (none && id == test::Hex(ParamPpIndex)) {
                absent.insert({id, test::Hex(ParamPpParamIndex)});
            } else if (none && id == test::Hex(ParamPpParamIndex)) {
                absent.insert(id);
            }
            absentAtOpen[camera].insert(absent.begin(), absent.end());
        } else if (call.entry == "tv_set_param") {
            if (id == ppId) {
                if (!reset[handle] && call.Arg("value") != first[camera][key]) {
                    return "a post-processing value written without a reset: " + call.line;
                }
            } else if (!kSelectionIds.count(id) && !kSettingNames.count(id)) {
                return "a write of neither a selection nor an acquisition setting: " + call.line;
            } else if (!readInSession[handle].count(id) && !absentInSession[handle].count(id)) {
                return "a write before its value at open was read: " + call.line;
            }
            wroteInSession[handle] = true;
            if (call.Succeeded()) {
                now[camera][key] = call.Arg("value");
                changed[camera].insert(key);
            }
        } else if (call.entry == "tv_cam_close") {
            cameraOf.erase(handle);
        }
    }
    for (const auto& [camera, keys] : changed) {
        for (const std::string& key : keys) {
            // A level with nothing selected at open was put back with the level above.
            if (!first[camera].count(key) || absentAtOpen[camera].count(key)) {
                continue;
            }
            const std::string& was = first[camera][key];
            const std::string& is = now[camera][key];
            if (is == was) {
                continue;
            }
            std::string name = "post-processing";
            if (kSettingNames.count(key)) {
                name = kSettingNames.at(key);
            } else if (kSelectionNames.count(key)) {
                name = kSelectionNames.at(key);
            }
            if (!named("('" + camera + "'): " + name)) {
                return "camera " + camera + " left with " + key + " at " + is + ", " + was +
                       " at its first open, and not named";
            }
        }
    }
    return CheckStates(log, notPutBack);
}

}  // namespace capturetest
