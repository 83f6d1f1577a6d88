// The built quervalis-compare.exe of the replay kit, read from the file: the report's
// version in its version resource, its manifest, a console program, and no symbols in
// a release build. (Its behaviour: tests/e2e/compare_reports_test.py.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/program_version.h"
#include "test_support.h"

namespace {

// Inspects the built comparison program as a file, without running it. One test reads the version
// resource into a block, looks texts up in it, then maps the file as data to read its manifest;
// the other reads the program headers. Both take the file from ComparePath, so the program must be
// built first: without it the version size is 0 and the first test stops there.
std::string ComparePath() {
    return test::BuildFolder() + "compare\\quervalis-compare.exe";
}

TEST(CompareProgramFile, CarriesTheReportsVersionAndItsManifest) {
    const std::string path = ComparePath();
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Two 16-bit halves share each DWORD: version 2.5 would be 0x00020005 here, and patch 3 gives
    // 0x00030000 below, where the low half must be 0.
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD{(QV_VERSION_MAJOR << 16) | QV_VERSION_MINOR});
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{QV_VERSION_PATCH << 16});
    struct Text {
        const char* name;
        std::string expected;
    };
    for (const Text& text : {Text{"FileVersion", QV_VERSION_TEXT},
                             Text{"FileDescription", "Quervalis report comparison"},
                             Text{"OriginalFilename", "quervalis-compare.exe"}}) {
        char* value = nullptr;
        const std::string key = std::string("\\StringFileInfo\\040904b0\\") + text.name;
        ASSERT_TRUE(VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
            << text.name;
        // The length counts the terminating zero, so "1.2.3" is reported as 6 and cut to 5; the
        // check for 0 keeps the unsigned subtraction from wrapping.
        EXPECT_EQ(std::string(value, length > 0 ? length - 1 : 0), text.expected);
    }

    HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << path;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    // The text is copied because the resource's memory goes with the module at FreeLibrary; a
    // missing resource gives an empty text, which fails the search below.
    const std::string manifest =
        found == nullptr ? std::string()
                         : std::string(static_cast<const char*>(LockResource(LoadResource(module, found))),
                                       SizeofResource(module, found));
    FreeLibrary(module);
    EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
              std::string::npos)
        << manifest;
}

TEST(CompareProgramFile, IsAConsoleProgram) {
    IMAGE_NT_HEADERS64 headers{};
    ASSERT_TRUE(test::ReadProgramHeaders(ComparePath(), headers));
    EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
#ifdef QV_RELEASE_BUILD
    EXPECT_EQ(headers.FileHeader.PointerToSymbolTable, 0u);
    EXPECT_EQ(headers.FileHeader.NumberOfSymbols, 0u);
#endif
}

}  // namespace
