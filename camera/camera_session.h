// Listing, opening and closing cameras.
#pragma once

#include <string>
#include <vector>

#include "loader/tavix_contract.h"

// The names of the connected cameras in the library's index order. Throws TavixError.
std::vector<std::string> GetCameraNames();

// Opens a camera by name; throws TavixError ("Failure opening camera").
CameraHandle OpenCamera(const std::string& name);
// Closes a camera; its result is ignored and it never throws.
void CloseCamera(CameraHandle handle) noexcept;

namespace kx {

// An open camera, closed exactly once: by Close, or when the object goes, whichever
// way its scope is left.
class OpenedCamera {
  public:
    // Opens the camera of that name; throws TavixError ("Failure opening camera").
    explicit OpenedCamera(const std::string& name) : handle_(OpenCamera(name)) {}
    // Takes over a camera that tv_cam_open has just opened.
    struct Adopt {};
    OpenedCamera(CameraHandle handle, Adopt /*tag*/) : handle_(handle) {}
    ~OpenedCamera() {
        if (open_) {
            CloseCamera(handle_);
        }
    }
    OpenedCamera(const OpenedCamera&) = delete;
    OpenedCamera& operator=(const OpenedCamera&) = delete;

    CameraHandle Handle() const { return handle_; }
    // Closes the camera now and returns the library's result; the handle is not used
    // again, whatever that result.
    TavixResult Close();

  private:
    CameraHandle handle_;
    bool open_ = true;
};

}  // namespace kx
