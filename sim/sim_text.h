// Texts and numbers of the simulated TAVIX library: how they are written into the
// caller's buffers and how the call log writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim_param_table.h"

namespace sim {

// Writes a text into a caller buffer of size bytes: with its terminating zero when it
// fits, as exactly size bytes without one when it is exactly that long, cut to
// size - 1 bytes and a zero when it is longer; nothing when size is 0 (out may then be
// null). Returns what was written.
std::string WriteText(char* out, std::size_t size, const std::string& text);
// Writes a number in the width of its kind (texts: 32-bit).
void WriteNumber(void* out, ValueKind kind, std::int64_t value);
// Reads a number in the width of its kind (texts: signed 32-bit).
std::int64_t ReadNumber(const void* in, ValueKind kind);

// A text in double quotes with backslash, double quote and control bytes escaped
// (\\, \", \n, \r, \t, \xHH).
std::string Quoted(const std::string& text);
// 0x followed by eight upper-case hexadecimal digits.
std::string Hex32(std::uint32_t value);

}  // namespace sim
