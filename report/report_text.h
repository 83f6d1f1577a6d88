// How sections write report text: whole lines on the standard output stream, each
// ended by one line feed and a flush.
#pragma once

#include <cstddef>
#include <string>

namespace kx {

inline const std::string kReportSeparator(60, '*');  // between report blocks; driver only
inline const std::string kDashLine(30, '-');         // under a camera heading
inline const std::string kEqualsLine(30, '=');       // between cameras, under preparation lines

// The text in a fixed-size buffer filled by the system or a library: the bytes up to
// the first zero byte, and never past the buffer when it holds none.
std::string TextUpToNul(const char* buffer, std::size_t size);

// A number as a standard output stream with its default settings writes it: six
// significant digits, general notation, trailing zeros dropped (33.3333, 100, 1.5e+06).
std::string DefaultFormat(double value);

// Writes one whole line: the text, a line feed and a flush. Sections build a line
// first and write it whole.
void PrintLine(const std::string& text);

}  // namespace kx
