#include "loader/runtime_loader.h"

#include <vector>

#include "loader/line_breaks.h"
#include "report/path_info.h"
#include "report/report_text.h"

namespace kx {

namespace {
constexpr DWORD kMessageBufferSize = 4096;
constexpr DWORD kModulePathBufferSize = 4096;
}  // namespace

std::string GetLastErrorText() {
    // First, before any other call can replace it.
    const DWORD code = GetLastError();
    std::vector<char> buffer(kMessageBufferSize, '\0');
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer.data(), kMessageBufferSize,
        nullptr);
    // The text becomes part of one report line.
    return RemoveLineBreaks(length == 0 ? std::string("Unknown error")
                                        : std::string(buffer.data()));
}

RuntimeLoader::FreeLibraryFunction RuntimeLoader::freeLibrary = ::FreeLibrary;
RuntimeLoader::GetModuleFileNameFunction RuntimeLoader::getModuleFileName = ::GetModuleFileNameA;

RuntimeLoader::~RuntimeLoader() = default;

void RuntimeLoader::Load(const char* name) {
    if (module != nullptr) {
        throw Exception("Library already loaded: '" + fullPath + "'");
    }
    module = LoadLibraryA(name);
    if (module == nullptr) {
        const std::string error = GetLastErrorText();
        throw Exception("Unable to load library '" + std::string(name) + "' (" + error + ")");
    }
    std::vector<char> path(kModulePathBufferSize, '\0');
    const DWORD length = getModuleFileName(module, path.data(), kModulePathBufferSize);
    if (length == 0) {
        // The library stays loaded without a path; Unload releases it.
        const std::string error = GetLastErrorText();
        throw Exception("Failed to get full path for library '" + std::string(name) + "' (" +
                        error + ")");
    }
    // A path cut at the buffer's size may come without a terminating NUL: stay within
    // the length reported.
    const PathInfo info(TextUpToNul(path.data(), length));
    fileName = info.fileName;
    folder = info.folder;
    fullPath = info.fullPath;
}

bool RuntimeLoader::IsLoaded() const {
    return module != nullptr;
}

void RuntimeLoader::Unload() {
    if (module == nullptr) {
        throw Exception("No library loaded");
    }
    std::string failure;
    if (!freeLibrary(module)) {
        const std::string error = GetLastErrorText();
        failure = "Failed to unload library '" + fullPath + "' (" + error + ")";
    }
    // The handle is given up either way: a failed FreeLibrary leaves nothing the loader
    // could retry with.
    Clear();
    if (!failure.empty()) {
        throw Exception(failure);
    }
}

void* RuntimeLoader::GetSymbol(const char* name) const {
    if (module == nullptr) {
        throw Exception("No library loaded");
    }
    void* address = reinterpret_cast<void*>(GetProcAddress(module, name));
    if (address == nullptr) {
        throw Exception("Failed to load symbol '" + std::string(name) + "' from '" + fullPath +
                        "'");
    }
    return address;
}

void RuntimeLoader::Clear() {
    module = nullptr;
    fileName.clear();
    folder.clear();
    fullPath.clear();
}

}  // namespace kx
