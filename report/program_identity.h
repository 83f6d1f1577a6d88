// What the program says about itself: its bitness and its version, fixed in the
// program (the version equals that of its version resource).
#pragma once

namespace kx {

// A 64-bit program, which says so without asking the system.
inline constexpr int kProgramBitness = 64;

inline constexpr int kProgramVersionMajor = 1;
inline constexpr int kProgramVersionMinor = 5;
inline constexpr int kProgramVersionPatch = 7;

}  // namespace kx
