// The parameters the simulated TAVIX library knows: their ids, names, widths and
// whether they are written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sim {

// How a parameter's value is read and written.
enum class ValueKind { Text, U16, I16, U32, I32 };

// What the parameter table says about an id: its name, how its value is held and,
// for texts, the buffer size the caller passes (0: the driver info, sized by its length).
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): a small table in reading order
struct ParamInfo {
    std::uint32_t id;
    const char* name;
    ValueKind kind;
    unsigned textSize;
    bool writable;
    bool plain;  // kept in Camera::params rather than derived from the selections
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

}  // namespace sim
