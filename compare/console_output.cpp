/*
 * Writes the bytes unconverted; flushing makes a failed write show in the result.
 */
#include "compare/report_compare.h"

namespace compare {

bool WriteText(std::FILE* stream, const std::string& utf8) {
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() &&
           std::fflush(stream) == 0;
}

}  // namespace compare
