/*
 * Exercises the runtime loader with a small fixture DLL and the error text function with system
 * error codes. Successful loads are checked through the recorded paths, the module handle and
 * calls to resolved exports, failures through the exception's message and the state left in the
 * loader. System calls are made to fail by assigning the loader's static function pointers, which
 * all loaders share, so the real functions have to be put back before a normal load or unload can
 * follow.
 */
#include "loader/runtime_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "report/path_info.h"
#include "loader_test_support.h"
#include "test_support.h"

namespace {

using namespace loadertest;

const char kFixtureName[] = "qvloader_fixture.dll";

std::string FixtureFolder() {
    return test::ExeFolder() + "fixtures\\loader\\";
}
std::string FixturePath() {
    return FixtureFolder() + kFixtureName;
}

// The smallest concrete loader: no table of its own, GetSymbol reachable.
class FixtureLoader : public kx::RuntimeLoader {
  public:
    void LoadSymbols() override {}
    using kx::RuntimeLoader::GetSymbol;
};

// The message of the RuntimeLoader::Exception that action raises; fails the test when it
// raises nothing.
std::string MessageOf(const std::function<void()>& action) {
    // Catches the loader's own exception type and lets others pass, so an unexpected kind of error
    // is not mistaken for the message under test.
    try {
        action();
    } catch (const kx::RuntimeLoader::Exception& e) {
        return e.what();
    }
    // A non-fatal failure, because fatal assertions cannot be used in a function that returns a
    // value. The empty string lets the caller carry on.
    ADD_FAILURE() << "no kx::RuntimeLoader::Exception raised";
    return {};
}

TEST(RuntimeLoader, LoadRecordsTheFinalPathAndResolvesExports) {
    const PathInfo expected(FixturePath());
    // Makes sure the final name is spelled like the constant, as the later checks compare with it
    // exactly.
    ASSERT_EQ(expected.fileName, kFixtureName);
    // Asked for through a detour and in other letter case, the file is the same.
    const std::string detour = FixtureFolder() + "..\\loader\\QVLOADER_FIXTURE.DLL";

    FixtureLoader loader;
    EXPECT_FALSE(loader.IsLoaded());
    loader.Load(detour.c_str());
    ASSERT_TRUE(loader.IsLoaded());
    EXPECT_EQ(loader.GetFullPath(), expected.fullPath);
    EXPECT_EQ(loader.GetFolder(), expected.folder);
    EXPECT_EQ(loader.GetFileName(), kFixtureName);
    EXPECT_EQ(loader.GetFolder() + loader.GetFileName(), loader.GetFullPath());
    // GetModuleHandleA adds no reference to the module, so this check does not keep the library
    // loaded past the Unload below.
    EXPECT_EQ(loader.GetModule(), GetModuleHandleA(FixturePath().c_str()));

    // The casts must match the signatures of the exports, which GetSymbol cannot check. Both
    // pointers are valid only until Unload.
    const auto answer = reinterpret_cast<int (*)()>(loader.GetSymbol("qvloader_answer"));
    const auto twice = reinterpret_cast<int (*)(int)>(loader.GetSymbol("qvloader_twice"));
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(twice(21), 42);

    loader.Unload();
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(loader.GetFullPath(), "");
    EXPECT_EQ(loader.GetFolder(), "");
    EXPECT_EQ(loader.GetFileName(), "");
    EXPECT_EQ(GetModuleHandleA(FixturePath().c_str()), nullptr) << "the library is freed";
}

TEST(RuntimeLoader, BareNameIsFoundThroughTheSearchPathAndNamedByItsFinalPath) {
    // The fixture folder goes in front and the old PATH is kept behind it, so other lookups still
    // work.
    test::ScopedEnvironment path("PATH", FixtureFolder() + ";" + EnvironmentValue("PATH"));
    FixtureLoader loader;
    loader.Load(kFixtureName);
    EXPECT_EQ(loader.GetFullPath(), PathInfo(FixturePath()).fullPath);
    // The message must name the file that was really loaded, by its full final path, although Load
    // was given a bare name.
    EXPECT_EQ(
        MessageOf([&] { loader.GetSymbol("qvloader_missing"); }),
        "Failed to load symbol 'qvloader_missing' from '" + PathInfo(FixturePath()).fullPath + "'");
    loader.Unload();
}

// Every failure of the loader: its message and the state it leaves.
TEST(RuntimeLoader, FailuresRaiseTheirMessageAndLeaveTheirState) {
    const std::string fixture = FixturePath();
    const std::string finalPath = PathInfo(fixture).fullPath;
    // LoadedWithoutPath is the state after a load that got its module but could not read the
    // module's path: the loader holds the library while its three path strings are empty.
    enum class After { Unloaded, Loaded, LoadedWithoutPath };
    struct Case {
        const char* what;
        // May be empty, for rows that start from a fresh loader; the loop tests it before calling.
        std::function<void(FixtureLoader&)> arrange;
        std::function<void(FixtureLoader&)> act;
        std::string expected;
        After after;
    };
    const auto load = [&](FixtureLoader& loader) { loader.Load(fixture.c_str()); };
    // In the expected texts {system} marks where the system's own error text belongs. The second
    // load asks for kernel32.dll, yet the message names the fixture, the library already held. A
    // failed FreeLibrary still leaves the loader unloaded, whereas a missing symbol leaves it
    // loaded and usable.
    const Case cases[] = {
        {"load of a name the system cannot find", nullptr,
         [](FixtureLoader& l) { l.Load("qv_no_such_library.dll"); },
         "Unable to load library 'qv_no_such_library.dll' ({system})", After::Unloaded},
        {"load of a path that does not exist", nullptr,
         [](FixtureLoader& l) { l.Load("C:\\qv-nowhere\\lib.dll"); },
         "Unable to load library 'C:\\qv-nowhere\\lib.dll' ({system})", After::Unloaded},
        {"second load", load, [](FixtureLoader& l) { l.Load("kernel32.dll"); },
         "Library already loaded: '" + finalPath + "'", After::Loaded},
        {"unload when unloaded", nullptr, [](FixtureLoader& l) { l.Unload(); }, "No library loaded",
         After::Unloaded},
        {"symbol when unloaded", nullptr, [](FixtureLoader& l) { l.GetSymbol("qvloader_answer"); },
         "No library loaded", After::Unloaded},
        {"missing symbol", load, [](FixtureLoader& l) { l.GetSymbol("qvloader_missing"); },
         "Failed to load symbol 'qvloader_missing' from '" + finalPath + "'", After::Loaded},
        {"FreeLibrary fails", load,
         [](FixtureLoader& l) {
             kx::RuntimeLoader::freeLibrary = FreeLibraryFailsInvalidHandle;
             l.Unload();
         },
         "Failed to unload library '" + finalPath + "' ({system})", After::Unloaded},
        {"FreeLibrary fails with a code without text", load,
         [](FixtureLoader& l) {
             kx::RuntimeLoader::freeLibrary = FreeLibraryFailsWithoutText;
             l.Unload();
         },
         "Failed to unload library '" + finalPath + "' (Unknown error)", After::Unloaded},
        {"module path cannot be read",
         [](FixtureLoader&) { kx::RuntimeLoader::getModuleFileName = GetModuleFileNameFails; },
         [&](FixtureLoader& l) { l.Load(fixture.c_str()); },
         "Failed to get full path for library '" + fixture + "' ({system})",
         After::LoadedWithoutPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the loader and therefore destroyed after it.
        ScopedSystemCalls systemCalls;
        FixtureLoader loader;
        if (c.arrange) {
            // Runs outside MessageOf, so an exception during preparation cannot pass for the
            // expected one.
            c.arrange(loader);
        }
        ExpectText(MessageOf([&] { c.act(loader); }), c.expected);
        switch (c.after) {
            case After::Unloaded:
                EXPECT_FALSE(loader.IsLoaded());
                EXPECT_EQ(loader.GetFullPath(), "");
                EXPECT_EQ(loader.GetFolder(), "");
                EXPECT_EQ(loader.GetFileName(), "");
                break;
            case After::Loaded:
                EXPECT_TRUE(loader.IsLoaded());
                EXPECT_EQ(loader.GetFullPath(), finalPath);
                break;
            case After::LoadedWithoutPath:
                EXPECT_TRUE(loader.IsLoaded());
                EXPECT_EQ(loader.GetFullPath(), "");
                EXPECT_EQ(loader.GetFolder(), "");
                EXPECT_EQ(loader.GetFileName(), "");
                break;
        }
        // Whatever happened, the loader can be brought back to a normal load and unload.
        kx::RuntimeLoader::freeLibrary = ::FreeLibrary;
        kx::RuntimeLoader::getModuleFileName = ::GetModuleFileNameA;
        // Rows that end loaded, with or without a path, still hold the module, and another Load
        // would raise "Library already loaded".
        if (loader.IsLoaded()) {
            loader.Unload();
        }
        loader.Load(fixture.c_str());
        EXPECT_EQ(loader.GetFullPath(), finalPath);
        loader.Unload();
    }
}

TEST(RuntimeLoader, UnloadWhoseFreeLibraryFailedLeavesTheLoaderReadyForTheNextLoad) {
    ScopedSystemCalls systemCalls;
    FixtureLoader loader;
    loader.Load(FixturePath().c_str());
    const HMODULE first = loader.GetModule();
    kx::RuntimeLoader::freeLibrary = FreeLibraryFailsInvalidHandle;
    // The loader gives up its handle even though the free failed, which is why the second Unload
    // finds nothing to unload.
    EXPECT_THROW(loader.Unload(), kx::RuntimeLoader::Exception);
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_THROW(loader.Unload(), kx::RuntimeLoader::Exception) << "nothing left to unload";

    kx::RuntimeLoader::freeLibrary = ::FreeLibrary;
    loader.Load(FixturePath().c_str());
    // The failed free is expected to leave the library in the process, so loading the same file
    // again gives the same handle.
    EXPECT_EQ(loader.GetModule(), first);
    EXPECT_EQ(reinterpret_cast<int (*)()>(loader.GetSymbol("qvloader_answer"))(), 42);
    loader.Unload();
}

TEST(GetLastErrorText, GivesUnknownErrorForACodeWithoutSystemText) {
    // The last error belongs to the thread and other system calls may change it, so it is set
    // directly before the function that reads it.
    SetLastError(kCodeWithoutText);
    EXPECT_EQ(kx::GetLastErrorText(), "Unknown error");
}

TEST(GetLastErrorText, GivesEverySystemTextAsOneLine) {
    int texts = 0;
    for (DWORD code = 0; code < 16000; ++code) {
        SetLastError(code);
        const std::string text = kx::GetLastErrorText();
        // Most of the range need not have a text; such codes are skipped and not counted.
        if (text == "Unknown error") {
            continue;
        }
        ++texts;
        SCOPED_TRACE(code);
        ExpectSystemTextShape(text);
    }
    // Without this the loop would also pass if every code came back as "Unknown error" and no text
    // had been examined.
    EXPECT_GT(texts, 100) << "the system gives texts for its common codes";
    // The code is read before anything else: the text is the one for the code set last.
    SetLastError(ERROR_MOD_NOT_FOUND);
    const std::string moduleNotFound = kx::GetLastErrorText();
    SetLastError(ERROR_FILE_NOT_FOUND);
    const std::string fileNotFound = kx::GetLastErrorText();
    // A fixed or stale text could satisfy the shape check above, but not give different results
    // for these two codes.
    EXPECT_NE(moduleNotFound, fileNotFound);
}

}  // namespace
