// UTF-8 as RFC 3629 has it (no overlong forms, no surrogates, nothing above U+10FFFF):
// the one check of the scenario writer and the report comparison. No Windows header.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kx {

// The length of the well-formed UTF-8 sequence at text[i], else of its maximal ill-formed
// part as a negative number (the bytes one U+FFFD stands for), else 0 when the sequence
// is well-formed so far but cut off by the end of the text.
int Utf8Sequence(std::string_view text, std::size_t i);

// Whether the whole text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// Appends a code point (below 0x110000, no surrogate) as UTF-8.
void AppendUtf8(std::string& out, unsigned code);

// UTF-16 of a UTF-8 text; an ill-formed sequence gives U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);
// UTF-8 of a UTF-16 text; an unpaired surrogate gives U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

#ifdef _WIN32
// The same with Windows' wide characters, which are UTF-16: a path or an argument of
// the wide calls.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
#endif

// A file's path given as UTF-8, as the file system takes it: on Windows its UTF-16 name,
// so that a file of any name opens (the narrow calls there take the ANSI code page,
// which lacks most characters); elsewhere its bytes.
std::filesystem::path PathFromUtf8(std::string_view path);

// std::fopen of a UTF-8 path, on Windows by its UTF-16 name.
std::FILE* OpenFile(std::string_view path, const char* mode);

}  // namespace kx
