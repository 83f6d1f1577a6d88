// What identifies a camera and its driver: the driver info, the systems info and the
// six one-line identity texts.
#pragma once

#include <array>
#include <chrono>

#include "loader/tavix_params.h"
#include "loader/tavix_contract.h"

// The camera needs time around its systems info read: the program pauses this long
// before and after it.
inline constexpr std::chrono::milliseconds kSystemsInfoPause{1000};

// "Device Driver info:" and the driver info text, indented. Throws TavixError, or a
// runtime error for a negative length.
void ReportDriverInfo(CameraHandle handle);

// "Systems info:" and the systems info text, indented, read between two pauses; or
// "Systems info: N/A" without pausing. Throws TavixError (after the second pause when
// the read itself failed).
void ReportSystemsInfo(CameraHandle handle, std::chrono::milliseconds pause = kSystemsInfoPause);

// A one-line identity text: how it is read and printed.
struct IdentityField {
    ParamId param;
    unsigned bufferSize;
    const char* label;        // printed before the text: "Vendor name"
    const char* messageName;  // in the failure messages: "camera vendor name"
};

// The six identity texts in the order of the report.
inline constexpr std::array<IdentityField, 6> kIdentityFields = {{
    {ParamVendorName, kNameBufferSize, "Vendor name", "camera vendor name"},
    {ParamSystemName, kNameBufferSize, "System name", "camera system name"},
    {ParamProductName, kNameBufferSize, "Product name", "camera product name"},
    {ParamPartNumber, kNameBufferSize, "Part number", "camera part number"},
    {ParamSerialNumber, kNameBufferSize, "Serial number", "camera serial number"},
    {ParamChipName, kChipNameBufferSize, "Chip name", "camera chip name"},
}};

// "<label>: '<text>'", or "<label>: N/A" when the camera does not have it. Throws
// TavixError.
void ReportIdentityText(CameraHandle handle, const IdentityField& field);
