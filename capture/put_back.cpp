/*
 * Keeps what is needed to leave each camera as it was found while the report changes it. Before is
 * asked ahead of a library call and After is told its result: Before reads the values a change
 * would lose, or answers with a refusal or a pretence where they could not be restored, and After
 * notes what really changed and collects post-processing values from successful reads. Ahead of a
 * close or the uninitialisation the changes are written back, and what fails is named in
 * notPutBack_ and through note_. State of an open is kept by handle, post-processing readings by
 * camera name, so those outlast a close.
 */
#include "capture/put_back.h"

#include <thread>

#include "report/report_lines.h"
#include "sim/sim_text.h"

namespace capture {

namespace {

// Indexed by level, so the order has to match the level numbers and kSelectionParams.
constexpr std::array<const char*, kLevels> kLevelNames = {"readout port", "readout speed", "gain",
                                                          "post-processing feature",
                                                          "post-processing parameter"};

// Null for a parameter that is no acquisition setting. The pointer leads into the table itself,
// and Before compares such pointers to recognise a setting it has already read.
const AcquisitionSetting* SettingOf(std::uint32_t id) {
    for (const AcquisitionSetting& setting : kx::kAcquisitionSettings) {
        if (setting.id == id) {
            return &setting;
        }
    }
    return nullptr;
}

// An attribute read, and a value written, in the parameter's width; none when the
// read fails.
std::optional<std::int64_t> Read(const TavixApi& api, CameraHandle handle, ParamId id,
                                 TavixAttribute attribute = AttrCurrent) {
    std::int64_t value = 0;  // room for every width
    if (api.tv_get_param(handle, id, attribute, &value) != kTavixSuccess) {
        return std::nullopt;
    }
    // ValueType is dereferenced unchecked, here and in Write: both may be called only with a
    // parameter and attribute whose type it knows.
    return sim::ReadNumber(&value, *ValueType(id, attribute));
}

TavixResult Write(const TavixApi& api, CameraHandle handle, ParamId id, std::int64_t value) {
    std::int64_t written = 0;
    sim::WriteNumber(&written, *ValueType(id, AttrCurrent), value);
    return api.tv_set_param(handle, id, &written);
}

std::string PostProcessingName(std::int16_t feature, std::int16_t parameter) {
    return "post-processing feature " + std::to_string(feature) + " parameter " +
           std::to_string(parameter);
}

}  // namespace

PutBack::PutBack(const TavixApi& library, Settings settings,
                 std::function<void(std::optional<int>, const std::string&, sim::NoteKind)> note)
    : library_(library), settings_(settings), note_(std::move(note)) {}

// Runs once for each open, and has to run before the first write that could move a selection,
// because afterwards the values at open can no longer be read. Later calls return at once and keep
// the first reading, even where a read failed.
void PutBack::ReadAtOpen(std::int16_t handle, Open& open) {
    if (open.readAtOpen) {
        return;
    }
    open.readAtOpen = true;
    for (int level = 0; level < kLevels; ++level) {
        open.atOpen[level] = Read(library_, handle, kSelectionParams[level]);
    }
    // A level the selection at open does not have needs nothing put back: writing the
    // level above back selects it as it was. Counts are compared as the report compares
    // them, as signed 16-bit numbers.
    auto none = [&](ParamId id) {
        // A count that cannot be read does not make the level absent. One that reads as 40000
        // does, being -25536 as a signed 16-bit number.
        const auto count = Read(library_, handle, id, AttrCount);
        return count && static_cast<std::int16_t>(*count) <= 0;
    };
    // Speed and gain share one test: without a speed there is no gain to select either.
    open.absent[sim::kSpeed] = open.absent[sim::kGain] = none(ParamSpeedIndex);
    const auto pp = Read(library_, handle, ParamPpIndex, AttrAvailable);
    // Absent when post-processing reads as unavailable, or when it is available with no features.
    // If the availability cannot be read, the feature level is not taken as absent.
    open.absent[sim::kFeature] = (pp && *pp == 0) || (pp && none(ParamPpIndex));
    open.absent[sim::kParameter] = open.absent[sim::kFeature] || none(ParamPpParamIndex);
}

// Whether each value a post-processing reset could change is known from earlier reads on a camera
// of this name. With two features of three and one parameters, the values at (0,0), (0,1), (0,2)
// and (1,0) must all have been seen; one gap, or an unread count, gives false. A camera without
// post-processing has nothing to lose and gives true.
bool PutBack::AllPostProcessingRead(const Open& open) const {
    const auto found = seen_.find(open.name);
    if (found == seen_.end()) {
        return false;
    }
    const Seen& seen = found->second;
    if (seen.unavailable) {
        return true;
    }
    if (!seen.features) {
        return false;
    }
    for (std::int16_t f = 0; f < static_cast<std::int16_t>(*seen.features); ++f) {
        const auto parameters = seen.parameters.find(f);
        if (parameters == seen.parameters.end()) {
            return false;
        }
        for (std::int16_t x = 0; x < static_cast<std::int16_t>(parameters->second); ++x) {
            if (!seen.values.count({f, x})) {
                return false;
            }
        }
    }
    return true;
}

// Judges a call before it is made, and does the work that has to come ahead of it: reading values
// before the first change, writing them back before a close. An empty verdict means there is no
// objection; calls on a handle that After has not recorded as open get that too.
PutBack::Verdict PutBack::Before(const RecordedCall& call) {
    const auto found = call.handle ? open_.find(*call.handle) : open_.end();
    // The handles are still usable here, so cameras left open are put back now; After forgets them
    // once the call is done.
    if (call.entry == "tv_tavix_uninit") {
        for (auto& [handle, open] : open_) {
            PutBackAll(handle, open);
        }
        return {};
    }
    if (found == open_.end()) {
        return {};
    }
    const std::int16_t handle = found->first;
    Open& open = found->second;
    if (call.entry == "tv_cam_close") {
        PutBackAll(handle, open);
        return {};
    }
    // Close and uninitialisation were dealt with above, so they still go through after a failed
    // abort; of the other calls on this camera just another abort does.
    if (open.stopped && call.entry != "tv_exp_abort") {
        return {Verdict::kRefuse, false,
                "not made by the capture: an abort failed on this camera, and the acquisition "
                "may still run"};
    }
    if (call.entry == "tv_set_param" && call.param) {
        if (const std::optional<Level> level = SelectionLevel(*call.param)) {
            // Must precede the write being judged, which may change this selection and those below
            // it.
            ReadAtOpen(handle, open);
            if (!MayChange(open, *level)) {
                const std::string what = kLevelNames[*level];
                const std::string text = what + " " + std::to_string(call.value.value_or(0)) +
                                         " not walked: the " + what +
                                         " selected at open is unknown, and would not be put back";
                Note(open, text, sim::NoteKind::kCamera);
                return {Verdict::kRefuse, true, text};
            }
            return {};
        }
        if (const AcquisitionSetting* setting = SettingOf(*call.param)) {
            // A setting is left alone when frame rates are not timed, or when an earlier attempt
            // in this open could not read it.
            if (!settings_.frames || open.unreadSettings.count(setting->id)) {
                return {Verdict::kPretend, true, {}};
            }
            ReadAtOpen(handle, open);
            // Only the first write of a setting reads its value. If it was 10 at open and the
            // report has since written 0, a second reading would store 0 as the value to restore.
            for (const auto& [written, atOpen] : open.settings) {
                if (written == setting) {
                    return {};
                }
            }
            const std::optional<std::int64_t> atOpen = Read(library_, handle, setting->id);
            if (!atOpen) {
                // Remembered so that later writes of this setting take the early return above,
                // without another read or a second note.
                open.unreadSettings.insert(setting->id);
                Note(open,
                     std::string(setting->name) +
                         " left as it is: its value cannot be read to be written back",
                     sim::NoteKind::kFrameRates);
                return {Verdict::kPretend, true, {}};
            }
            // The order of first writes is kept, because putting back goes through this list from
            // its end.
            open.settings.emplace_back(setting, *atOpen);
            valuesRead_.push_back({open.camera, setting->id, *atOpen});
        }
        return {};
    }
    if (call.entry == "tv_pp_reset") {
        if (!settings_.frames) {
            return {Verdict::kPretend, true, {}};
        }
        ReadAtOpen(handle, open);
        // A reset touches the values of all features, and writing them back means selecting each
        // feature and parameter in turn, so both selections must be restorable as well.
        if (!AllPostProcessingRead(open) || !MayChange(open, sim::kFeature) ||
            !MayChange(open, sim::kParameter)) {
            Note(open,
                 "post-processing not reset: not every value it would change could be read to "
                 "be written back",
                 sim::NoteKind::kFrameRates);
            return {Verdict::kPretend, true, {}};
        }
        return {};
    }
    // The start and its abort are pretended together, so that neither reaches the camera without
    // the other.
    if ((call.entry == "tv_exp_start_cont" || call.entry == "tv_exp_abort") && !settings_.frames) {
        return {Verdict::kPretend, true, {}};
    }
    return {};
}

// Brings the record into line with what the library answered. Changes are noted for successful
// calls only, while a failed close, uninitialisation or abort is noted as something left behind.
void PutBack::After(const RecordedCall& call, TavixResult result) {
    const bool ok = result == kTavixSuccess;
    if (call.entry == "tv_cam_open" && ok && call.number && call.camera) {
        Open& open = open_[static_cast<std::int16_t>(*call.number)];
        // The library may give out a handle number again, so whatever an earlier open left under
        // it is wiped.
        open = Open{};
        open.camera = *call.camera;
        open.name = call.name.value_or("");
        return;
    }
    if (call.entry == "tv_tavix_uninit") {
        // Forgotten even when the call failed: nothing more is written through these handles.
        open_.clear();
        if (!ok) {
            const std::string text = "the library's initialisation: tv_tavix_uninit returned " +
                                     std::to_string(result) +
                                     ", the library may still hold the cameras";
            notPutBack_.push_back(text);
            note_(std::nullopt, "not put back: " + text, sim::NoteKind::kSite);
        }
        return;
    }
    const auto found = call.handle ? open_.find(*call.handle) : open_.end();
    if (found == open_.end()) {
        return;
    }
    const std::int16_t handle = found->first;
    Open& open = found->second;
    if (call.entry == "tv_cam_close") {
        if (!ok) {
            Name(open, {{"the camera's close: tv_cam_close returned " + std::to_string(result) +
                             ", the camera may still be open",
                         0, std::nullopt}});
        }
        open_.erase(found);
        return;
    }
    // The report's own reads supply the values a later reset needs. Counts and values are filed
    // under the feature and parameter selected at that moment, which the selection writes below
    // keep current.
    if (call.entry == "tv_get_param" && ok && call.number) {
        Seen& seen = seen_[open.name];
        const auto n = static_cast<std::uint32_t>(*call.number);
        if (call.param == ParamPpIndex && call.attribute == AttrAvailable && n == 0) {
            seen.unavailable = true;
        } else if (call.param == ParamPpIndex && call.attribute == AttrCount) {
            seen.features = n;
        } else if (call.param == ParamPpParamIndex && call.attribute == AttrCount) {
            seen.parameters[open.ppFeature] = n;
        } else if (call.param == ParamPpParam && call.attribute == AttrCurrent) {
            seen.values[{open.ppFeature, open.ppParameter}] = n;
        }
        return;
    }
    if (call.entry == "tv_set_param" && ok && call.param) {
        if (const std::optional<Level> level = SelectionLevel(*call.param)) {
            open.changed[*level] = true;
            open.lastWritten[*level] = call.value;
            if (*level == sim::kFeature) {
                open.ppFeature = static_cast<std::int16_t>(call.value.value_or(0));
                // A newly selected feature is taken to start at its parameter 0, so a value read
                // before any parameter is chosen is filed there.
                open.ppParameter = 0;
            } else if (*level == sim::kParameter) {
                open.ppParameter = static_cast<std::int16_t>(call.value.value_or(0));
            }
        }
        return;
    }
    if (call.entry == "tv_pp_reset" && ok) {
        const Seen& seen = seen_[open.name];
        if (seen.unavailable || !seen.features) {
            return;
        }
        // Rebuilt from the readings rather than added to, so a second reset does not list a value
        // twice.
        open.postProcessing.clear();
        for (std::int16_t f = 0; f < static_cast<std::int16_t>(*seen.features); ++f) {
            const auto parameters = seen.parameters.find(f);
            for (std::int16_t x = 0; parameters != seen.parameters.end() &&
                                     x < static_cast<std::int16_t>(parameters->second);
                 ++x) {
                // at() throws if a value is missing; AllPostProcessingRead, asked in Before,
                // checks for this same set.
                open.postProcessing.emplace_back(f, x, seen.values.at({f, x}));
            }
        }
        return;
    }
    if (call.entry == "tv_exp_start_cont" && ok) {
        open.running = true;
        return;
    }
    // An abort with no acquisition recorded as running is ignored, whatever it returned.
    if (call.entry == "tv_exp_abort" && open.running) {
        open.running = !ok;
        if (ok) {
            return;
        }
        // Tried again; either way the report's walk of this camera ends here, as the
        // replay's, whose abort fails too, meets its acquisition running.
        open.stopped = true;
        // The failed call counts as the first try, so abortTries of 3 allows two more, each after
        // a pause, ending early on success.
        for (int attempt = 1; attempt < settings_.abortTries && open.running; ++attempt) {
            std::this_thread::sleep_for(settings_.abortRetryPause);
            open.running = library_.tv_exp_abort(handle, 1) != kTavixSuccess;
        }
        // Unlike stopped, which stays set even if a retry succeeds, mayRun is true only when every
        // try failed; PutBackAll then writes nothing.
        open.mayRun = open.running;
        Note(open,
             open.mayRun ? "the acquisition could not be aborted; the camera is closed to "
                           "stop it, with nothing written back before"
                         : "the acquisition could not be aborted at once: the capture "
                           "ends this camera's frame-rate section there",
             sim::NoteKind::kFrameRates);
    }
}

// Selects the feature, then the parameter within it, and only then touches the value. True means
// the value was read back equal to the wanted one.
bool PutBack::WritePostProcessing(std::int16_t handle, Open& open, std::int16_t feature,
                                  std::int16_t parameter, std::uint32_t value) {
    if (!MayChange(open, sim::kFeature) || !MayChange(open, sim::kParameter)) {
        return false;
    }
    // Marked before the writes, since even a sequence that fails halfway may have moved a
    // selection, which PutBackAll must then restore.
    open.changed[sim::kFeature] = open.changed[sim::kParameter] = true;
    if (Write(library_, handle, ParamPpIndex, feature) != kTavixSuccess ||
        Write(library_, handle, ParamPpParamIndex, parameter) != kTavixSuccess) {
        return false;
    }
    // A failed read never equals the value, so an unreadable parameter is written rather than
    // skipped.
    if (Read(library_, handle, ParamPpParam) == std::int64_t{value}) {
        return true;  // as it was: nothing to write
    }
    if (Write(library_, handle, ParamPpParam, value) != kTavixSuccess) {
        return false;
    }
    // Success from the write is not enough: a value the library adjusted on the way in counts as
    // not restored.
    return Read(library_, handle, ParamPpParam) == std::int64_t{value};
}

// Lists what is still to be put back, in the order PutBackAll would write it, without asking the
// camera. The present values are therefore assumed: unknown for post-processing, 0 for a setting,
// the last value written for a selection. Name leaves out an item whose assumed value equals the
// one at open, so a setting that was 0 is not named.
std::vector<PutBack::Unrestored> PutBack::Pending(const Open& open) const {
    std::vector<Unrestored> all;
    for (const auto& [feature, parameter, value] : open.postProcessing) {
        all.push_back({PostProcessingName(feature, parameter), value, std::nullopt});
    }
    for (auto entry = open.settings.rbegin(); entry != open.settings.rend(); ++entry) {
        all.push_back({entry->first->name, entry->second, 0});
    }
    // Port, speed and gain form one chain, feature and parameter another. Each is listed from its
    // first changed level down: if only the speed was written, speed and gain are listed and the
    // port is not.
    for (const auto& [first, last] :
         {std::pair{sim::kPort, sim::kGain}, std::pair{sim::kFeature, sim::kParameter}}) {
        int from = first;
        while (from <= last && !open.changed[from]) {
            ++from;
        }
        for (int level = from; level <= last; ++level) {
            if (open.atOpen[level] && !open.absent[level]) {
                all.push_back({kLevelNames[level], *open.atOpen[level], open.lastWritten[level]});
            }
        }
    }
    return all;
}

// Writes everything back, going on after a failure so that one bad value does not cost the rest.
// Post-processing values come first because writing them moves the feature and parameter
// selections, which the last step restores.
void PutBack::PutBackAll(std::int16_t handle, Open& open) {
    if (open.mayRun) {
        // Not driven further while an acquisition may run: the close stops it.
        Name(open, Pending(open));
    } else {
        std::vector<Unrestored> failed;
        for (const auto& [feature, parameter, value] : open.postProcessing) {
            if (!WritePostProcessing(handle, open, feature, parameter, value)) {
                failed.push_back({PostProcessingName(feature, parameter), value,
                                  Read(library_, handle, ParamPpParam)});
            }
        }
        // The setting changed last goes back first, undoing the changes in reverse.
        for (auto entry = open.settings.rbegin(); entry != open.settings.rend(); ++entry) {
            const auto& [setting, atOpen] = *entry;
            if (Write(library_, handle, setting->id, atOpen) != kTavixSuccess) {
                failed.push_back({setting->name, atOpen, Read(library_, handle, setting->id)});
            }
        }
        for (const auto& [first, last] :
             {std::pair{sim::kPort, sim::kGain}, std::pair{sim::kFeature, sim::kParameter}}) {
            // Levels above the first changed one are left alone. With nothing changed, from ends
            // up past last and the chain is skipped.
            int from = first;
            while (from <= last && !open.changed[from]) {
                ++from;
            }
            bool broken = false;
            // Levels below the changed one are rewritten even if nobody wrote them, since a new
            // selection above can change what is selected beneath. After a port change the port,
            // speed and gain go back, in that order.
            for (int level = from; level <= last; ++level) {
                if (!open.atOpen[level] || open.absent[level]) {
                    continue;  // nothing selected there at open: the level above put it back
                }
                // Below a level that failed, a write would select within the wrong item.
                if (broken || Write(library_, handle, kSelectionParams[level],
                                    *open.atOpen[level]) != kTavixSuccess) {
                    // The levels below are no longer written, but are still read and listed: if
                    // the port fails, speed and gain are named too unless they read as they were
                    // at open.
                    broken = true;
                    failed.push_back({kLevelNames[level], *open.atOpen[level],
                                      Read(library_, handle, kSelectionParams[level])});
                }
            }
        }
        Name(open, failed);
    }
    // With the record emptied, another call before new changes writes and names nothing. The
    // values at open stay, so later changes still go back to the same state.
    open.postProcessing.clear();
    open.settings.clear();
    open.changed = {};
}

// Turns items into the lines the caller reports and into notes on the camera. An unknown present
// value never equals the one at open, so such an item is always named.
void PutBack::Name(const Open& open, const std::vector<Unrestored>& items) {
    for (const Unrestored& item : items) {
        if (item.now == item.atOpen) {
            continue;  // as it was at open after all
        }
        std::string what = item.name;
        // A name starting with "the " is a whole sentence already, as for a failed close, and has
        // no values to show; others read like "gain was 2, is 1".
        if (item.name.rfind("the ", 0) != 0) {
            what += " was " + std::to_string(item.atOpen) + ", is " +
                    (item.now ? std::to_string(*item.now) : std::string("unknown"));
        }
        // open.camera is the index the recorder gave the open, never negative.
        notPutBack_.push_back(
            kx::report_lines::CameraLabel(static_cast<std::size_t>(open.camera), open.name) + ": " +
            what);
        note_(open.camera, "not put back: " + what, sim::NoteKind::kCamera);
    }
}

// Gives up on putting back: names what is pending on each open camera and makes no library call,
// so it cannot wait on the library. The record is emptied as in PutBackAll, so nothing is named
// twice.
void PutBack::Abandon() {
    for (auto& [handle, open] : open_) {
        Name(open, Pending(open));
        open.postProcessing.clear();
        open.settings.clear();
        open.changed = {};
    }
}

void PutBack::Note(const Open& open, const std::string& text, sim::NoteKind kind) {
    note_(open.camera, text, kind);
}

}  // namespace capture
