// What the program says about itself: its bitness and its version, fixed in the
// program (the version is that of its version resource).
#pragma once

#include "report/program_version.h"

namespace kx {

// A 64-bit program, which says so without asking the system.
inline constexpr int kProgramBitness = 64;

inline constexpr int kProgramVersionMajor = QV_VERSION_MAJOR;
inline constexpr int kProgramVersionMinor = QV_VERSION_MINOR;
inline constexpr int kProgramVersionPatch = QV_VERSION_PATCH;

}  // namespace kx
