// The built console programs of the kits, read from their files: quervalis-capture.exe
// and quervalis-compare.exe are built like the report, with its version in their
// version resources, a manifest, the console subsystem, and no symbols in a release
// build. (Their behaviour: capture_test.cpp, tests/e2e/compare_reports_test.py.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/program_version.h"
#include "test_support.h"

namespace {

// Checks built console programs as files, without running them. The table's rows are the
// parameters of one fixture, so each test runs once per row: on the version resource, the manifest
// and the program headers. A further row puts another program through the same tests. The programs
// must be built first, since the fixture only works out where the file lies.
struct ConsoleProgram {
    const char* name;         // for the test's name
    const char* path;         // below the build folder
    const char* fileName;     // OriginalFilename
    const char* description;  // FileDescription
};

const ConsoleProgram kPrograms[] = {
    {"capture", "capture\\quervalis-capture.exe", "quervalis-capture.exe",
     "Quervalis camera capture"},
    {"compare", "compare\\quervalis-compare.exe", "quervalis-compare.exe",
     "Quervalis report comparison"},
};

// A text of the version resource's English (US) Unicode table.
std::string VersionText(const std::vector<char>& block, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    const std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
    // A missing or empty text comes back as "", so the caller's comparison reports it and length -
    // 1 below cannot wrap. The length includes the terminating zero: "1.2.3" has 6, of which 5 are
    // returned.
    if (!VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        length == 0) {
        return {};
    }
    return std::string(value, length - 1);
}

class ConsoleProgramFile : public ::testing::TestWithParam<ConsoleProgram> {
  protected:
    // The two parts are joined as they are, so the build folder has to end with a separator.
    std::string Path() const { return test::BuildFolder() + GetParam().path; }
};

TEST_P(ConsoleProgramFile, CarriesTheReportsVersion) {
    const std::string path = Path();
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointer received leads into block, which must therefore outlive its use; VersionText
    // returns copies instead.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Major and minor share one DWORD as its high and low halves: 2.5 would be 0x00020005.
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD{(QV_VERSION_MAJOR << 16) | QV_VERSION_MINOR});
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{QV_VERSION_PATCH << 16});
    EXPECT_EQ(VersionText(block, "FileVersion"), QV_VERSION_TEXT);
    EXPECT_EQ(VersionText(block, "ProductVersion"), QV_VERSION_TEXT);
    EXPECT_EQ(VersionText(block, "OriginalFilename"), GetParam().fileName);
    EXPECT_EQ(VersionText(block, "FileDescription"), GetParam().description);
}

TEST_P(ConsoleProgramFile, HasItsManifest) {
    const std::string path = Path();
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << path;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    // Copied by its size, as the resource need not end with a zero, and before FreeLibrary, which
    // takes away the memory data points to.
    const std::string manifest(data, SizeofResource(module, found));
    FreeLibrary(module);
    EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
              std::string::npos)
        << manifest;
}

TEST_P(ConsoleProgramFile, IsAConsoleProgramWithoutSymbolsInARelease) {
    IMAGE_NT_HEADERS64 headers{};
    ASSERT_TRUE(test::ReadProgramHeaders(Path(), headers));
    EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
#ifdef QV_RELEASE_BUILD
    EXPECT_EQ(headers.FileHeader.PointerToSymbolTable, 0u);
    EXPECT_EQ(headers.FileHeader.NumberOfSymbols, 0u);
#endif
}

// Google Test appends this to the test's name, as in
// Kits/ConsoleProgramFile.HasItsManifest/compare, so the table's names must be unique and hold
// only letters, digits and underscores.
std::string ProgramName(const ::testing::TestParamInfo<ConsoleProgram>& program) {
    return program.param.name;
}

INSTANTIATE_TEST_SUITE_P(Kits, ConsoleProgramFile, ::testing::ValuesIn(kPrograms), ProgramName);

}  // namespace
