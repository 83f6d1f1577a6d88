// The parameters of the simulated camera, one row each: the id's name, width and buffer
// size from the contract (camera/camera_params.h), where its value lives in the camera's
// model, what each attribute reads there and what a write does. The library answers
// calls from it, the scenario reader and writer take each value's form from it, the
// capture decodes calls with it. A new parameter is a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "camera/camera_params.h"
#include "sim_errors.h"
#include "sim_selection.h"

namespace sim {

// How a parameter's value is read and written: the contract's type.
using ValueKind = ParamType;

// Where a parameter's value lives in the camera's model: kept per camera in
// Camera::params (plain), or in the camera, port, speed, gain, feature or
// post-processing parameter the selection reaches.
enum class Place { Plain, Camera, Port, Speed, Gain, Feature, Parameter };

struct CameraModel;

// What a row's readers look at: the camera, the parameter's plain value (plain only)
// and the selection with what it reaches.
struct Located {
    const Camera& camera;
    const PlainParam* plain = nullptr;
    const Selection& held;
    Selected at;
};

// What one attribute reads.
struct Answer {
    enum Form { kNotAvailable, kNoAttribute, kNumber, kCount, kFlag, kText } form = kNotAvailable;
    std::int64_t number = 0;            // a number, a count or a flag
    const std::string* text = nullptr;  // kText
    std::optional<std::size_t> size;    // kText: none, the row's buffer size
};

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a small table in reading order
struct AttributeRead {
    std::int16_t attribute = 0;
    Answer (*read)(const Located&) = nullptr;
    bool evenWhereAbsent = false;  // read also where the parameter is not there
};

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a small table in reading order
struct ParamInfo {
    std::uint32_t id;
    const char* name;  // the spelling of its id constant
    ValueKind kind;
    unsigned textSize;  // the caller's buffer size (0: the driver info, sized by its length)
    Place place;
    // Whether the parameter is there; none: the item at its place is (for plain ones:
    // it is listed and available). Where it is not, AttrAvailable reads 0 and every
    // other attribute is refused as not available.
    bool (*there)(const Located&);
    // Every attribute it has; AttrAvailable, when not listed, reads whether it is there.
    std::span<const AttributeRead> reads;
    // Writes a value; null: read-only.
    std::optional<Refusal> (*write)(CameraModel&, const ParamInfo&, std::int64_t);

    bool Plain() const { return place == Place::Plain; }
};
// Null for an id or name the table does not hold.
const ParamInfo* FindParam(std::uint32_t id);
const ParamInfo* FindParam(const std::string& name);
// Every parameter the library knows, in the order of camera/camera_params.h.
std::span<const ParamInfo> KnownParams();

// An attribute's name in scenario files ("AttrCurrent" ... "AttrLive") and its code.
struct AttributeName {
    const char* name;
    std::int16_t code;
};
// Every attribute the library knows, in code order.
std::span<const AttributeName> KnownAttributes();

// A camera's driver info length where the scenario gives none: its text's length and
// the zero, available when the text is (what the reader puts in and the writer leaves
// out). The longest such text is kMaxDerivedDriverInfo - 1 bytes.
PlainParam DerivedDriverInfoLength(const PlainParam& driverInfo);
inline constexpr std::size_t kMaxDerivedDriverInfo = 32767;

}  // namespace sim
