// The TAVIX binding where no library can be had: the search path without the library,
// the error text without an entry table, the unload of nothing.
#include <gtest/gtest.h>

#include <string>

#include "loader/tavix_binding.h"
#include "test_support.h"

namespace {

// Checks what the binding prints and leaves behind when no library is mapped. The tests share the
// process-wide loader that GetTavixLoader creates on demand, so each ends with it destroyed,
// through a failed load, UnloadTavix or DestroyTavixLoader; one left over would break the null
// checks of the next test. Cutting PATH down to the two system folders keeps a library installed
// elsewhere from being found through it.
std::string SystemFoldersOnly() {
    char system[MAX_PATH] = {};
    char windows[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    GetWindowsDirectoryA(windows, MAX_PATH);
    return std::string(system) + ";" + windows;
}

TEST(LoadTavixFromPath, LibraryNotOnTheSearchPathPrintsOneLineAndLeavesNoLoader) {
    test::ScopedEnvironment path("PATH", SystemFoldersOnly());
    CaptureStdout output;
    EXPECT_FALSE(LoadTavixFromPath());
    const auto lines = output.Lines();
    ASSERT_EQ(lines.size(), 1u) << output.Text();
    const std::string prefix =
        "Failed to load native TAVIX library from PATH (Unable to load library 'tavix64.dll' (";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    // One parenthesis closes the system's text, the other the whole reason. The size check below
    // then demands at least one character between prefix and ending.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "))");
    EXPECT_GT(lines[0].size(), prefix.size() + 2) << "the system's text stands in the parentheses";
    EXPECT_EQ(CurrentTavixLoader(), nullptr);
    EXPECT_EQ(GetModuleHandleA("tavix64.dll"), nullptr);
}

TEST(UnloadTavix, WithNothingLoadedPrintsOnlyItsLastLineAndLeavesNoLoader) {
    // The first pass has no loader at all, the second an empty one; the unload must print the same
    // for both and must not leave behind a loader it created itself.
    for (bool loaderExists : {false, true}) {
        SCOPED_TRACE(loaderExists);
        if (loaderExists) {
            ASSERT_NE(GetTavixLoader(), nullptr);
        }
        CaptureStdout output;
        UnloadTavix();
        EXPECT_EQ(output.Text(), "TAVIX library unloaded\n");
        EXPECT_EQ(CurrentTavixLoader(), nullptr);
    }
}

TEST(GetTavixLoader, CreatesOneUnloadedLoaderOnFirstUseUntilDestroyed) {
    ASSERT_EQ(CurrentTavixLoader(), nullptr);
    kx::TavixRuntimeLoader* loader = GetTavixLoader();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(GetTavixLoader(), loader);
    EXPECT_EQ(CurrentTavixLoader(), loader);
    EXPECT_FALSE(loader->IsLoaded());
    EXPECT_EQ(loader->api, nullptr);
    EXPECT_EQ(loader->GetFullPath(), "");
    DestroyTavixLoader();
    EXPECT_EQ(CurrentTavixLoader(), nullptr);
    DestroyTavixLoader();  // nothing left to destroy
    EXPECT_EQ(CurrentTavixLoader(), nullptr);
}

TEST(TavixError, WithoutEntryTableSaysTheLibraryIsNotLoaded) {
    const std::string notLoaded = "unable to get error message, TAVIX library not loaded";
    // No loader at all, then a loader without a table.
    EXPECT_EQ(GetTavixErrorText(), notLoaded);
    // Asking for the text has created the loader as a side effect, so the TavixError below meets
    // the second state, a loader whose table is null.
    ASSERT_NE(CurrentTavixLoader(), nullptr);
    EXPECT_EQ(CurrentTavixLoader()->api, nullptr);
    const TavixError error("Failure opening camera");
    EXPECT_STREQ(error.what(), ("Failure opening camera, " + notLoaded).c_str());
    const std::runtime_error& asRuntimeError = error;
    EXPECT_STREQ(asRuntimeError.what(), error.what());
    DestroyTavixLoader();
}

}  // namespace
