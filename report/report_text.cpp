#include "report/report_text.h"

#include <algorithm>
#include <iostream>

namespace kx {

std::string TextUpToNul(const char* buffer, std::size_t size) {
    return std::string(buffer, std::find(buffer, buffer + size, '\0'));
}

void PrintLine(const std::string& text) {
    std::cout << text << std::endl;
}

}  // namespace kx
