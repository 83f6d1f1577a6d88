/*
 * Moves texts and numbers between C++ values and raw caller memory, and spells them out for
 * printing. WriteNumber and ReadNumber are a pair: the ValueKind alone sets the width, so both
 * calls need the same kind, and the memory must hold 2 or 4 bytes. They copy with memcpy, so it
 * need not be aligned. No state is kept.
 */
#include "sim_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

std::string WriteText(char* out, std::size_t size, const std::string& text) {
    if (size == 0) {
        return {};
    }
    // Must come before the cut below, which would lose the last byte: with size 4, "abcd" fills
    // the buffer without a zero, while "abcde" becomes "abc" and a zero.
    if (text.size() == size) {
        std::memcpy(out, text.data(), size);
        return text;
    }
    const std::size_t count = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
    return text.substr(0, count);
}

void WriteNumber(void* out, ValueKind kind, std::int64_t value) {
    switch (kind) {
        case ValueKind::U16:
        case ValueKind::I16: {
            // Keeps the low 16 bits, whatever the sign: -1 is stored as 0xFFFF, which ReadNumber
            // returns as -1 for I16 but 65535 for U16.
            const auto v = static_cast<std::uint16_t>(value);
            std::memcpy(out, &v, sizeof(v));
            break;
        }
        case ValueKind::U32:
        case ValueKind::I32:
        case ValueKind::Text: {
            const auto v = static_cast<std::uint32_t>(value);
            std::memcpy(out, &v, sizeof(v));
            break;
        }
    }
}

std::int64_t ReadNumber(const void* in, ValueKind kind) {
    switch (kind) {
        case ValueKind::U16: {
            std::uint16_t v = 0;
            std::memcpy(&v, in, sizeof(v));
            return v;
        }
        case ValueKind::I16: {
            std::int16_t v = 0;
            std::memcpy(&v, in, sizeof(v));
            return v;
        }
        case ValueKind::U32: {
            std::uint32_t v = 0;
            std::memcpy(&v, in, sizeof(v));
            return v;
        }
        case ValueKind::I32:
        case ValueKind::Text:
            break;
    }
    std::int32_t v = 0;
    std::memcpy(&v, in, sizeof(v));
    return v;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, because a plain char may be negative from 0x80 up and would then pass the <
        // 0x20 test; such bytes are copied unescaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof(hex), "\\x%02X", byte);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace sim
