// Turning a multi-line text into one line of report text.
#pragma once

#include <string>

namespace kx {

// Removes every carriage return and every line feed wherever they stand; nothing else
// (blanks included) is trimmed.
std::string RemoveLineBreaks(std::string text);

}  // namespace kx
