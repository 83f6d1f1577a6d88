// The TAVIX binding against the simulated library: the entry table, the load from the
// search path with every way it can fail, and the unload.
#include "loader/tavix_loader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "loader_test_support.h"
#include "tavix_entry_names.h"
#include "report/library_calls.h"
#include "report/path_info.h"
#include "test_support.h"

namespace {

using namespace loadertest;

// The first tests take a kx::TavixRuntimeLoader of their own through LoadTavix, LoadSymbols and
// Unload, in that order, and compare its table with the library's exports. The later ones go
// through LoadTavixFromPath and UnloadTavix, which work on the process-wide loader, and check the
// printed lines and the state left behind. Failures come from a scenario, from a library variant
// lacking one export, or from replaced static function pointers of kx::RuntimeLoader. Those
// pointers outlive a test, so ScopedSystemCalls has to be in place before one is replaced.
const char kPlainScenario[] = R"({"version": "3.2.1"})";
const char kVersionFails[] =
    R"({"failures": [{"entry": "tv_tavix_get_ver", "code": 12, "message": "no version"}]})";

// Holds a table member without its function type, so that entries of different signatures can be
// checked in one loop.
struct Entry {
    const char* name;
    std::size_t offset;
    void* address;
};
// The table's entries in declaration order, with where they stand and what they hold.
std::vector<Entry> Entries(const TavixApi& api) {
    std::vector<Entry> entries;
// Expands once for each item of TAVIX_ENTRY_POINTS, so an entry added there is covered without a
// change here. The same identifier gives the export's name, the member's offset and its value,
// which keeps the three from drifting apart.
#define LOADER_TEST_ENTRY(name, params) \
    entries.push_back({#name, offsetof(TavixApi, name), reinterpret_cast<void*>(api.name)});
    TAVIX_ENTRY_POINTS(LOADER_TEST_ENTRY)
#undef LOADER_TEST_ENTRY
    return entries;
}

TEST(TavixRuntimeLoader, ResolvesEveryEntryByItsExportedNameInTableOrder) {
    SimRun sim(kPlainScenario);
    ScopedSearchPath path(test::SimFolder());
    kx::TavixRuntimeLoader loader;
    loader.LoadTavix();
    EXPECT_EQ(loader.GetFullPath(), PathInfo(test::SimLibraryPath()).fullPath);
    EXPECT_EQ(loader.api, nullptr);
    loader.LoadSymbols();
    ASSERT_NE(loader.api, nullptr);

    ASSERT_NE(loader.library, nullptr);
    const std::vector<Entry> entries = Entries(*loader.library);
    const std::vector<Entry> called = Entries(*loader.api);
    ASSERT_EQ(entries.size(), test::kTavixEntryNames.size());
    ASSERT_EQ(entries.size(), kTavixEntryPointCount);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_STREQ(entries[i].name, test::kTavixEntryNames[i]);
        EXPECT_EQ(entries[i].offset, i * sizeof(void*));
        EXPECT_NE(entries[i].address, nullptr);
        EXPECT_EQ(entries[i].address,
                  reinterpret_cast<void*>(GetProcAddress(loader.GetModule(), entries[i].name)));
        // The program calls the export through its meter.
        EXPECT_NE(called[i].address, nullptr);
        EXPECT_NE(called[i].address, entries[i].address);
    }
    // A call through the table is a call in progress while it runs, and over when it
    // has returned.
    const kx::LibraryCallMeter::Stamp before = kx::LibraryCalls().Current();
    std::uint16_t version = 0;
    EXPECT_EQ(loader.api->tv_tavix_get_ver(&version), kTavixSuccess);
    EXPECT_EQ(version, 0x0321);
    EXPECT_FALSE(kx::LibraryCallMeter::InCall(before));
    EXPECT_EQ(kx::LibraryCalls().Current(), before + 2);

    // A second resolution on the same load keeps the table as it is.
    TavixApi* const table = loader.api.get();
    loader.api->tv_exp_trigger = nullptr;
    loader.LoadSymbols();
    EXPECT_EQ(loader.api.get(), table);
    EXPECT_EQ(loader.api->tv_exp_trigger, nullptr);

    loader.Unload();
    EXPECT_EQ(loader.api, nullptr);
    EXPECT_EQ(loader.library, nullptr);
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(GetModuleHandleA("tavix64.dll"), nullptr);
}

TEST(TavixRuntimeLoader, MissingEntryKeepsTheEntriesResolvedBeforeItUntilUnload) {
    ScopedSearchPath path(SimVariantFolder());
    kx::TavixRuntimeLoader loader;
    loader.LoadTavix();
    try {
        loader.LoadSymbols();
        // FAIL returns from the test, so the checks after the catch run only when the exception
        // was thrown.
        FAIL() << "the variant lacks tv_md_read_extended";
    } catch (const kx::RuntimeLoader::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to load symbol 'tv_md_read_extended' from '" +
                                             PathInfo(SimVariantFolder() + "tavix64.dll").fullPath +
                                             "'");
    }
    ASSERT_NE(loader.api, nullptr);
    // The flag drops at the missing entry before that entry is checked, so it and those after it
    // must be null. This holds because the lookup follows table order, stops at the first failure
    // and starts from a zeroed table.
    bool beforeMissing = true;
    for (const Entry& entry : Entries(*loader.api)) {
        SCOPED_TRACE(entry.name);
        if (std::string(entry.name) == "tv_md_read_extended") {
            beforeMissing = false;
        }
        EXPECT_EQ(entry.address != nullptr, beforeMissing);
    }
    loader.Unload();
    EXPECT_EQ(loader.api, nullptr);
}

TEST(LoadTavixFromPath, SuccessPrintsFileFolderAndVersion) {
    const std::string folder = PathInfo(test::SimLibraryPath()).folder;
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(folder.back(), '\\');
    // The second version has two-digit parts and a zero in the middle, which a one-digit format or
    // a dropped zero would get wrong.
    for (const char* version : {"3.2.1", "10.0.15"}) {
        SCOPED_TRACE(version);
        SimRun sim(std::string(R"({"version": ")") + version + "\"}");
        ScopedSearchPath path(test::SimFolder());
        CaptureStdout output;
        ASSERT_TRUE(LoadTavixFromPath());
        EXPECT_EQ(output.Text(), "Found native TAVIX in PATH: tavix64.dll\nPath: '" + folder +
                                     "'\nTAVIX API version: " + version + "\n");
        kx::TavixRuntimeLoader* loader = CurrentTavixLoader();
        ASSERT_NE(loader, nullptr);
        EXPECT_TRUE(loader->IsLoaded());
        ASSERT_NE(loader->api, nullptr);
        for (const Entry& entry : Entries(*loader->api)) {
            EXPECT_NE(entry.address, nullptr) << entry.name;
        }
        // The version is asked before the library is initialised.
        const std::vector<std::string> calls = sim.Calls();
        // Exactly two entries, the attach and the version query; an initialisation made by the
        // load would add a third.
        ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(calls);
        EXPECT_EQ(calls[0], "DLL_PROCESS_ATTACH");
        // The 24 characters include the blank after the 1, so a result such as 12 would not match.
        EXPECT_EQ(calls[1].substr(0, 24), "tv_tavix_get_ver() -> 1 ") << calls[1];

        CaptureStdout unloadOutput;
        UnloadTavix();
        EXPECT_EQ(unloadOutput.Text(), "TAVIX library unloaded\n");
        EXPECT_EQ(CurrentTavixLoader(), nullptr);
        EXPECT_EQ(GetModuleHandleA("tavix64.dll"), nullptr);
    }
}

// Every way the load can fail: the lines, the result, no loader and no library left.
TEST(LoadTavixFromPath, FailuresPrintTheirLinesAndLeaveNoLoader) {
    const std::string simPath = PathInfo(test::SimLibraryPath()).fullPath;
    const std::string simFolder = PathInfo(test::SimLibraryPath()).folder;
    const std::string variantPath = PathInfo(SimVariantFolder() + "tavix64.dll").fullPath;
    const std::string variantFolder = PathInfo(variantPath).folder;
    const std::string symbolsFailed = "Failed to load all required symbols, library unloaded (";
    const std::string loadFailed = "Failed to load native TAVIX library from PATH (";
    const std::string missingEntry =
        "Failed to load symbol 'tv_md_read_extended' from '" + variantPath + "'";
    // An empty arrange leaves the real system calls in place. In lines, "{system}" stands for a
    // text whose wording depends on the platform.
    struct Case {
        const char* what;
        std::string folder;
        std::string scenario;
        std::function<void()> arrange;
        std::vector<std::string> lines;
    };
    // When the clean-up's own FreeLibrary fails too, the line about the first failure is still
    // printed with its "library unloaded", and the failed unload follows as one more line under
    // the general load failure. The row without a readable path has no "Found" line, since the
    // path is needed before that line is printed.
    const Case cases[] = {
        {"an entry point is missing",
         SimVariantFolder(),
         kPlainScenario,
         nullptr,
         {"Found native TAVIX in PATH: tavix64.dll", "Path: '" + variantFolder + "'",
          symbolsFailed + missingEntry + ")"}},
        {"the version call fails",
         test::SimFolder(),
         kVersionFails,
         nullptr,
         {"Found native TAVIX in PATH: tavix64.dll", "Path: '" + simFolder + "'",
          "TAVIX API version UNKNOWN, library unloaded"}},
        {"the version call fails and so does FreeLibrary",
         test::SimFolder(),
         kVersionFails,
         [] { kx::RuntimeLoader::freeLibrary = FreeLibraryFailsInvalidHandle; },
         {"Found native TAVIX in PATH: tavix64.dll", "Path: '" + simFolder + "'",
          "TAVIX API version UNKNOWN, library unloaded",
          loadFailed + "Failed to unload library '" + simPath + "' ({system}))"}},
        {"an entry point is missing and FreeLibrary fails",
         SimVariantFolder(),
         kPlainScenario,
         [] { kx::RuntimeLoader::freeLibrary = FreeLibraryFailsInvalidHandle; },
         {"Found native TAVIX in PATH: tavix64.dll", "Path: '" + variantFolder + "'",
          symbolsFailed + missingEntry + ")",
          loadFailed + "Failed to unload library '" + variantPath + "' ({system}))"}},
        {"the library's path cannot be read",
         test::SimFolder(),
         kPlainScenario,
         [] { kx::RuntimeLoader::getModuleFileName = GetModuleFileNameFails; },
         {symbolsFailed + "Failed to get full path for library 'tavix64.dll' ({system}))"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Constructed before arrange runs, so it saves the real functions and puts them back
            // at the end of the block, before the next row.
            ScopedSystemCalls systemCalls;
            SimRun sim(c.scenario);
            ScopedSearchPath path(c.folder);
            // Calling an empty std::function would throw, and rows that need no replacement pass
            // nullptr.
            if (c.arrange) {
                c.arrange();
            }
            CaptureStdout output;
            EXPECT_FALSE(LoadTavixFromPath());
            ExpectLines(output.Lines(), c.lines);
            EXPECT_EQ(CurrentTavixLoader(), nullptr);
            // A replaced FreeLibrary frees nothing, so the module may be required to be gone only
            // where the real one was used.
            if (kx::RuntimeLoader::freeLibrary == ::FreeLibrary) {
                EXPECT_EQ(GetModuleHandleA("tavix64.dll"), nullptr) << "the library is freed";
            }
        }
        // Rows with a failing FreeLibrary leave the module mapped. Without this the third row's
        // full library would still answer to the name in the fourth, which needs the variant
        // lacking an entry.
        ReleaseTavixModule();
    }
}

TEST(UnloadTavix, FailingFreeLibraryIsReportedAndTheLoaderIsGoneAllTheSame) {
    ScopedSystemCalls systemCalls;
    SimRun sim(kPlainScenario);
    ScopedSearchPath path(test::SimFolder());
    {
        CaptureStdout quiet;
        ASSERT_TRUE(LoadTavixFromPath());
    }
    // Replaced only after the load, so the failure meets the unload alone. The error code has no
    // system text, which is why the line can be compared word for word with "Unknown error".
    kx::RuntimeLoader::freeLibrary = FreeLibraryFailsWithoutText;
    CaptureStdout output;
    UnloadTavix();
    ExpectLines(output.Lines(),
                {"Failure while unloading TAVIX (Failed to unload library '" +
                     PathInfo(test::SimLibraryPath()).fullPath + "' (Unknown error))",
                 "TAVIX library unloaded"});
    EXPECT_EQ(CurrentTavixLoader(), nullptr);
}

}  // namespace
