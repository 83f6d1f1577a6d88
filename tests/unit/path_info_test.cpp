/*
 * Checks how a path is resolved and split into folder and file name, how the prefix of a final
 * path is stripped, and which version text a DLL path yields. The expected values for existing
 * files come from DLLs below the build folder, while the other cases are plain strings. The split
 * tests pass their results through one shared helper, so the same rules hold for resolved and
 * unresolved paths.
 */
#include "report/path_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "test_support.h"

namespace {

std::string FixtureFolder() {
    // The pieces are joined without adding a separator, so BuildFolder() has to end with one. The
    // result ends with one too, and callers append a bare file name.
    return test::BuildFolder() + "tests\\fixtures\\versioned\\";
}

std::string UpperCase(std::string text) {
    // The parameter is unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a signed char holds for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

void ExpectSplit(const PathInfo& info, const std::string& fullPath, const std::string& folder,
                 const std::string& fileName) {
    EXPECT_EQ(info.fullPath, fullPath);
    EXPECT_EQ(info.folder, folder);
    EXPECT_EQ(info.fileName, fileName);
    // The folder keeps its trailing separator, so the two parts join back into the full path
    // without loss: "C:/lib/" + "x.dll".
    EXPECT_EQ(info.folder + info.fileName, info.fullPath);
}

// What cannot be resolved (missing, or a folder, which is not opened as a file) is
// split as given, at its last backslash or forward slash.
TEST(PathInfo, UnresolvedPathsAreSplitAsGiven) {
    struct Case {
        std::string path;
        std::string folder;
        std::string fileName;
    };
    const std::string existingFolder = test::ExeFolder();
    const Case cases[] = {
        {"C:\\nowhere\\tavix32.dll", "C:\\nowhere\\", "tavix32.dll"},
        {"C:/lib/x.dll", "C:/lib/", "x.dll"},
        {"C:\\mixed/lib\\x.dll", "C:\\mixed/lib\\", "x.dll"},
        {"C:\\mixed\\lib/x.dll", "C:\\mixed\\lib/", "x.dll"},
        {"tavix64.dll", "", "tavix64.dll"},
        {"C:\\nowhere\\", "C:\\nowhere\\", ""},
        {existingFolder, existingFolder, ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // ExpectSplit reports failures at its own lines, so the trace is what tells which path
        // failed.
        SCOPED_TRACE(c.path);
        ExpectSplit(PathInfo(c.path), c.path, c.folder, c.fileName);
    }
}

// Every way of writing an existing file's path gives the final path as the disk spells
// it: letter case, forward slashes, "..", a bare name in the current folder.
TEST(PathInfo, ExistingFileGivesItsFinalPath) {
    const std::string folder = FixtureFolder();
    const PathInfo canonical(folder + "ver_1_0_0_0.dll");
    ExpectSplit(canonical, folder + "ver_1_0_0_0.dll", folder, "ver_1_0_0_0.dll");

    const std::string slashed = test::BuildFolder() + "tests/fixtures/../fixtures/versioned/";
    const std::string ways[] = {
        UpperCase(folder + "ver_1_0_0_0.dll"),
        folder + "VER_1_0_0_0.DLL",
        slashed + "Ver_1_0_0_0.Dll",
    };
    for (const std::string& way : ways) {
        SCOPED_TRACE(way);
        ExpectSplit(PathInfo(way), canonical.fullPath, canonical.folder, canonical.fileName);
    }

    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    const PathInfo bare("VER_1_0_0_0.dll");
    // The bare name has to be resolved while the fixture folder is current. The current directory
    // belongs to the whole process, so it is put back before the result is checked.
    SetCurrentDirectoryA(previous);
    ExpectSplit(bare, canonical.fullPath, canonical.folder, canonical.fileName);
}

// Network shares keep their two-backslash form; local paths start at the drive letter.
TEST(StripFinalPathPrefix, DriveLetterAndNetworkForms) {
    struct Case {
        std::string finalPath;
        std::string expected;
    };
    // "\\?\UNC\" becomes "\\", while other paths lose just the four characters "\\?\". UNCLE shows
    // that the backslash after UNC is part of the match.
    const Case cases[] = {
        {"\\\\?\\C:\\Windows\\System32\\file.dll", "C:\\Windows\\System32\\file.dll"},
        {"\\\\?\\UNC\\server\\share\\dir\\file.dll", "\\\\server\\share\\dir\\file.dll"},
        {"\\\\?\\UNCLE\\file.dll", "UNCLE\\file.dll"},
        {"\\\\?\\C:\\", "C:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finalPath);
        EXPECT_EQ(StripFinalPathPrefix(c.finalPath), c.expected);
    }
}

TEST(GetFileVersionText, VersionOrFailureText) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::string folder = FixtureFolder();
    // Two failures are told apart: ver_none.dll gives the size message, whereas a folder, a
    // missing file or an empty path gives "N/A".
    const Case cases[] = {
        {folder + "ver_10_0_19041_1.dll", "10.0.19041.1"},
        {folder + "ver_1_0_0_0.dll", "1.0.0.0"},
        {UpperCase(folder + "ver_1_0_0_0.dll"), "1.0.0.0"},
        {folder + "ver_none.dll", "Failure reading DLL version size"},
        {folder, "N/A"},
        {folder.substr(0, folder.size() - 1), "N/A"},  // the folder without its separator
        {folder + "missing.dll", "N/A"},
        {"C:\\nowhere\\tavix64.dll", "N/A"},
        {"", "N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetFileVersionText(c.path), c.expected);
    }
}

}  // namespace
