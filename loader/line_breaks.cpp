/*
 * Joins the lines with nothing between them: "a\r\nb" becomes "ab".
 */
#include "loader/line_breaks.h"

namespace kx {

std::string RemoveLineBreaks(std::string text) {
    std::erase(text, '\r');
    std::erase(text, '\n');
    return text;
}

}  // namespace kx
