#include "app/output_capture.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "report/utf8.h"

namespace {
constexpr unsigned kPipeSize = 4096;
constexpr unsigned kReadSize = 4096;
}  // namespace

namespace kx {

StdoutRedirection StdoutRedirection::Redirect() {
    StdoutRedirection redirection;
    bool created = false;
    ConsoleAttachment console = ConsoleAttachment::AttachToParentOrCreate(created);
    const HWND consoleWindow = ::GetConsoleWindow();
    if (consoleWindow == nullptr) {
        return redirection;
    }
    if (created) {
        ::ShowWindow(consoleWindow, SW_HIDE);  // an attached parent console stays as it is
    }
    FILE* consoleStream = nullptr;
    if (freopen_s(&consoleStream, "CONOUT$", "w", stdout) != 0 || consoleStream == nullptr) {
        return redirection;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    int ends[2] = {-1, -1};
    if (_pipe(ends, kPipeSize, _O_BINARY) != 0) {
        return redirection;
    }
    UniqueDescriptor readEnd(ends[0]);
    UniqueDescriptor writeEnd(ends[1]);
    if (_dup2(writeEnd.Get(), _fileno(stdout)) != 0) {
        return redirection;
    }
    redirection.console_ = std::move(console);
    redirection.writeEnd_ = std::move(writeEnd);
    redirection.readEnd_ = std::move(readEnd);
    return redirection;
}

}  // namespace kx

long PipeBytesWaiting(int descriptor) {
    // The run-time's _fstat64i32 reports the bytes waiting in a pipe on Windows but 0
    // under Wine; PeekNamedPipe on the descriptor's OS handle is what the run-time asks
    // itself, and it answers right on both.
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == -1) {
        return -1;
    }
    DWORD available = 0;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the run-time hands out OS handles as intptr_t
    if (!::PeekNamedPipe(reinterpret_cast<HANDLE>(handle), nullptr, 0, nullptr, &available,
                         nullptr)) {
        return -1;
    }
    return static_cast<long>(available);
}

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

// The bytes up to the first zero byte.
std::string_view UpToZero(std::string_view bytes) {
    return bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
}

}  // namespace

ReportTextDecoder::ReportTextDecoder(UINT codePage) : codePage_(codePage) {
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

std::wstring ReportTextDecoder::Convert(std::string_view bytes, bool last) {
    std::string input = std::move(held_);
    held_.clear();
    input.append(bytes);
    std::wstring text;
    size_t runStart = 0;
    size_t end = input.size();
    if (utf8_ && !last) {
        // A sequence cut by the end waits for its other bytes.
        for (size_t back = 1; back <= 3 && back <= input.size(); ++back) {
            const size_t at = input.size() - back;
            if ((static_cast<unsigned char>(input[at]) & 0xC0) != 0x80) {
                if (kx::Utf8Sequence(input, at) == 0) {
                    end = at;
                }
                break;
            }
        }
    }
    for (size_t i = 0; !utf8_ && i < end;) {
        if (!lead_[static_cast<unsigned char>(input[i])]) {
            ++i;
            continue;
        }
        if (i + 1 == end && !last) {
            end = i;  // the trail byte comes with the next read
            break;
        }
        // No double-byte ANSI code page of Windows (932, 936, 949, 950) has a trail
        // byte below 0x40, so a lead byte before a line end, a quote or a digit, or at
        // the very end, stands alone: a text cut inside its last character. Windows and
        // Wine both refuse such a pair under MB_ERR_INVALID_CHARS; without the flag Wine
        // turns the pair into one default character (932: "82 27" gives U+30FB, the
        // quote lost), and Windows documents nothing for it. So the pair is never handed
        // to the system: the lone byte is shown as U+FFFD and the next byte as itself.
        if (i + 1 == end || static_cast<unsigned char>(input[i + 1]) < 0x40) {
            text += ConvertWhole(codePage_, std::string_view(input).substr(runStart, i - runStart));
            text += L'\uFFFD';
            runStart = ++i;
            continue;
        }
        i += 2;
    }
    text += ConvertWhole(codePage_, std::string_view(input).substr(runStart, end - runStart));
    held_ = input.substr(end);
    // A line feed is one byte in every code page and never part of a double-byte
    // character, so it is made a line end here, after the conversion.
    std::wstring shown;
    shown.reserve(text.size() + text.size() / 16);
    for (const wchar_t c : text) {
        if (c == L'\n') {
            shown += L'\r';
        }
        shown += c;
    }
    return shown;
}

std::wstring ConvertReportChunk(const char* chunk) {
    ReportTextDecoder decoder;
    return decoder.Convert(UpToZero(chunk), true);
}

std::wstring DrainPipe(int descriptor, ReportTextDecoder& decoder, bool last) {
    // The bytes of every read first, converted in one piece at the end: a character
    // whose bytes two reads split is whole there.
    std::string bytes;
    char buffer[kReadSize];
    while (PipeBytesWaiting(descriptor) > 0) {
        const int read = _read(descriptor, buffer, kReadSize);
        if (read <= 0) {
            continue;
        }
        bytes.append(UpToZero(std::string_view(buffer, static_cast<size_t>(read))));
    }
    return decoder.Convert(bytes, last);
}

std::wstring DrainPipe(int descriptor) {
    ReportTextDecoder decoder;
    return DrainPipe(descriptor, decoder, true);
}

void DiscardPipe(int descriptor) {
    char buffer[kReadSize];
    while (PipeBytesWaiting(descriptor) > 0) {
        if (_read(descriptor, buffer, kReadSize) <= 0) {
            break;
        }
    }
}

void PrepareReportTextBox(HWND edit) {
    ::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
}

void AppendToTextBox(HWND edit, const std::wstring& text) {
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    const int length = ::GetWindowTextLengthW(edit);
    ::SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    if (start != end) {
        ::SendMessageW(edit, EM_SETSEL, start, end);
        ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    }
}

void PumpOutput(HWND window, UINT_PTR timerId, bool runDone, int readEnd, HWND edit,
                ReportTextDecoder& decoder) {
    if (runDone) {
        ::KillTimer(window, timerId);  // this tick still drains; it is the last one
    }
    // No flush of the run-time's streams here: standard output is unbuffered, so every
    // byte written is in the pipe already. A flush would take the stream's lock, which a
    // writer blocked on the full pipe holds, and the tick that should drain the pipe
    // would wait for that writer for ever.
    const std::wstring text = DrainPipe(readEnd, decoder, runDone);
    if (!text.empty()) {
        AppendToTextBox(edit, text);
    }
}
