// UTF-8 as RFC 3629 has it (no overlong forms, no surrogates, nothing above U+10FFFF):
// the one check of the scenario writer and the report comparison. No Windows header.
#pragma once

#include <cstddef>
#include <string_view>

namespace kx {

// The length of the well-formed UTF-8 sequence at text[i], else of its maximal ill-formed
// part as a negative number (the bytes one U+FFFD stands for), else 0 when the sequence
// is well-formed so far but cut off by the end of the text.
int Utf8Sequence(std::string_view text, std::size_t i);

// Whether the whole text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace kx
