/*
 * Cuts text out of fixed buffers, formats numbers and prints lines.
 */
#include "report/report_text.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace kx {

std::string TextUpToNul(const char* buffer, std::size_t size) {
    // Without a zero byte, find returns the end, so all size bytes are kept.
    return std::string(buffer, std::find(buffer, buffer + size, '\0'));
}

std::string DefaultFormat(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

void PrintLine(const std::string& text) {
    std::cout << text << std::endl;
}

}  // namespace kx
