#include "report/code_page_text.h"

#include "report/utf8.h"

namespace kx {

namespace {

// The text of bytes that hold no cut character, in one call of the system.
std::wstring ConvertWhole(UINT codePage, std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
    return wide;
}

}  // namespace

CodePageText::CodePageText(UINT codePage) : codePage_(codePage) {
    CPINFOEXW info{};
    if (::GetCPInfoExW(codePage, 0, &info)) {
        codePage_ = info.CodePage;  // the number, not CP_THREAD_ACP
        for (size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
            for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1] && b < 256; ++b) {
                lead_[b] = true;
            }
        }
    }
    utf8_ = codePage_ == CP_UTF8;
}

std::wstring CodePageText::Convert(std::string_view bytes, bool whole, std::size_t* used) const {
    std::wstring text;
    size_t runStart = 0;
    size_t end = bytes.size();
    if (utf8_ && !whole) {
        // A sequence cut by the end waits for its other bytes.
        for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
            const size_t at = bytes.size() - back;
            if ((static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80) {
                if (Utf8Sequence(bytes, at) == 0) {
                    end = at;
                }
                break;
            }
        }
    }
    for (size_t i = 0; !utf8_ && i < end;) {
        if (!lead_[static_cast<unsigned char>(bytes[i])]) {
            ++i;
            continue;
        }
        if (i + 1 == end && !whole) {
            end = i;  // the trail byte comes with the next bytes
            break;
        }
        // No double-byte ANSI code page of Windows (932, 936, 949, 950) has a trail
        // byte below 0x40, so a lead byte before a line end, a quote or a digit, or at
        // the very end, stands alone: a text cut inside its last character. Windows and
        // Wine both refuse such a pair under MB_ERR_INVALID_CHARS; without the flag Wine
        // turns the pair into one default character (932: "82 27" gives U+30FB, the
        // quote lost), and Windows documents nothing for it. So the pair is never handed
        // to the system: the lone byte is shown as U+FFFD and the next byte as itself.
        if (i + 1 == end || static_cast<unsigned char>(bytes[i + 1]) < 0x40) {
            text += ConvertWhole(codePage_, bytes.substr(runStart, i - runStart));
            text += L'\uFFFD';
            runStart = ++i;
            continue;
        }
        i += 2;
    }
    text += ConvertWhole(codePage_, bytes.substr(runStart, end - runStart));
    if (used != nullptr) {
        *used = end;
    }
    return text;
}

}  // namespace kx
