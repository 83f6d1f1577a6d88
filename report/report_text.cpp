#include "report/report_text.h"

#include <iostream>

namespace kx {

void PrintLine(const std::string& text) {
    std::cout << text << std::endl;
}

void PrintText(const std::string& text) {
    std::cout << text << std::flush;
}

}  // namespace kx
