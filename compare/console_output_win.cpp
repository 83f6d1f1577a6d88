#include <windows.h>

#include <io.h>

#include <string>

#include "compare/report_compare.h"
#include "report/code_page_text.h"
#include "report/utf8.h"

namespace compare {

CodePageDecoder SystemCodePages() {
    return [](std::string_view bytes, unsigned codePage) -> std::optional<std::string> {
        if (!IsValidCodePage(codePage)) {
            return std::nullopt;
        }
        // As the window showed the text: a lead byte cut from its character is one U+FFFD
        // and the byte after it is itself, on Windows and Wine alike.
        return kx::Utf8FromWide(kx::CodePageText(codePage).Convert(bytes, true));
    };
}

bool WriteText(std::FILE* stream, const std::string& utf8) {
    std::fflush(stream);
    // A console: its characters, whatever its code page. Not a console (a file, a pipe,
    // and Wine's consoles without a window too when redirected): the UTF-8 bytes.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the C library gives the handle as a number
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) && !utf8.empty()) {
        const int size =
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring text(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                            size);
        DWORD written = 0;
        return WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                             nullptr) != 0;
    }
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() &&
           std::fflush(stream) == 0;
}

}  // namespace compare
