/*
 * Checks UTF-8 one sequence at a time: IsUtf8 steps through the text by the lengths Utf8Sequence
 * returns.
 */
#include "report/utf8.h"

namespace kx {

int Utf8Sequence(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    // Bounds for the second byte only: E0 and F0 raise low against overlong forms, ED and F4 lower
    // high against surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (i + static_cast<std::size_t>(k) >= text.size()) {
            return 0;
        }
        const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if (k == 1 ? c < low || c > high : (c & 0xC0u) != 0x80u) {
            // The offending byte is not counted: E2 82 41 gives -2.
            return -k;
        }
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const int length = Utf8Sequence(text, i);
        // Zero, a cut-off sequence, fails too; adding it would never advance i.
        if (length <= 0) {
            return false;
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace kx
