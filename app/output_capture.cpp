#include "app/output_capture.h"

#include <io.h>

#include <regex>
#include <vector>

namespace {
constexpr unsigned kReadSize = 4096;
}

long PipeBytesWaiting(int descriptor) {
    // The run-time's _fstat64i32 reports the bytes waiting in a pipe on Windows but 0
    // under Wine; PeekNamedPipe on the descriptor's OS handle is what the run-time asks
    // itself, and it answers right on both.
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == -1) {
        return -1;
    }
    DWORD available = 0;
    if (!::PeekNamedPipe(reinterpret_cast<HANDLE>(handle), nullptr, 0, nullptr, &available,
                         nullptr)) {
        return -1;
    }
    return static_cast<long>(available);
}

std::wstring ConvertReportChunk(const char* chunk) {
    static const std::regex kLineFeed("\n");
    const std::string text = std::regex_replace(std::string(chunk), kLineFeed, "\r\n");
    if (text.empty()) {
        return {};
    }
    const int length = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

std::wstring DrainPipe(int descriptor) {
    std::wstring accumulated;
    char buffer[kReadSize + 1];
    while (PipeBytesWaiting(descriptor) > 0) {
        const int read = _read(descriptor, buffer, kReadSize);
        if (read <= 0) {
            continue;
        }
        buffer[read] = '\0';
        accumulated += ConvertReportChunk(buffer);
    }
    return accumulated;
}

void DiscardPipe(int descriptor) {
    char buffer[kReadSize];
    while (PipeBytesWaiting(descriptor) > 0) {
        if (_read(descriptor, buffer, kReadSize) <= 0) {
            break;
        }
    }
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
