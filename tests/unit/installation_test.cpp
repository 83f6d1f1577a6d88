#include "report/installation.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/host_info.h"
#include "test_registry.h"
#include "test_support.h"

namespace {

// The parts are joined without adding a separator, so BuildFolder() has to end in a backslash.
std::string FixturePath(const std::string& name) {
    return test::BuildFolder() + "tests\\fixtures\\versioned\\" + name;
}

// Copies a fixture DLL into a folder under another name.
void CopyFixture(const std::string& fixture, const std::string& target) {
    // FALSE lets the copy replace an existing target, which the AddLibraryFile test needs to
    // change a library's version in place. A failed assertion leaves this helper but not the
    // calling test.
    ASSERT_TRUE(CopyFileA(FixturePath(fixture).c_str(), target.c_str(), FALSE)) << target;
}

// The newline is part of the expected text, so a comparison with it also shows that nothing
// follows the one line. Failure texts take the place of the version behind the same label.
std::string Prefix(const std::string& text) {
    return "TAVIX installer version: " + text + "\n";
}

TEST(PrintInstallerVersion, OneLineForEveryStateOfTheKey) {
    test::TestRegistryKey key("TAVIX");
    // Built by count because a "\0" literal converted to a string would be empty. Appending it
    // stores the terminating zero as a real byte of the value.
    const std::string nul(1, '\0');
    const std::string tooLong(1500, 'L');
    const std::string full(1024, 'F');  // fills the buffer, no terminating zero
    struct Case {
        const char* what;
        bool keyExists;
        std::vector<std::pair<std::string, std::string>> values;  // name, exact bytes
        std::string expected;
        // Last and with a default, so rows can leave it out; one row overrides it with REG_BINARY.
        DWORD type = REG_SZ;
    };
    // The rows circle the 1024-byte limit: 1023 characters plus a zero fit, 1024 characters
    // without a zero are still printed whole, and 1500 bytes give a failure text. A missing
    // revision drops the hyphen ("3.10.2"), while an empty one keeps it ("3.10.2-"). When the
    // revision is too long, its failure text replaces the version as well.
    const Case cases[] = {
        {"version and revision",
         true,
         {{"Current Version", "3.10.2" + nul}, {"Installer Revision", "17" + nul}},
         Prefix("3.10.2-17")},
        {"no revision", true, {{"Current Version", "3.10.2" + nul}}, Prefix("3.10.2")},
        {"empty revision",
         true,
         {{"Current Version", "3.10.2" + nul}, {"Installer Revision", nul}},
         Prefix("3.10.2-")},
        {"values without terminating zero",
         true,
         {{"Current Version", "3.10.2"}, {"Installer Revision", "17"}},
         Prefix("3.10.2-17")},
        {"values filling their buffers without terminating zero",
         true,
         {{"Current Version", full}, {"Installer Revision", full}},
         Prefix(full + "-" + full),
         REG_BINARY},  // Wine reads a text value only with room for a zero after it
        {"longest values with terminating zero",
         true,
         {{"Current Version", std::string(1023, 'V') + nul},
          {"Installer Revision", std::string(1023, 'R') + nul}},
         Prefix(std::string(1023, 'V') + "-" + std::string(1023, 'R'))},
        {"version too long",
         true,
         {{"Current Version", tooLong}, {"Installer Revision", "17" + nul}},
         Prefix("Failure reading registry value with TAVIX version")},
        {"revision too long",
         true,
         {{"Current Version", "3.10.2" + nul}, {"Installer Revision", tooLong}},
         Prefix("Failure reading registry value with installer brand")},
        {"no version",
         true,
         {{"Installer Revision", "17" + nul}},
         Prefix("Failure reading registry value with TAVIX version")},
        {"no key", false, {}, Prefix("Failure opening registry key with TAVIX version")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.keyExists) {
            // The rows share one key, so it must start without the values of the row before.
            // Otherwise the "no version" row would still find the version stored by "revision too
            // long".
            ASSERT_TRUE(key.Recreate());
        } else {
            // The row without a key has no values either, so the loop below writes nothing.
            key.Remove();
        }
        for (const auto& [name, bytes] : c.values) {
            ASSERT_TRUE(key.SetBytes(name, bytes, c.type));
        }
        // Started after the registry work and once per row, so the text holds just what this row's
        // call prints.
        CaptureStdout capture;
        PrintInstallerVersionFrom(key.Path().c_str());
        EXPECT_EQ(capture.Text(), c.expected);
    }
}

// The real section reads HKEY_LOCAL_MACHINE\SOFTWARE\Korvalenta\TAVIX, which the test
// prefix does not have.
TEST(PrintInstallerVersion, RealKeyAbsentInTestPrefix) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvalenta\\TAVIX", 0, KEY_QUERY_VALUE,
                      &key) == ERROR_SUCCESS) {
        // The handle is closed first because GTEST_SKIP returns from the test.
        RegCloseKey(key);
        GTEST_SKIP() << "TAVIX is installed here";
    }
    CaptureStdout capture;
    PrintInstallerVersion();
    EXPECT_EQ(capture.Text(), Prefix("Failure opening registry key with TAVIX version"));
}

