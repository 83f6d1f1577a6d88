// Reading and writing camera parameters through the process-wide TAVIX binding. Every
// failed call throws TavixError with the caller's message; every call site compares the
// library's 16-bit result with exactly 1.
//
// Widths: flags (AttrAvailable, AttrLive) are ParamFlag, counts (AttrCount) ParamCount,
// every other value ParamValue<id>, the type the parameter table of camera_params.h
// gives. The caller passes a variable of that type.
#pragma once

#include <cstdint>
#include <string>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"
#include "loader/tavix_error.h"
#include "loader/tavix_loader.h"

// Whether the parameter's AttrAvailable flag is non-zero.
bool ReadParamAvailable(CameraHandle handle, ParamId id, const std::string& failureMessage);

// Reads one attribute into value, in the width of value's type; false when the call
// fails (for the few reads whose failure is no error). value keeps what the library
// left in it.
template <class T>
bool TryReadParamValue(CameraHandle handle, ParamId id, TavixAttribute attribute, T& value) {
    return GetTavixLoader()->api->tv_get_param(handle, id, attribute, &value) == kTavixSuccess;
}

// Reads one attribute into value, in the width of value's type.
template <class T>
void ReadParamValue(CameraHandle handle, ParamId id, TavixAttribute attribute, T& value,
                    const std::string& failureMessage) {
    if (!TryReadParamValue(handle, id, attribute, value)) {
        throw TavixError(failureMessage);
    }
}

// Reads a text parameter into a zero-filled buffer of bufferSize bytes; the text is the
// bytes up to the first zero byte, never more than the buffer holds.
std::string ReadParamText(CameraHandle handle, ParamId id, unsigned bufferSize,
                          const std::string& failureMessage);

// One item of an enumeration parameter.
struct EnumItem {
    std::int32_t value = 0;
    std::string name;
};

// Reads item index of an enumeration: its name length, then its value and name into a
// zero-filled buffer of exactly that length. label names the item in the messages
// ("Failure reading " + label + " name length" / " value and name").
EnumItem ReadEnumItem(CameraHandle handle, ParamId id, std::uint32_t index,
                      const std::string& label);

// Writes value, in the width of its type; "Failure selecting " + label when it fails.
template <class T>
void SelectParamValue(CameraHandle handle, ParamId id, T value, const std::string& label) {
    if (GetTavixLoader()->api->tv_set_param(handle, id, &value) != kTavixSuccess) {
        throw TavixError("Failure selecting " + label);
    }
}
