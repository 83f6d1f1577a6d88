// 8-bit text of a Windows code page as the program's window shows it, for the window
// and for the tools that read the reports it showed.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// A code page and what its text needs to be cut at a character's edge: its lead bytes
// (none in a single-byte code page), or whether it is UTF-8.
class CodePageText {
  public:
    // CP_ACP, CP_THREAD_ACP or a number; CodePage() gives the number.
    explicit CodePageText(UINT codePage);
    UINT CodePage() const { return codePage_; }

    // The text of bytes in UTF-16, with one call of the system for each run of whole
    // characters, never one per byte. A lead byte that no trail byte follows (a text cut
    // inside its last character) is one U+FFFD and the byte after it is itself. whole:
    // the bytes end where the text does; otherwise a character cut by their end (a lead
    // byte, the start of a UTF-8 sequence) is left, and *used says how many bytes made
    // the text.
    std::wstring Convert(std::string_view bytes, bool whole, std::size_t* used = nullptr) const;

  private:
    UINT codePage_;
    bool utf8_ = false;
    std::array<bool, 256> lead_{};
};

}  // namespace kx