// Tries two folders with three names, six paths in all, and stops at the first hit. Anything whose
// attributes can be read counts as present, even a directory of that name.
bool SystemFoldersHoldNoLibrary() {
    for (const char* folder : {"C:\\windows\\system32\\", "C:\\windows\\syswow64\\"}) {
        for (const char* name : {"tavix32.dll", "tavix64.dll", "tavixDDI.dll"}) {
            if (GetFileAttributesA((std::string(folder) + name).c_str()) !=
                INVALID_FILE_ATTRIBUTES) {
                return false;
            }
        }
    }
    return true;
}

TEST(PrintLibraryFiles, NoLibraryInSystemFoldersOrProgramFolder) {
    if (!SystemFoldersHoldNoLibrary()) {
        GTEST_SKIP() << "the system folders hold a TAVIX library";
    }
    // Left empty, so with the system folders clear as well the search has nothing to list and must
    // print its single fallback line.
    test::TempFolder program;
    CaptureStdout capture;
    PrintLibraryFilesWithProgramFolder(program.Path());
    EXPECT_EQ(capture.Text(), "No TAVIX libraries found in standard folders\n");
}

// Files of the program's folder are listed under the folder's final path, in byte order
// of their names as the disk spells them, each with its version or failure text.
TEST(PrintLibraryFiles, ProgramFolderFilesInByteOrder) {
    if (!SystemFoldersHoldNoLibrary()) {
        GTEST_SKIP() << "the system folders hold a TAVIX library";
    }
    test::TempFolder program;
    CopyFixture("ver_none.dll", program.Path() + "tavixDDI.dll");
    CopyFixture("ver_10_0_19041_1.dll", program.Path() + "TAVIX64.DLL");
    CopyFixture("ver_1_0_0_0.dll", program.Path() + "tavix32.dll");
    CopyFixture("ver_1_0_0_0.dll", program.Path() + "tavix16.dll");  // not looked for
    // The expected heading uses the final path, which may differ from the temporary path in letter
    // case; the next check allows that difference and no other.
    const std::string folder = PathInfo(program.Path() + "tavix32.dll").folder;
    ASSERT_EQ(_stricmp(folder.c_str(), program.Path().c_str()), 0) << folder;

    CaptureStdout capture;
    PrintLibraryFilesWithProgramFolder(program.Path());
    // Byte order puts 'T' (0x54) before 't' (0x74), so TAVIX64.DLL comes first, and '3' (0x33)
    // before 'D' (0x44), so tavix32.dll precedes tavixDDI.dll. The files were copied in another
    // order, and tavix16.dll must not appear.
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                   "'" + folder + "':",
                                   "  TAVIX64.DLL - 10.0.19041.1",
                                   "  tavix32.dll - 1.0.0.0",
                                   "  tavixDDI.dll - Failure reading DLL version size",
                               }));
}

// Folders are listed in byte order of their final paths, each once, however many
// searched paths lead to it.
TEST(PrintLibraryFilesIn, OneListingPerFinalFolder) {
    test::TempFolder root;
    // The spellings are chosen for the sort: 'S' (0x53) comes before 's' (0x73), so SysWOW64 must
    // be listed first although system32 is searched first.
    const std::string system32 = root.Path() + "system32\\";
    const std::string sysWow64 = root.Path() + "SysWOW64\\";
    ASSERT_TRUE(CreateDirectoryA(system32.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(sysWow64.c_str(), nullptr));
    CopyFixture("ver_10_0_19041_1.dll", system32 + "tavix64.dll");
    CopyFixture("ver_none.dll", system32 + "tavixDDI.dll");
    CopyFixture("ver_1_0_0_0.dll", sysWow64 + "tavix32.dll");
    const std::string system32Final = PathInfo(system32 + "tavix64.dll").folder;
    const std::string sysWow64Final = PathInfo(sysWow64 + "tavix32.dll").folder;

    std::string slashed = root.Path() + "SYSTEM32/";
    CaptureStdout capture;
    // Five paths lead to two folders: the first, third and fourth to system32, the second and
    // fifth to SysWOW64. They differ in letter case, a trailing forward slash and a detour through
    // "..", none of which may produce a second listing.
    PrintLibraryFilesIn({system32, sysWow64, root.Path() + "SYSTEM32\\", slashed,
                         root.Path() + "sysWOW64\\..\\SysWow64\\"});
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                   "'" + sysWow64Final + "':",
                                   "  tavix32.dll - 1.0.0.0",
                                   "'" + system32Final + "':",
                                   "  tavix64.dll - 10.0.19041.1",
                                   "  tavixDDI.dll - Failure reading DLL version size",
                               }));
}

