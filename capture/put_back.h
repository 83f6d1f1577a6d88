// The capture's put-back layer: between the recorder and the library, it sees every call
// the report makes and keeps the site as it found it. Before the report first changes
// something on an open camera (a selection, an acquisition setting, post-processing), it
// reads what is about to change; before the camera is closed, and before the library is
// uninitialised, it writes that back. Its own calls go to the library directly: they are
// not recorded, and no rule counts them. What it cannot put back it names.
//
// Where the capture must differ from the report to stay safe, the difference is one of
// these rules, each also a note in the file:
// - A selection whose value at open cannot be read is not changed: the report's write is
//   refused with the layer's own error, which the file records, so that the replay's
//   report stops there too.
// - An acquisition setting whose value cannot be read is left as it is: the report's
//   write is not made and reads as done.
// - Post-processing is reset only when every value the reset changes was read by the
//   report's walk; otherwise the reset is not made and reads as done.
// - After an abort that fails, the abort is tried again, and the report's next calls on
//   that camera are refused (not recorded: the replay's library, whose abort fails too,
//   refuses them by itself) until the close; an acquisition that may still run is closed
//   with nothing written back.
// - Without frame timing (--no-frames) no setting is written, post-processing is not
//   reset and no acquisition is started: those calls read as done.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/camera_params.h"
#include "capture/recorded_call.h"
#include "framerate/acquisition.h"
#include "loader/tavix_binding.h"

namespace capture {

using kx::AcquisitionSetting;

using sim::kLevels;
using sim::Level;

class PutBack {
  public:
    struct Settings {
        bool frames = true;  // false: --no-frames
        int abortTries = 3;
        std::chrono::milliseconds abortRetryPause{200};
    };
    // note: a line of the layer's about a camera (its index), for the file and the console.
    PutBack(const TavixApi& library, Settings settings,
            std::function<void(std::optional<int> camera, const std::string& text)> note);

    // What becomes of the report's call.
    struct Verdict {
        enum Kind { kPass, kRefuse, kPretend } kind = kPass;
        bool recorded = true;  // a refusal the file records as the call's failure
        std::string reason;    // a refusal's message
    };
    Verdict Before(const RecordedCall& call);
    void After(const RecordedCall& call, TavixResult result);

    // A call has not returned and the capture ends without it: everything changed and not
    // yet put back is named.
    void Abandon();

    // One line per camera and value left changed: "Camera 0 ('X'): clear mode was 2, is 0".
    const std::vector<std::string>& NotPutBack() const { return notPutBack_; }
    // The settings' values as read before the report's first write.
    const std::vector<ValueAtOpen>& ValuesRead() const { return valuesRead_; }

  private:
    struct Open {
        int camera = -1;
        std::string name;
        bool readAtOpen = false;
        std::array<std::optional<std::int64_t>, kLevels> atOpen{};
        std::array<bool, kLevels> absent{};
        std::array<bool, kLevels> changed{};
        std::array<std::optional<std::int64_t>, kLevels> lastWritten{};
        std::vector<std::pair<const AcquisitionSetting*, std::int64_t>> settings;
        std::set<ParamId> unreadSettings;  // left as they are
        std::vector<std::tuple<std::int16_t, std::int16_t, std::uint32_t>> postProcessing;
        std::int16_t ppFeature = 0, ppParameter = 0;  // the report's selection
        bool running = false;
        bool stopped = false;  // an abort failed: the camera's walk ends
        bool mayRun = false;   // and the acquisition may still run
    };
    // What the report's walks read of a camera's post-processing, by camera name.
    struct Seen {
        bool unavailable = false;
        std::optional<std::uint32_t> features;
        std::map<std::int16_t, std::uint32_t> parameters;
        std::map<std::pair<std::int16_t, std::int16_t>, std::uint32_t> values;
    };
    struct Unrestored {
        std::string name;
        std::int64_t atOpen = 0;
        std::optional<std::int64_t> now;
    };

    void ReadAtOpen(std::int16_t handle, Open& open);
    bool MayChange(const Open& open, Level level) const {
        return open.atOpen[level].has_value() || open.absent[level];
    }
    // Everything written since the open put back; what could not be is named.
    void PutBackAll(std::int16_t handle, Open& open);
    // Everything written since the open named as not put back, nothing written.
    void Name(const Open& open, const std::vector<Unrestored>& items);
    std::vector<Unrestored> Pending(const Open& open) const;
    bool WritePostProcessing(std::int16_t handle, Open& open, std::int16_t feature,
                             std::int16_t parameter, std::uint32_t value);
    void Note(const Open& open, const std::string& text);
    bool AllPostProcessingRead(const Open& open) const;

    const TavixApi& library_;
    Settings settings_;
    std::function<void(std::optional<int>, const std::string&)> note_;
    std::map<std::int16_t, Open> open_;
    std::map<std::string, Seen> seen_;
    std::vector<std::string> notPutBack_;
    std::vector<ValueAtOpen> valuesRead_;
};

}  // namespace capture
