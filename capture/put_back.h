// What a capture changes on a camera and puts back: one open of a camera with the
// selections it had at open, what may be written (only what can be put back), what was
// written since, the post-processing values a reset changed, and what could not be
// put back before the close, tried once more on the camera opened anew.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/camera_params.h"
#include "camera/camera_session.h"
#include "framerate/acquisition.h"
#include "loader/tavix_binding.h"
#include "sim/sim_camera.h"

namespace capture {

using kx::AcquisitionSetting;

// The selections the walks change, in the order they are written back; a port also
// selects its speed and gain, a speed its gain, a feature its parameter.
enum Level { kPort, kSpeed, kGain, kFeature, kParameter, kLevels };
constexpr std::array<ParamId, kLevels> kLevelIds = {
    ParamReadoutPort, ParamSpeedIndex, ParamGainIndex, ParamPpIndex, ParamPpParamIndex};
constexpr std::array<const char*, kLevels> kLevelNames = {"readout port", "readout speed", "gain",
                                                          "post-processing feature",
                                                          "post-processing parameter"};

// What a camera was left with that the capture had changed and could not write back.
struct Unrestored {
    enum Kind { kSelection, kSetting, kPostProcessing } kind = kSetting;
    Level level = kPort;                          // kSelection
    const AcquisitionSetting* setting = nullptr;  // kSetting
    std::int16_t feature = 0, parameter = 0;      // kPostProcessing
    std::int64_t atOpen = 0;
    std::optional<std::int64_t> now;
    std::string name;
};

template <class T>
std::optional<std::int64_t> ReadCurrent(const TavixApi& api, CameraHandle handle, ParamId id,
                                        TavixAttribute attribute = AttrCurrent) {
    T value{};
    if (api.tv_get_param(handle, id, attribute, &value) != kTavixSuccess) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

TavixResult WriteValue(const TavixApi& api, CameraHandle handle, ParamId id, std::int64_t value,
                       bool wide);
TavixResult WriteSelection(const TavixApi& api, CameraHandle handle, Level level,
                           std::int64_t value);
std::optional<std::int64_t> ReadSelection(const TavixApi& api, CameraHandle handle, Level level);

// One open of a camera: the selections as they were at open, the selection the next
// call is made under, and everything written since, to be put back before the close.
class CameraPutBack {
  public:
    // Reads what the walks may change (reads only the capture makes: a failure leaves a
    // value unknown, and an unknown value is never written).
    CameraPutBack(const TavixApi& api, CameraHandle handle);
    ~CameraPutBack() = default;
    CameraPutBack(const CameraPutBack&) = delete;
    CameraPutBack& operator=(const CameraPutBack&) = delete;
    CameraPutBack(CameraPutBack&&) = delete;
    CameraPutBack& operator=(CameraPutBack&&) = delete;

    CameraHandle Handle() const { return camera_.Handle(); }
    const sim::Selection& Current() const { return selection_; }

    // Whether a walk may change a selection: only when it can be put back.
    bool MayChange(Level level) const { return atOpen_[level].has_value() || absent_[level]; }

    // A selection written by a walk.
    void Selected(Level level, std::int64_t index);

    void SettingWritten(const AcquisitionSetting& setting, std::int64_t atOpen);

    // Post-processing was reset: these values are written back.
    void PostProcessingReset(
        std::vector<std::tuple<std::int16_t, std::int16_t, std::uint32_t>> values);

    // Writes back everything written since the open: post-processing values (read
    // again to check), the settings, then the selections from the highest level
    // changed down. Returns what could not be put back.
    std::vector<Unrestored> PutBack();

    // What PutBack would write, all of it as not put back, writing nothing: for a
    // camera that must not be driven further (an acquisition may still run).
    std::vector<Unrestored> Abandon();

    // Puts one post-processing parameter back under its feature and parameter selection:
    // written when it reads otherwise, then read back; true when it reads as given.
    bool WritePostProcessing(std::int16_t feature, std::int16_t parameter, std::uint32_t value);

    // Closes the camera; the result is the library's.
    TavixResult Close() { return camera_.Close(); }

  private:
    static Unrestored SettingValue(const AcquisitionSetting& setting, std::int64_t atOpen);

    static Unrestored PostProcessingValue(std::int16_t feature, std::int16_t parameter,
                                          std::uint32_t value);

    // From the highest level changed down; write false only lists them as failed.
    void PutBackSelections(Level first, Level last, bool write, std::vector<Unrestored>& failed);

    const TavixApi& api_;
    kx::OpenedCamera camera_;
    std::array<std::optional<std::int64_t>, kLevels> atOpen_{};
    std::array<bool, kLevels> absent_{};
    std::array<bool, kLevels> changed_{};
    sim::Selection selection_;  // as the replay will have it: opening selects all zeros
    std::vector<std::pair<const AcquisitionSetting*, std::int64_t>> settings_;
    std::vector<std::tuple<std::int16_t, std::int16_t, std::uint32_t>> postProcessing_;
};

// On a camera opened anew (handle), writes what is still not as it was at the first
// open and closes it again; returns what still differs, with what it now reads.
std::vector<Unrestored> PutBackOnReopen(const TavixApi& api, CameraHandle handle,
                                        std::vector<Unrestored> failed);

}  // namespace capture
