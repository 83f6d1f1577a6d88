// What the program relies on from the TAVIX camera-control library: result and
// attribute conventions, the packed API version, the acquisition region record and
// the 39 entry points in table order with their argument shapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// Every entry returns a 16-bit status; exactly 1 is success.
using TavixResult = std::uint16_t;
inline constexpr TavixResult kTavixSuccess = 1;

// Signed 16-bit handle of an open camera.
using CameraHandle = std::int16_t;

enum TavixAttribute : std::int16_t {
    AttrCurrent = 0,
    AttrCount = 1,
    AttrMin = 3,
    AttrMax = 4,
    AttrDefault = 5,
    AttrIncrement = 6,
    AttrAvailable = 8,
    AttrLive = 9,
};

// The end-of-frame event of tv_cam_register_callback_ex3.
inline constexpr std::int32_t kTavixEventEndOfFrame = 1;

// Packed version: major in bits 15-8, minor in bits 7-4, build in bits 3-0.
struct TavixVersion {
    unsigned major;
    unsigned minor;
    unsigned build;
};
constexpr TavixVersion UnpackTavixVersion(std::uint16_t packed) {
    return {static_cast<unsigned>(packed >> 8), static_cast<unsigned>((packed >> 4) & 0xF),
            static_cast<unsigned>(packed & 0xF)};
}
// "major.minor.build" in decimal: 0x0312 gives "3.1.2".
inline std::string TavixVersionText(std::uint16_t packed) {
    const TavixVersion version = UnpackTavixVersion(packed);
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.build);
}

// Acquisition region passed by address to tv_exp_setup_cont.
struct SensorRegion {
    std::uint16_t x0;
    std::uint16_t x1;
    std::uint16_t xBin;
    std::uint16_t y0;
    std::uint16_t y1;
    std::uint16_t yBin;
};
static_assert(sizeof(SensorRegion) == 12, "six unsigned 16-bit fields, no padding");

// Called by the library on its own thread; frameInfo is the library's and is not read.
using TavixFrameCallback = void (*)(const void* frameInfo, void* context);

// Sizes of the buffers the caller passes where the entry takes no length.
inline constexpr unsigned kTavixCameraNameSize = 32;
inline constexpr unsigned kTavixErrorMessageSize = 255;

// The 39 entry points in table order: X(name, parameter list). All return TavixResult,
// except tv_error_code (TavixErrorCode, see TAVIX_ENTRY_RESULT).
// Entries the program never calls take no declared arguments.
// clang-format off
#define TAVIX_ENTRY_POINTS(X)                                                                  \
    X(tv_tavix_get_ver, (std::uint16_t * version))                                             \
    X(tv_tavix_init, ())                                                                       \
    X(tv_tavix_uninit, ())                                                                     \
    X(tv_cam_close, (CameraHandle handle))                                                     \
    X(tv_cam_get_name, (std::int16_t index, char* name))                                       \
    X(tv_cam_get_total, (std::int16_t * count))                                                \
    X(tv_cam_open, (const char* name, CameraHandle* handle, std::int16_t openMode))            \
    X(tv_cam_register_callback_ex3,                                                            \
      (CameraHandle handle, std::int32_t event, TavixFrameCallback callback, void* context))   \
    X(tv_cam_deregister_callback, ())                                                          \
    X(tv_error_code, ())                                                                       \
    X(tv_error_message, (std::int16_t code, char* message))                                    \
    X(tv_get_param, (CameraHandle handle, std::uint32_t id, std::int16_t attribute, void* value)) \
    X(tv_set_param, (CameraHandle handle, std::uint32_t id, void* value))                      \
    X(tv_get_enum_param, (CameraHandle handle, std::uint32_t id, std::uint32_t index,          \
                          std::int32_t* value, char* text, std::uint32_t length))              \
    X(tv_enum_str_length,                                                                      \
      (CameraHandle handle, std::uint32_t id, std::uint32_t index, std::uint32_t* length))     \
    X(tv_pp_reset, (CameraHandle handle))                                                      \
    X(tv_create_zenta_stream_struct, ())                                                       \
    X(tv_release_zenta_stream_struct, ())                                                      \
    X(tv_create_frame_info_struct, ())                                                         \
    X(tv_release_frame_info_struct, ())                                                        \
    X(tv_exp_setup_seq, ())                                                                    \
    X(tv_exp_start_seq, ())                                                                    \
    X(tv_exp_setup_cont, (CameraHandle handle, std::uint16_t regionCount,                      \
                          const SensorRegion* region, std::int32_t exposureMode,               \
                          std::uint32_t exposureTime, std::uint32_t* frameSize,                \
                          std::int16_t bufferMode))                                            \
    X(tv_exp_start_cont, (CameraHandle handle, void* buffer, std::uint32_t size))              \
    X(tv_exp_check_status, ())                                                                 \
    X(tv_exp_check_cont_status, ())                                                            \
    X(tv_exp_check_cont_status_ex, ())                                                         \
    X(tv_exp_get_latest_frame, ())                                                             \
    X(tv_exp_get_latest_frame_ex, ())                                                          \
    X(tv_exp_stop_cont, ())                                                                    \
    X(tv_exp_abort, (CameraHandle handle, std::int16_t mode))                                  \
    X(tv_exp_finish_seq, ())                                                                   \
    X(tv_md_frame_decode, ())                                                                  \
    X(tv_md_frame_recompose, ())                                                               \
    X(tv_md_create_frame_struct_cont, ())                                                      \
    X(tv_md_create_frame_struct, ())                                                           \
    X(tv_md_release_frame_struct, ())                                                          \
    X(tv_md_read_extended, ())                                                                 \
    X(tv_exp_trigger, ())
// clang-format on

// The result type of an entry: the 16-bit status, except for tv_error_code, whose
// result is the signed 16-bit code of the last failure.
using TavixErrorCode = std::int16_t;
#define TAVIX_ENTRY_RESULT(name) \
    std::conditional_t<std::string_view(#name) == "tv_error_code", TavixErrorCode, TavixResult>

// Function pointer types, one per entry: tv_cam_open_fn and so on.
// NOLINTNEXTLINE(bugprone-macro-parentheses): params is the parenthesised parameter list
#define TAVIX_DECLARE_FN_TYPE(name, params) using name##_fn = TAVIX_ENTRY_RESULT(name)(*) params;
TAVIX_ENTRY_POINTS(TAVIX_DECLARE_FN_TYPE)
#undef TAVIX_DECLARE_FN_TYPE

inline constexpr unsigned kTavixEntryPointCount = 39;
