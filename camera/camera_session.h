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

// An open camera, closed when the object goes, whichever way its scope is left.
class OpenedCamera {
  public:
    explicit OpenedCamera(const std::string& name) : handle_(OpenCamera(name)) {}
    ~OpenedCamera() { CloseCamera(handle_); }
    OpenedCamera(const OpenedCamera&) = delete;
    OpenedCamera& operator=(const OpenedCamera&) = delete;

    CameraHandle Handle() const { return handle_; }

  private:
    CameraHandle handle_;
};

}  // namespace kx
