// Writing the comparison's UTF-8 text to a standard stream. A Windows console shows
// text in its own code page, which is rarely UTF-8, so there the text is written as
// characters; everywhere else (files, pipes, other systems) as its bytes.
#pragma once

#include <cstdio>
#include <string>

namespace compare {

// Writes all of text and flushes; false when the stream is closed or fails (errno).
bool WriteText(std::FILE* stream, const std::string& utf8);

}  // namespace compare
