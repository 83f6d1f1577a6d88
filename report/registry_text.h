// Registry values read as 8-bit text.
#pragma once

#include <windows.h>

#include <string>

// Reads a value into a zero-filled buffer of bufferSize bytes and, on success, sets
// text to it: the bytes up to the first zero byte, or all the bytes returned when the
// value fills the buffer without one. The value's type is not examined. Returns the
// registry's result.
LSTATUS QueryRegistryText(HKEY key, const char* name, DWORD bufferSize, std::string& text);
