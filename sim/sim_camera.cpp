/*
 * Answers what is selected on one open camera and what frames an acquisition on it would deliver.
 * SelectedIndicesIn turns stored selections into indices, dropping a level that does not exist,
 * and Selected builds its pointers from those indices, so both give the same answer. The pointers
 * lead into camera.live and hold only while its lists are not replaced or resized. SetUpFrames
 * combines the selected speed with the sensor size found among the plain parameters.
 */
#include "sim_camera.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "camera/camera_params.h"

namespace sim {

CameraModel::CameraModel(const Camera& camera) : live(camera) {
    // SelectPort reads the port's entry, so a camera without ports keeps the zeros of the field
    // initialisers.
    if (!live.ports.empty()) {
        SelectPort(*this, 0);
    }
}

Selection Selected(CameraModel& camera) {
    Selection s;
    Camera& c = camera.live;
    const SelectedIndices indices = SelectedIndicesOf(camera);
    if (indices.port) {
        s.port = &c.ports[*indices.port];
        if (indices.speed) {
            s.speed = &s.port->speeds[*indices.speed];
            // The selected gain index need not be listed by the speed; gain then stays null while
            // speed is set.
            for (const Gain& g : s.speed->gains) {
                if (g.index == camera.gain) {
                    s.gain = &g;
                }
            }
        }
    }
    if (indices.ppFeature) {
        s.feature = &c.ppFeatures[*indices.ppFeature];
        if (indices.ppParameter) {
            s.parameter = &s.feature->parameters[*indices.ppParameter];
        }
    }
    return s;
}

SelectedIndices SelectedIndicesOf(const CameraModel& camera) {
    return SelectedIndicesIn(camera.live, Selections{camera.port, camera.speed, camera.gain,
                                                     camera.ppFeature, camera.ppParam});
}

SelectedIndices SelectedIndicesIn(const Camera& c, const Selections& selections) {
    SelectedIndices s;
    if (selections.port < c.ports.size()) {
        s.port = static_cast<std::uint32_t>(selections.port);
        const Port& port = c.ports[selections.port];
        if (selections.speed >= 0 &&
            static_cast<std::size_t>(selections.speed) < port.speeds.size()) {
            s.speed = selections.speed;
            // A gain given explicitly is passed on without a range check; only a missing one
            // becomes the speed's default.
            s.gain = selections.gain.value_or(
                DefaultGain(port.speeds[static_cast<std::size_t>(selections.speed)]));
        }
    }
    if (c.ppAvailable != 0 && selections.ppFeature >= 0 &&
        static_cast<std::size_t>(selections.ppFeature) < c.ppFeatures.size()) {
        s.ppFeature = selections.ppFeature;
        const PpFeature& feature = c.ppFeatures[static_cast<std::size_t>(selections.ppFeature)];
        if (selections.ppParameter >= 0 &&
            static_cast<std::size_t>(selections.ppParameter) < feature.parameters.size()) {
            s.ppParameter = selections.ppParameter;
        }
    }
    return s;
}

std::int16_t DefaultGain(const Speed& speed) {
    return speed.gainDefault.value_or(speed.gainMin);
}

// The port must be an index into live.ports, as it is not checked here. Speed and gain are reset
// together because they belong to the port left behind.
void SelectPort(CameraModel& camera, std::size_t port) {
    camera.port = port;
    camera.speed = 0;
    const Port& p = camera.live.ports[port];
    camera.gain = p.speeds.empty() ? std::int16_t{0} : DefaultGain(p.speeds[0]);
}

std::optional<Refusal> SetUpFrames(CameraModel& camera, std::uint16_t regionCount,
                                   const SensorRegion& region, FrameSetUp& setUp) {
    if (regionCount != 1) {
        return Refusal{kErrBadRegion, "only one region is supported"};
    }
    std::int64_t width = 65536, height = 65536;
    for (const auto& [id, target] :
         {std::pair{ParamSensorWidth, &width}, std::pair{ParamSensorHeight, &height}}) {
        const auto found = camera.live.params.find(id);
        if (found != camera.live.params.end() && found->second.available != 0 &&
            found->second.current) {
            *target = *found->second.current;
        }
    }
    if (region.x0 > region.x1 || region.x1 >= width || region.y0 > region.y1 ||
        region.y1 >= height || region.xBin == 0 || region.yBin == 0) {
        return Refusal{kErrBadRegion, "region outside the sensor of " + std::to_string(width) +
                                          " x " + std::to_string(height) + " pixels"};
    }
    // The set-up is filled only after the region has passed, so a refusal leaves the caller's
    // structure as it was.
    const Selection s = Selected(camera);
    setUp = FrameSetUp();
    if (s.speed) {
        setUp.schedule.fps = s.speed->fps;
        setUp.schedule.maxFrames = s.speed->maxFrames;
        setUp.schedule.firstFrameDelayMs = s.speed->firstFrameDelayMs;
    }
    if (s.speed && s.speed->frameSize) {
        setUp.frameSize = *s.speed->frameSize;
    } else {
        // Two bytes a pixel; a region too large for the 32-bit size gets the largest one.
        const std::uint64_t pixels =
            static_cast<std::uint64_t>((region.x1 - region.x0 + 1) / region.xBin) *
            ((region.y1 - region.y0 + 1) / region.yBin);
        // Columns 0 to 99 with binning 2 and rows 0 to 49 with binning 1 give 50 x 50 pixels, so
        // 5000 bytes; an incomplete bin at the edge is dropped by the integer division.
        setUp.frameSize = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(pixels * 2, std::numeric_limits<std::uint32_t>::max()));
    }
    return std::nullopt;
}

}  // namespace sim