// The section searches the folders the system reports as its system folder and its
// 32-bit system folder, then the program's folder.
TEST(LibrarySearchFolders, SystemFoldersThenTheProgramFolder) {
    wchar_t system[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    // GetSystemWow64DirectoryA fails on Wine without its 32-bit part; the 32-bit system
    // folder of a 64-bit Windows is SysWOW64 in the Windows folder on both.
    const std::wstring sysWow64 = std::wstring(windows) + L"\\syswow64\\";
    const kx::LibrarySearch search = LibrarySearchFolders(L"C:\\program\\");
    EXPECT_EQ(search.failure, "");
    ASSERT_EQ(search.folders.size(), 3u);
    EXPECT_EQ(_wcsicmp(search.folders[0].c_str(), (std::wstring(system) + L"\\").c_str()), 0);
    EXPECT_EQ(_wcsicmp(search.folders[1].c_str(), sysWow64.c_str()), 0);
    EXPECT_EQ(search.folders[2], L"C:\\program\\");
}

// The program in a folder whose name the ANSI code page cannot spell (a user's Downloads
// under a name in another script): its libraries are found there, and the section
// prints the folder's 8-bit text, what the code page lacks as '?'. Under 932 and 936 the
// Polish and Cyrillic letters are outside the code page too, and the kanji inside.
TEST(PrintLibraryFiles, ProgramFolderOutsideTheCodePage) {
    if (!SystemFoldersHoldNoLibrary()) {
        GTEST_SKIP() << "the system folders hold a TAVIX library";
    }
    test::TempFolder root;
    const std::wstring program =
        WideFromAnsi(root.Path()) + L"\u0141\u00f3d\u017a \u041f\u0440\u0430\u0433\u0430 \u8868\\";
    ASSERT_TRUE(CreateDirectoryW(program.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(WideFromAnsi(FixturePath("ver_1_0_0_0.dll")).c_str(),
                          (program + L"tavix64.dll").c_str(), FALSE));
    const PathInfo library(program + L"tavix64.dll");
    EXPECT_EQ(library.fileName, "tavix64.dll");
    EXPECT_EQ(library.folder, AnsiFromWide(library.wideFullPath.substr(
                                  0, library.wideFullPath.size() - library.fileName.size())));
    {
        CaptureStdout capture;
        PrintLibraryFilesWithProgramFolder(program);
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"'" + library.folder + "':",
                                                             "  tavix64.dll - 1.0.0.0"}));
    }
    DeleteFileW((program + L"tavix64.dll").c_str());
    RemoveDirectoryW(program.c_str());
}

// A system folder that cannot be had prints its one failure line and nothing else.
TEST(PrintLibraryFiles, FolderFailuresPrintOneLine) {
    test::TempFolder program;
    // Gives the program folder something to list, so a search that carried on after the failure
    // would show up as extra output.
    CopyFixture("ver_1_0_0_0.dll", program.Path() + "tavix64.dll");
    struct Case {
        int failing;
        const char* line;
    };
    const Case cases[] = {
        {CSIDL_SYSTEM, "Failure getting Windows System32 folder path!\n"},
        {CSIDL_SYSTEMX86, "Failure getting Windows SysWow64 folder path!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Fails for the one folder under test and passes other requests to the real query, so each
        // row reaches its own failure line.
        const kx::ShellFolderQuery query = [&](int csidl, char* buffer) {
            return csidl == c.failing ? E_FAIL : QuerySystemShellFolder(csidl, buffer);
        };
        CaptureStdout capture;
        PrintLibraryFilesWithProgramFolder(program.Path(), query);
        EXPECT_EQ(capture.Text(), c.line);
    }
}

TEST(AddLibraryFile, AddsExistingFilesOnlyAndKeepsTheLastVersion) {
    LibraryFileMap map;
    // A file that does not exist must leave no entry, not even an empty one for its folder.
    AddLibraryFile(map, PathInfo("C:\\nowhere\\tavix64.dll"));
    EXPECT_TRUE(map.empty());

    test::TempFolder folder;
    const std::string path = folder.Path() + "tavix64.dll";
    CopyFixture("ver_1_0_0_0.dll", path);
    const PathInfo info(path);
    AddLibraryFile(map, info);
    CopyFixture("ver_10_0_19041_1.dll", path);
    AddLibraryFile(map, info);
    EXPECT_EQ(map, (LibraryFileMap{{info.folder, {{"tavix64.dll", "10.0.19041.1"}}}}));
}

}  // namespace
