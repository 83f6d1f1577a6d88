/*
 * Wraps the library's camera calls, turning failed listing and opening into TavixError. All of
 * them go through the loader's api table, which must be in place first.
 */
#include "camera/camera_session.h"

#include <cstdint>

#include "loader/tavix_error.h"
#include "loader/tavix_loader.h"
#include "report/report_text.h"

std::vector<std::string> GetCameraNames() {
    const TavixApi& api = *GetTavixLoader()->api;
    std::int16_t count = 0;
    if (api.tv_cam_get_total(&count) != kTavixSuccess) {
        throw TavixError("Failure getting camera count");
    }
    std::vector<std::string> names;
    for (std::int16_t index = 0; index < count; ++index) {
        char name[kTavixCameraNameSize] = {};
        if (api.tv_cam_get_name(index, name) != kTavixSuccess) {
            // One unreadable name gives up the whole list, including names already collected.
            throw TavixError("Failure getting camera[" + std::to_string(index) + "] name");
        }
        // The buffer size bounds the search for the terminating zero.
        names.push_back(kx::TextUpToNul(name, sizeof(name)));
    }
    return names;
}

CameraHandle OpenCamera(const std::string& name) {
    CameraHandle handle = -1;
    if (GetTavixLoader()->api->tv_cam_open(name.c_str(), &handle, 0) != kTavixSuccess) {
        throw TavixError("Failure opening camera");
    }
    return handle;
}

void CloseCamera(CameraHandle handle) noexcept {
    GetTavixLoader()->api->tv_cam_close(handle);
}

namespace kx {

TavixResult OpenedCamera::Close() {
    // Cleared before the call, so the destructor does not close the handle again even when the
    // library reports a failure.
    open_ = false;
    return GetTavixLoader()->api->tv_cam_close(handle_);
}

}  // namespace kx
