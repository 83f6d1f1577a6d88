#include "app/output_capture.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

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

// The bytes up to the first zero byte.
std::string_view UpToZero(std::string_view bytes) {
    return bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
}

}  // namespace

ReportTextDecoder::ReportTextDecoder(UINT codePage) : page_(codePage) {}

std::wstring ReportTextDecoder::Convert(std::string_view bytes, bool last) {
    std::string input = std::move(held_);
    held_.clear();
    input.append(bytes);
    size_t used = 0;
    const std::wstring text = page_.Convert(input, last, &used);
    held_ = input.substr(used);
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
