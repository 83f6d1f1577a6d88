// The camera block of one camera captured: opened, walked the way the report walks it
// (identity, the port, speed and gain table, post-processing), put back and closed.
#pragma once

#include "capture/camera_calls.h"

namespace capture {

class CameraBlockWalk : public CameraCalls {
  public:
    using CameraCalls::CameraCalls;

    // The camera block: opened, walked the way the report walks it, put back, closed.
    void ReadBlock();

  protected:
    void ReadCameraBlock();

    void ReadDriverInfo();

    void ReadSystemsInfo();

    // An identity text: its flag as read, and the text when the flag is set.
    void ReadText(ParamId id, unsigned bufferSize);

    void ReadPorts();

    void ReadSpeeds(std::uint32_t portIndex, sim::Port& port);

    // The selected speed: its name or pixel time, its gain range and every gain.
    void ReadSpeed(const std::string& speedLabel, sim::Speed& speed);

    void ReadGain(sim::Gain& gain);

    // The region-of-interest flag and maximum of the selected port, as the report
    // reads them: the maximum only when the flag reads.
    void ReadRoi(sim::Port& port);

    void ReadPostProcessing();

    // One feature; true when every parameter's current value was read.
    bool ReadFeature(sim::PpFeature& feature);

    bool ReadParameter(sim::PpParameter& parameter);

    // The port whose item the block could not read, where it ended (recorded with its
    // name length alone, for the replay to fail there too).
    std::optional<std::uint32_t> unreadPort_;
};

}  // namespace capture
