// The parameters of an open camera of the simulated TAVIX library: what each attribute
// reads, what a write changes, the enumeration items and the post-processing reset.
// No Windows header: it builds natively too, for the tests under the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim_camera.h"
#include "sim_errors.h"
#include "sim_param_table.h"

namespace sim {

// A value read from a parameter, in the width it is written.
struct Value {
    ValueKind kind = ValueKind::U16;
    std::int64_t number = 0;
    std::string text;
    std::size_t textSize = 0;  // the caller's buffer size for a text
};

// The refusal of an id the parameter table does not hold.
Refusal UnknownParam(std::uint32_t id);

// Reads one attribute of a parameter into value; a refusal when the camera does not
// give it.
std::optional<Refusal> ReadParam(CameraModel& camera, std::uint32_t id, std::int16_t attribute,
                                 Value& value);
// Writes a parameter: a setting or a selection; a refusal when it is not written.
std::optional<Refusal> WriteParam(CameraModel& camera, const ParamInfo& info, std::int64_t value);

// The item of an enumeration parameter at an index; a refusal when there is none.
std::optional<Refusal> EnumItem(const CameraModel& camera, std::uint32_t id, std::uint32_t index,
                                const Port*& item);
// The name length tv_enum_str_length reports for an item.
std::uint32_t EnumNameLength(const Port& item);

// Sets every post-processing parameter to its default.
void ResetPostProcessing(CameraModel& camera);

}  // namespace sim
