#include "sim_camera.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "camera/camera_params.h"

namespace sim {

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
    const Selected s = SelectedOf(camera);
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
        setUp.frameSize = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(pixels * 2, std::numeric_limits<std::uint32_t>::max()));
    }
    return std::nullopt;
}

}  // namespace sim
