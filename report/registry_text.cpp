/*
 * Queries a registry value through a temporary buffer; text stays unchanged on failure.
 */
#include "report/registry_text.h"

#include <algorithm>
#include <vector>

#include "report/report_text.h"

LSTATUS QueryRegistryText(HKEY key, const char* name, DWORD bufferSize, std::string& text) {
    std::vector<char> buffer(bufferSize, '\0');
    DWORD size = bufferSize;
    const LSTATUS result = RegQueryValueExA(key, name, nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (result == ERROR_SUCCESS) {
        // With bufferSize 0, size may come back larger than the buffer, so the smaller one bounds
        // the read.
        text = kx::TextUpToNul(buffer.data(), std::min(size, bufferSize));
    }
    return result;
}
