// The lines of the report that other programs read: the comparison and the replay find
// the camera part, the frame-rate buffer and each camera's block by them. The sections
// write them from here and the readers match them from here, so that a change of
// wording reaches both. No Windows header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx::report_lines {

// The camera part's first line starts so: "TAVIX API version: 3.2.1".
inline constexpr std::string_view kApiVersion = "TAVIX API version";
// The whole camera part when the library's version cannot be read.
inline constexpr std::string_view kApiVersionUnknown =
    "TAVIX API version UNKNOWN, library unloaded";
// The camera part's last line.
inline constexpr std::string_view kLibraryUnloaded = "TAVIX library unloaded";
// "Preparing frame rate tests with 1792 MiB circular buffer...".
inline constexpr std::string_view kFrameBufferHead = "Preparing frame rate tests with ";
inline constexpr std::string_view kFrameBufferTail = " MiB circular buffer...";
// "Camera 0 ('TVX-Prime-2048')": the head of each camera's block, of its frame rates,
// and of a capture's lines about it.
inline constexpr std::string_view kCameraHead = "Camera ";

inline std::string ApiVersionLine(const std::string& version) {
    return std::string(kApiVersion) + ": " + version;
}
inline std::string FrameBufferLine(std::uint64_t mebibytes) {
    return std::string(kFrameBufferHead) + std::to_string(mebibytes) +
           std::string(kFrameBufferTail);
}
inline std::string CameraLabel(std::size_t index, const std::string& name) {
    return std::string(kCameraHead) + std::to_string(index) + " ('" + name + "')";
}

}  // namespace kx::report_lines
