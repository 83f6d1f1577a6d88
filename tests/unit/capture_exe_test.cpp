// The built quervalis-capture.exe, read from the file: built like the report, with the
// same version resource and a manifest, and no symbols in a release build.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/program_version.h"
#include "test_support.h"

namespace {

// Checks the built program on disk without ever starting it. The version test loads the version
// resource into a buffer that VersionText then queries, the manifest test maps the file as data,
// and the release test reads only its headers. The tests share nothing but the path, so they can
// run in any order.
std::string CapturePath() {
    return test::BuildFolder() + "capture\\quervalis-capture.exe";
}

// A text of the version resource's English (US) Unicode table.
std::string VersionText(const std::vector<char>& block, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    const std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
    // For a string value the length counts characters with the closing null, so a length of 0 must
    // be turned away before length - 1 wraps around.
    if (!VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        length == 0) {
        return {};
    }
    return std::string(value, length - 1);
}

TEST(CaptureProgramFile, CarriesTheReportsVersion) {
    const std::string path = CapturePath();
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit parts, high word first: 1.2.3 would give 0x00010002 here and
    // 0x00030000 below, with the fourth part 0.
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD{(QV_VERSION_MAJOR << 16) | QV_VERSION_MINOR});
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{QV_VERSION_PATCH << 16});
    EXPECT_EQ(VersionText(block, "FileVersion"), QV_VERSION_TEXT);
    EXPECT_EQ(VersionText(block, "ProductVersion"), QV_VERSION_TEXT);
    EXPECT_EQ(VersionText(block, "OriginalFilename"), "quervalis-capture.exe");
}

TEST(CaptureProgramFile, HasItsManifest) {
    const std::string path = CapturePath();
    // Mapped as data, the program's code does not run and its imports are not resolved.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << path;
    // Type 24 is RT_MANIFEST, and ID 1 is the one Windows uses for a program's own manifest.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    // The resource has no closing null, so its size is passed, and the text is copied because
    // FreeLibrary ends the mapping that data points into.
    const std::string manifest(data, SizeofResource(module, found));
    FreeLibrary(module);
    EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
              std::string::npos)
        << manifest;
}

#ifdef QV_RELEASE_BUILD
TEST(CaptureProgramFile, ReleaseProgramIsStripped) {
    IMAGE_NT_HEADERS64 headers{};
    ASSERT_TRUE(test::ReadProgramHeaders(CapturePath(), headers));
    EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    // A COFF symbol table would show as a nonzero file offset and count.
    EXPECT_EQ(headers.FileHeader.PointerToSymbolTable, 0u);
    EXPECT_EQ(headers.FileHeader.NumberOfSymbols, 0u);
}
#endif

}  // namespace
