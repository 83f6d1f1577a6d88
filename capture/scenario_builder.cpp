/*
 * Turns the recorded run of calls into a scenario that the simulated library can replay.
 * BuildScenario walks the calls in order and keeps, for each open handle, its camera and current
 * selection. The Place functions use that selection to find the port, speed, gain or
 * post-processing entry a value belongs to, and the At functions lengthen the lists until that
 * entry exists. Only once the model is complete are the calls described in its terms, and the
 * failure and delay rules are made from those descriptions. The order matters: a selection must be
 * applied before the reads made under it, and rules need the positions of the finished lists.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "camera/camera_params.h"
#include "capture/recorded_call.h"
#include "loader/tavix_contract.h"
#include "sim/sim_selection.h"
#include "sim/sim_param_table.h"
#include "sim/sim_scenario_writer.h"

namespace capture {

namespace {

// A rate as the scenario keeps it: six significant digits, like the report prints it.
double RoundedRate(double rate) {
    // Written as a negated comparison so that NaN gives 0 as well as zero and negative rates;
    // log10 below needs a positive number.
    if (!(rate > 0.0)) {
        return 0.0;
    }
    // Scales so that six digits stand before the decimal point: for 29.97123 the logarithm's floor
    // is 1, the scale 10^4, and 299712.3 rounds to 299712, giving 29.9712.
    const double scale = std::pow(10.0, 5 - static_cast<int>(std::floor(std::log10(rate))));
    return std::round(rate * scale) / scale;
}

// The wait before a stream's first frame beyond one frame period, in whole tenths of a
// second: shorter waits are the scheduler's, not the camera's. Rounded, but never so far
// up that the replay's first frame would come after the report's wait for it ends.
std::uint32_t FirstFrameDelayMs(double firstFrame, double period, double frameWaitSeconds) {
    // Negative when the first frame came sooner than one period; the last line then gives 0.
    const double extra = firstFrame - period;
    double tenths = std::round(extra * 10.0);
    // With a first frame at 9.98 s, a period of 0.12 s and a wait of 10 s, the extra 9.86 s rounds
    // to 99 tenths; 9.9 + 0.12 reaches the wait, so it is floored to 98 and the delay is 9800 ms.
    if (tenths / 10.0 + period >= frameWaitSeconds) {
        tenths = std::floor(extra * 10.0);
    }
    return tenths >= 1.0 ? static_cast<std::uint32_t>(tenths) * 100U : 0U;
}

// Lists ports up to the index and returns that one. As with the other At functions, the reference
// holds only until the same list grows again, so callers fetch it anew rather than keep it.
sim::Port& PortAt(sim::Camera& camera, std::size_t index) {
    while (camera.ports.size() <= index) {
        // A port never read: a value no read one has.
        camera.ports.emplace_back().value =
            INT32_MIN + static_cast<std::int32_t>(camera.ports.size());
    }
    return camera.ports[index];
}

// A speed skipped over on the way to a higher index is listed too, because a speed is known by its
// position in the list.
sim::Speed& SpeedAt(sim::Port& port, std::size_t index) {
    while (port.speeds.size() <= index) {
        port.speeds.emplace_back().fps = 0.0;  // no rate claimed until one is measured
    }
    return port.speeds[index];
}

// Unlike ports and speeds, a gain is found by the index it carries, not by its position, so gains
// are listed in the order first touched and gaps in their numbering add no entries.
sim::Gain& GainAt(sim::Speed& speed, std::int16_t index) {
    for (sim::Gain& gain : speed.gains) {
        if (gain.index == index) {
            return gain;
        }
    }
    speed.gains.emplace_back().index = index;
    return speed.gains.back();
}

sim::PpFeature& FeatureAt(sim::Camera& camera, std::size_t index) {
    while (camera.ppFeatures.size() <= index) {
        camera.ppFeatures.emplace_back();
    }
    return camera.ppFeatures[index];
}

sim::PpParameter& ParameterAt(sim::PpFeature& feature, std::size_t index) {
    while (feature.parameters.size() <= index) {
        feature.parameters.emplace_back();
    }
    return feature.parameters[index];
}

// A negative index becomes 0; converted directly to the unsigned type it would be huge, and the At
// functions would try to grow their lists that far.
auto Index(std::int16_t value) {
    return static_cast<std::size_t>(std::max<std::int16_t>(value, 0));
}

// The plain value an attribute reads, where it has one.
std::optional<std::int64_t> sim::PlainParam::*PlainField(std::int16_t attribute) {
    // Returns a pointer to the member, so that one assignment in PlaceRead serves all six
    // attributes; a null pointer makes it skip an attribute with no such field.
    switch (attribute) {
        case AttrCurrent:
            return &sim::PlainParam::current;
        case AttrCount:
            return &sim::PlainParam::count;
        case AttrMin:
            return &sim::PlainParam::min;
        case AttrMax:
            return &sim::PlainParam::max;
        case AttrDefault:
            return &sim::PlainParam::defaultValue;
        case AttrIncrement:
            return &sim::PlainParam::increment;
        default:
            return nullptr;
    }
}

// A name's availability as read: present (its text still to be read) or not.
void PlaceName(std::optional<std::string>& name, std::int64_t available) {
    // Text read earlier survives a repeated availability read: a name "Fast" stays "Fast" when the
    // attribute reads 1 again, and is dropped when it reads 0.
    name = available != 0 ? std::optional<std::string>(name.value_or("")) : std::nullopt;
}

// A successful read placed where the model reads it, under the camera's selection.
void PlaceRead(sim::Camera& c, const sim::Selection& sel, const RecordedCall& call) {
    // The call must carry both a parameter and an attribute, as they are dereferenced unchecked. A
    // parameter the model's table lacks is passed over.
    const sim::ParamInfo* info = sim::FindParam(*call.param);
    if (info == nullptr) {
        return;
    }
    const std::int64_t n = call.number.value_or(0);
    const std::string text = call.text.value_or("");
    const std::int16_t attribute = *call.attribute;
    // Plain parameters belong to the camera whatever is selected, so they are stored by id and
    // return before any port or speed is listed.
    if (info->Plain()) {
        sim::PlainParam& p = c.params[info->id];
        if (attribute == AttrAvailable || attribute == AttrLive) {
            (attribute == AttrLive ? p.live : p.available) = static_cast<std::uint16_t>(n);
        } else if (attribute == AttrCurrent && info->kind == sim::ValueKind::Text) {
            p.text = text;
            p.hasText = true;
        } else if (const auto field = PlainField(attribute)) {
            p.*field = n;
        }
        return;
    }
    // From here on the selected port and speed are listed even if the value read turns out to
    // belong to the camera as a whole.
    sim::Port& port = PortAt(c, sel.port);
    sim::Speed& speed = SpeedAt(port, Index(sel.speed));
    // Gain, feature and parameter are looked up through lambdas, only in the cases that need them;
    // looked up here directly, a pixel time read would add a gain and a post-processing entry that
    // nothing had read.
    auto gain = [&]() -> sim::Gain& {
        // With no gain selected, the read is credited to the speed's default gain as the model
        // knows it at this point of the run.
        return GainAt(speed, sel.gain.value_or(sim::DefaultGain(speed)));
    };
    auto feature = [&]() -> sim::PpFeature& { return FeatureAt(c, Index(sel.ppFeature)); };
    auto parameter = [&]() -> sim::PpParameter& {
        return ParameterAt(feature(), Index(sel.ppParameter));
    };
    const auto u16 = static_cast<std::uint16_t>(n);
    const auto i16 = static_cast<std::int16_t>(n);
    const auto u32 = static_cast<std::uint32_t>(n);
    const bool available = attribute == AttrAvailable;
    const bool current = attribute == AttrCurrent;
    const bool count = attribute == AttrCount;
    // An attribute without a branch in its case is dropped. The current value of the port and
    // speed selections is among these, as the selection itself is followed by PlaceSelection.
    switch (info->id) {
        case ParamReadoutPort:
            if (count) {
                c.portCount = u32;
            }
            break;
        case ParamSpeedIndex:
            if (count) {
                port.speedCount = u32;
            }
            break;
        case ParamSpeedName:
            if (available) {
                PlaceName(speed.name, n);
            } else if (current) {
                speed.name = text;
            }
            break;
        case ParamPixelTime:
            if (current) {
                speed.pixelTime = u16;
            }
            break;
        case ParamGainIndex:
            if (attribute == AttrMin) {
                speed.gainMin = i16;
            } else if (attribute == AttrMax) {
                speed.gainMax = i16;
            } else if (attribute == AttrIncrement) {
                speed.gainIncrement = i16;
            } else if (attribute == AttrDefault) {
                speed.gainDefault = i16;
            }
            break;
        case ParamGainName:
            // Availability decides whether the gain has a name at all, while the current value
            // supplies its text; either may be read first.
            if (available) {
                PlaceName(gain().name, n);
            } else if (current) {
                gain().name = text;
            }
            break;
        case ParamBitDepth:
            if (current) {
                gain().bitDepth = i16;
            }
            break;
        case ParamRoiCount:
            if (available) {
                port.roiAvailable = u16;
            } else if (attribute == AttrMax) {
                port.roiMax = u16;
            }
            break;
        case ParamPpIndex:
            if (available) {
                c.ppAvailable = u16;
            } else if (count) {
                c.ppFeatureCount = u32;
            }
            break;
        case ParamPpFeatureName:
            feature().name = text;
            break;
        case ParamPpFeatureId:
            feature().id = static_cast<std::int32_t>(n);
            break;
        case ParamPpParamIndex:
            if (count) {
                feature().parameterCount = u32;
            }
            break;
        case ParamPpParamName:
            parameter().name = text;
            break;
        case ParamPpParamId:
            parameter().id = static_cast<std::int32_t>(n);
            break;
        case ParamPpParam:
            if (attribute == AttrMin) {
                parameter().min = u32;
            } else if (attribute == AttrMax) {
                parameter().max = u32;
            } else if (attribute == AttrDefault) {
                parameter().defaultValue = u32;
            } else if (current) {
                parameter().current = u32;
            }
            break;
        default:
            break;
    }
}

// A successful selection: the selection as the model holds it, and what is selected
// listed, so that the replay's selection succeeds too.
void PlaceSelection(sim::Camera& c, sim::Selection& sel, std::uint32_t id, std::int64_t value) {
    const std::optional<sim::Level> level = SelectionLevel(id);
    if (!level) {
        return;  // a setting: the report reads none back
    }
    // For the other levels the written value is already the index; only a port has to be
    // translated from value to position.
    std::int64_t index = value;
    if (*level == sim::kPort) {
        // Ports are selected by their value: the first listed one of it.
        std::size_t port = 0;
        // With ports of values 7 and 3 listed, writing 3 stops at position 1. Writing 9 runs to
        // position 2, where PortAt below appends a port that then takes the value 9.
        while (port < c.ports.size() && c.ports[port].value != value) {
            ++port;
        }
        PortAt(c, port).value = static_cast<std::int32_t>(value);
        index = static_cast<std::int64_t>(port);
    }
    // Must come before the listing below, which reads the new indices out of the selection.
    sim::Select(sel, *level, index);
    if (*level == sim::kSpeed) {
        SpeedAt(PortAt(c, sel.port), Index(sel.speed));
    } else if (*level == sim::kFeature) {
        FeatureAt(c, Index(sel.ppFeature));
    } else if (*level == sim::kParameter) {
        ParameterAt(FeatureAt(c, Index(sel.ppFeature)), Index(sel.ppParameter));
    }
}

// The stream of a started acquisition as its callbacks came.
void PlaceFrames(sim::Speed& speed, const RecordedCall& start, const BuildOptions& options) {
    // Cleared first, so that when a speed is streamed more than once its last successful start
    // decides, with no frame limit or delay left over from an earlier one.
    speed.fps = 0.0;
    speed.maxFrames.reset();
    speed.firstFrameDelayMs = 0;
    const std::size_t n = start.frames.size();
    if (!options.frames || n == 0) {
        return;
    }
    const double wait = std::chrono::duration<double>(options.frameWait).count();
    if (n == 1) {
        // One frame, then none: a frame each tenth of a second, delivered once.
        speed.fps = 10.0;
        // The delay is reckoned against the same tenth of a second: a lone frame at 0.73 s leaves
        // 0.63 s beyond the period, kept as 600 ms.
        speed.maxFrames = 1;
        speed.firstFrameDelayMs = FirstFrameDelayMs(start.frames[0], 0.1, wait);
        return;
    }
    const double span = start.frames.back() - start.frames.front();
    // Callbacks that all carry the same time give no period to divide by, so the rate stays 0.
    if (!(span > 0.0)) {
        return;
    }
    // n frames span n - 1 periods: 11 frames from 0.5 s to 1.5 s make 10 / 1.0 = 10 frames a
    // second, and the first frame's delay is then 0.5 - 0.1 = 0.4 s, or 400 ms.
    speed.fps = RoundedRate(static_cast<double>(n - 1) / span);
    speed.firstFrameDelayMs = FirstFrameDelayMs(start.frames[0], 1.0 / speed.fps, wait);
    // Frames that ended before the report stopped waiting for the next: the stream stops.
    if (start.stoppedAfter && *start.stoppedAfter - start.frames.back() >= wait / 2) {
        // The silence needed is half the frame wait: at the default 10 s, a last frame at 2 s and
        // an abort at 7 s or later limit the stream to the n frames seen. Without a recorded abort
        // no limit is set.
        speed.maxFrames = static_cast<std::uint32_t>(n);
    }
}

// Whether a rule with these matchers reaches a call with those facts.
bool Reaches(const sim::CallMatch& rule, const sim::CallMatch& call) {
    // An unset matcher accepts anything, but a set one does not accept a call that lacks the fact.
    // The test is therefore one-sided: a rule with few facts reaches a call with many, not the
    // reverse.
    auto same = [](const auto& matcher, const auto& fact) { return !matcher || matcher == fact; };
    return rule.entry == call.entry && same(rule.param, call.param) &&
           same(rule.attribute, call.attribute) && same(rule.cameraIndex, call.cameraIndex) &&
           same(rule.port, call.port) && same(rule.speed, call.speed) &&
           same(rule.gain, call.gain) && same(rule.ppFeature, call.ppFeature) &&
           same(rule.ppParameter, call.ppParameter) && same(rule.value, call.value) &&
           same(rule.index, call.index);
}

// Rounds to the nearest tenth of a second, halves up: 749 ms becomes 700 and 750 ms becomes 800.
std::uint32_t RoundedMs(std::chrono::steady_clock::duration took) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    return static_cast<std::uint32_t>((ms + 50) / 100 * 100);
}

}  // namespace

void AddNote(std::string& comment, const std::string& note) {
    const std::string line = sim::CommentText(note);
    // Both sides are wrapped in line breaks so that only a whole line counts as a repeat; "abort
    // failed" is still added when the comment holds "abort failed twice".
    if (("\n" + comment + "\n").find("\n" + line + "\n") != std::string::npos) {
        return;
    }
    comment += (comment.empty() ? "" : "\n") + line;
}

// Works in passes: fill the model from the calls, add the values read at open, drop redundant
// counts, describe each call, then make the rules and place the notes. A new step that lists
// ports, speeds or cameras belongs before the counts are compared.
sim::Scenario BuildScenario(const std::vector<RecordedCall>& calls,
                            const std::vector<CaptureNote>& notes,
                            const std::vector<ValueAtOpen>& values, const BuildOptions& options) {
    sim::Scenario scenario;
    std::vector<sim::Camera>& cameras = scenario.cameras;
    std::map<std::int16_t, int> cameraOf;
    std::map<std::int16_t, sim::Selection> selectionOf;
    // The selection each call met, copied before the call takes effect, so that a selection that
    // fails is matched under the old one. It stays empty for calls without an open handle.
    std::vector<std::optional<sim::Selection>> selectionAt(calls.size());
    std::optional<std::int64_t> cameraCount;
    auto camera = [&](int index) -> sim::Camera& {
        // Cameras not yet named get a placeholder from their position, the first being "unnamed
        // camera 0". The index must not be negative, since it is compared as an unsigned size.
        while (cameras.size() <= static_cast<std::size_t>(index)) {
            cameras.emplace_back().name = "unnamed camera " + std::to_string(cameras.size());
        }
        return cameras[static_cast<std::size_t>(index)];
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const RecordedCall& call = calls[i];
        const bool ok = call.Succeeded();
        const auto open = call.handle ? cameraOf.find(*call.handle) : cameraOf.end();
        if (open != cameraOf.end()) {
            selectionAt[i] = selectionOf[*call.handle];
        }
        // Looked up again for every call, because listing a further camera can move the vector's
        // elements and leave an older pointer dangling.
        sim::Camera* c = open != cameraOf.end() ? &camera(open->second) : nullptr;
        sim::Selection* sel = open != cameraOf.end() ? &selectionOf[*call.handle] : nullptr;
        if (call.entry == "tv_tavix_get_ver" && ok) {
            scenario.version = static_cast<std::uint16_t>(call.number.value_or(0));
        } else if (call.entry == "tv_cam_get_total" && ok) {
            cameraCount = call.number;
        } else if (call.entry == "tv_cam_get_name" && call.camera) {
            // The camera is listed even when its name could not be read, which keeps later cameras
            // at their own indices and gives the failure's rule a camera to refer to.
            sim::Camera& named = camera(*call.camera);
            if (ok) {
                named.name = call.text.value_or("");
            }
        } else if (call.entry == "tv_cam_open" && ok && call.camera && call.number) {
            const auto handle = static_cast<std::int16_t>(*call.number);
            cameraOf[handle] = *call.camera;
            // Every open starts from a fresh selection, so a handle number the library hands out
            // again does not inherit what was selected before its close.
            selectionOf[handle] = sim::Selection{};
        } else if (call.entry == "tv_cam_close" && call.handle && call.returned) {
            // The handle is forgotten once the close returns, even with a failure; later calls on
            // it place nothing in the model until an open returns it again.
            cameraOf.erase(*call.handle);
        } else if (c != nullptr && ok && call.entry == "tv_get_param") {
            PlaceRead(*c, *sel, call);
        } else if (c != nullptr && ok && call.entry == "tv_set_param" && call.value) {
            PlaceSelection(*c, *sel, *call.param, *call.value);
        } else if (c != nullptr && call.entry == "tv_enum_str_length" && ok && call.index) {
            PortAt(*c, *call.index).nameLength =
                static_cast<std::uint32_t>(call.number.value_or(0));
        } else if (c != nullptr && call.entry == "tv_get_enum_param" && ok && call.index) {
            // The item's index is the port's position, and the value stored here replaces any
            // placeholder, so that PlaceSelection can find the port when the report writes that
            // value.
            sim::Port& port = PortAt(*c, *call.index);
            port.value = static_cast<std::int32_t>(call.number.value_or(0));
            port.name = call.text.value_or("");
        } else if (c != nullptr && call.entry == "tv_exp_setup_cont" && ok) {
            SpeedAt(PortAt(*c, sel->port), Index(sel->speed)).frameSize =
                static_cast<std::uint32_t>(call.number.value_or(0));
        } else if (c != nullptr && call.entry == "tv_exp_start_cont" && ok) {
            PlaceFrames(SpeedAt(PortAt(*c, sel->port), Index(sel->speed)), call, options);
        }
    }
    for (const ValueAtOpen& read : values) {
        if (read.camera >= 0 && static_cast<std::size_t>(read.camera) < cameras.size()) {
            auto& params = cameras[static_cast<std::size_t>(read.camera)].params;
            // Fills gaps only: a current value the report read itself wins, and a parameter from
            // which no read was placed is not added, hence find instead of the inserting operator.
            if (const auto found = params.find(read.param);
                found != params.end() && !found->second.current) {
                found->second.current = read.value;
            }
        }
    }
    // The count is written only where it disagrees with the list, such as 3 reported and 2 listed.
    // A negative one is caught first, as it could not be compared as a size.
    if (cameraCount &&
        (*cameraCount < 0 || cameras.size() != static_cast<std::size_t>(*cameraCount))) {
        scenario.cameraCount = static_cast<std::int16_t>(*cameraCount);
    }
    // Counts that agree with what is listed need not be written.
    for (sim::Camera& c : cameras) {
        // An unread count is an empty optional, which equals no number and stays empty; a count of
        // 4 with 2 ports listed is kept as read.
        if (c.portCount == c.ports.size()) {
            c.portCount.reset();
        }
        for (sim::Port& port : c.ports) {
            // The length the library reports is expected to be one more than the characters of the
            // name: 5 for "Slow".
            if (port.nameLength == port.name.size() + 1) {
                port.nameLength.reset();
            }
            if (port.speedCount == port.speeds.size()) {
                port.speedCount.reset();
            }
        }
        if (c.ppFeatureCount == c.ppFeatures.size()) {
            c.ppFeatureCount.reset();
        }
        for (sim::PpFeature& feature : c.ppFeatures) {
            if (feature.parameterCount == feature.parameters.size()) {
                feature.parameterCount.reset();
            }
        }
    }

    // What the rules see of each call, in the finished model's terms.
    std::vector<sim::CallMatch> facts(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const RecordedCall& call = calls[i];
        sim::CallMatch& f = facts[i];
        f.entry = call.entry;
        f.cameraIndex = call.camera;
        f.param = call.param;
        f.attribute = call.attribute;
        f.value = call.value;
        f.index = call.index;
        if (selectionAt[i] && call.camera &&
            static_cast<std::size_t>(*call.camera) < cameras.size()) {
            // Resolved against the finished camera, not during the first pass, so that all calls
            // are described by the same lists however late an entry was read.
            const sim::Selected s =
                sim::SelectedIn(cameras[static_cast<std::size_t>(*call.camera)], *selectionAt[i]);
            f.port = s.portIndex;
            f.speed = s.speedIndex;
            f.gain = s.gainIndex;
            f.ppFeature = s.featureIndex;
            f.ppParameter = s.parameterIndex;
        }
    }
    // The n-th call of those a rule with the facts of call i reaches, and whether every
    // one of them is like call i.
    auto position = [&](std::size_t i, auto alike, bool& all) {
        // Counts from 1. If the rule of call 5 reaches calls 2, 5 and 9, the result is 2. A call's
        // facts always reach the call itself, so the result is never 0.
        unsigned n = 0, nth = 0;
        all = true;
        for (std::size_t j = 0; j < calls.size(); ++j) {
            if (Reaches(facts[i], facts[j])) {
                ++n;
                nth = j == i ? n : nth;
                all = all && alike(j);
            }
        }
        return nth;
    };
    // The library's code and message of a failure, as the report read them after it.
    auto failure = [&](std::size_t i) {
        sim::FailureRule rule;
        static_cast<sim::CallMatch&>(rule) = facts[i];
        rule.result = static_cast<std::uint16_t>(calls[i].result);
        // Only the call directly after the failure is taken for its code, and only the one after
        // that for its message, which must have been asked about the same code. Otherwise the rule
        // leaves them unset.
        if (i + 1 < calls.size() && calls[i + 1].entry == "tv_error_code" &&
            calls[i + 1].returned) {
            rule.code = static_cast<std::int16_t>(calls[i + 1].result);
            if (i + 2 < calls.size() && calls[i + 2].entry == "tv_error_message" &&
                calls[i + 2].Succeeded() && calls[i + 2].code == rule.code) {
                rule.message = calls[i + 2].text.value_or("");
            }
        }
        return rule;
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The result of tv_error_code is a code, not a success flag, so a value other than 1 there
        // is no failure.
        if (!calls[i].returned || calls[i].Succeeded() || calls[i].entry == "tv_error_code") {
            continue;
        }
        sim::FailureRule rule = failure(i);
        bool all = false;
        const unsigned nth = position(
            i,
            [&](std::size_t j) {
                // A reached call that succeeded, or failed with another result, code or message,
                // means the rule may not cover them all.
                if (!calls[j].returned || calls[j].Succeeded()) {
                    return false;
                }
                sim::FailureRule other = failure(j);
                return other.result == rule.result && other.code == rule.code &&
                       other.message == rule.message;
            },
            all);
        // Of five like calls of which only the third failed, the rule is tied to call 3. Had all
        // five failed alike, it would carry no number and cover them all.
        if (!all) {
            rule.call = nth;
        }
        // Calls that fail alike each produce the same unnumbered rule, which is kept once.
        if (std::find(scenario.failures.begin(), scenario.failures.end(), rule) ==
            scenario.failures.end()) {
            scenario.failures.push_back(std::move(rule));
        }
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const bool held = !calls[i].returned;
        if (!held && calls[i].took < options.slowCall) {
            continue;
        }
        sim::DelayRule rule;
        static_cast<sim::CallMatch&>(rule) = facts[i];
        bool all = false;
        // A delay is always tied to its one call, even if like calls were slow too, since each
        // took its own time; the flag is not used here.
        rule.call = position(
            i, [](std::size_t) { return true; }, all);
        // A call that never returned has no duration to copy; its rule is left without a delay,
        // which stands for holding it.
        if (!held) {
            rule.delayMs = RoundedMs(calls[i].took);
        }
        scenario.delays.push_back(std::move(rule));
    }
    for (const CaptureNote& note : notes) {
        if (note.camera && *note.camera >= 0 &&
            static_cast<std::size_t>(*note.camera) < cameras.size()) {
            AddNote(cameras[static_cast<std::size_t>(*note.camera)].comment, note.text);
        } else {
            // A note without a camera, or about one that was never listed, goes to the scenario's
            // own comment so that it is not lost.
            AddNote(scenario.comment, note.text);
        }
    }
    return scenario;
}

}  // namespace capture
