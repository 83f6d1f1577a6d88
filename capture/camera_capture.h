// One camera captured: its camera block (CameraBlockWalk), then the frame-rate section's
// calls on the camera opened anew, each speed's frame rate measured the way the section
// measures it.
#pragma once

#include <span>

#include "capture/camera_block_walk.h"

namespace capture {

class CameraCapture : public CameraBlockWalk {
  public:
    using CameraBlockWalk::CameraBlockWalk;

    // The frame-rate section's calls for this camera, on the camera opened anew.
    void MeasureFrames(std::span<std::uint8_t> buffer);

  private:
    // The section's calls in its order, up to where the section would end on this
    // camera (its first failure, a close of the window).
    void FrameSection();

    bool Timing() const { return settings_.frameBuffer != nullptr; }

    // One acquisition setting: its flag, its attributes as they read, and (while
    // timing frames) the section's value written, the old one to be written back.
    // False where the section would end.
    bool ReadSetting(const AcquisitionSetting& setting) {
        std::uint16_t available = 0;
        if (!Get(setting.id, AttrAvailable, available)) {
            return false;
        }
        sim::PlainParam& param = camera_.params[setting.id];
        param.available = available;
        if (available == 0) {
            return true;
        }
        auto peek = [&](TavixAttribute attribute) {
            return setting.Wide() ? Peek<std::int32_t>(setting.id, attribute)
                                  : Peek<std::uint16_t>(setting.id, attribute);
        };
        param.current = peek(AttrCurrent);
        param.min = peek(AttrMin);
        param.max = peek(AttrMax);
        param.defaultValue = peek(AttrDefault);
        param.increment = peek(AttrIncrement);
        param.count = Peek<std::uint32_t>(setting.id, AttrCount);
        if (!Timing()) {
            return true;
        }
        if (!param.current) {
            Note(std::string(setting.name) +
                 " left as it is: its value cannot be read to be written back");
            return true;
        }
        const bool written =
            setting.Wide() ? Set(setting.id, std::int32_t{0}) : Set(setting.id, std::uint16_t{0});
        if (!written) {
            return false;
        }
        putBack_->SettingWritten(setting, *param.current);
        return true;
    }

    // Resets post-processing as the section does, when every value it changes was read
    // in the camera block and can be written back; false where the section would end.
    bool ResetPostProcessing();

    // One port of the section: its item, its selection and every speed; false where the
    // section would end.
    bool TimePort(std::uint32_t port);

    // The port's speeds, each selected, described and (while timing frames) timed; false
    // where the section would end.
    bool TimeSpeeds(std::uint32_t port, const std::string& portName, std::uint32_t speedCount);

    // The selected speed's frame size and, while timing frames, its frame rate. False
    // where the section would end.
    bool TimeSpeed(std::uint32_t port, const std::string& portName, std::int16_t speedIndex,
                   sim::Speed& speed);

    // Aborts the acquisition; a failure is recorded (the report ignores it, and the
    // replay must fail there too) and the abort tried again. False when it never
    // worked.
    bool Abort(kx::RunningAcquisition& acquisition);

    std::span<std::uint8_t> buffer_;
};

}  // namespace capture
