// The simulated library as a file: its exports, its variants and its version resource.
#include <gtest/gtest.h>

#include <vector>

#include "unit/sim_test_api.h"
#include "unit/tavix_entry_names.h"

namespace {

// Examines the simulated library as a DLL: which entries it exports, how entries without a
// simulation answer, and what its version resource says. MissingEntries loads a file and looks up
// each known name; the first test runs it on the full library and on a variant. The second test
// takes raw addresses from the module that SimApi keeps loaded, so api must outlive the calls. The
// third reads the resource from the file and calls no entry.
std::vector<std::string> MissingEntries(const std::string& path) {
    HMODULE module = LoadLibraryA(path.c_str());
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. It is also what fails
    // the test for an unloadable file, since the empty list returned below looks like a complete
    // library.
    EXPECT_NE(module, nullptr) << path;
    std::vector<std::string> missing;
    if (module == nullptr) {
        return missing;
    }
    for (const char* name : test::kTavixEntryNames) {
        if (GetProcAddress(module, name) == nullptr) {
            missing.push_back(name);
        }
    }
    // Balances the load above. The list holds its own copies of the names and stays valid
    // afterwards.
    FreeLibrary(module);
    return missing;
}

// Comparing whole lists makes the variant fail the test if it lacks a second entry, and also if it
// lacks none.
TEST(SimLibrary, ExportsAllEntriesAndTheVariantLacksExactlyOne) {
    EXPECT_EQ(MissingEntries(test::SimLibraryPath()), std::vector<std::string>{});
    EXPECT_EQ(MissingEntries(test::SimFolder() + "variants\\no_tv_md_read_extended\\tavix64.dll"),
              std::vector<std::string>{"tv_md_read_extended"});
}

TEST(SimLibrary, EntriesNeverCalledFailWithCodeAndMessage) {
    const char* names[] = {"tv_cam_deregister_callback",
                           "tv_create_zenta_stream_struct",
                           "tv_release_zenta_stream_struct",
                           "tv_create_frame_info_struct",
                           "tv_release_frame_info_struct",
                           "tv_exp_setup_seq",
                           "tv_exp_start_seq",
                           "tv_exp_check_status",
                           "tv_exp_check_cont_status",
                           "tv_exp_check_cont_status_ex",
                           "tv_exp_get_latest_frame",
                           "tv_exp_get_latest_frame_ex",
                           "tv_exp_stop_cont",
                           "tv_exp_finish_seq",
                           "tv_md_frame_decode",
                           "tv_md_frame_recompose",
                           "tv_md_create_frame_struct_cont",
                           "tv_md_create_frame_struct",
                           "tv_md_release_frame_struct",
                           "tv_md_read_extended",
                           "tv_exp_trigger"};
    test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", "");
    test::SimApi api;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(api.tv_tavix_init(), kTavixSuccess);
    // Finds the module that api has already loaded and adds no reference, so there is no
    // FreeLibrary to match.
    HMODULE module = GetModuleHandleA(test::SimLibraryPath().c_str());
    ASSERT_NE(module, nullptr);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The entries are called without arguments, whatever they declare, so the list may hold
        // only entries that fail without reading any.
        const auto entry = reinterpret_cast<TavixResult (*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, name)));
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry(), kTavixSuccess);
        EXPECT_EQ(api.ErrorCode(), 116);
        // The code is the same for all of them, so only the name in the message shows which entry
        // has answered.
        EXPECT_NE(api.ErrorMessage().find(name), std::string::npos);
    }
    api.tv_tavix_uninit();
}

TEST(SimLibrary, CarriesItsVersionResource) {
    const std::string path = test::SimLibraryPath();
    DWORD ignored = 0;
    // Zero means that the file has no readable version information.
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block holds the fixed part. The pointer returned leads into data, so it is not
    // freed and is valid only as long as data.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (3u << 16) | 2u);
    EXPECT_EQ(fixed->dwFileVersionLS, 1u << 16);
    char* description = nullptr;
    // 0409 is the language, US English, and 04B0 the code page, Unicode; the path must match the
    // block compiled into the resource.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\FileDescription",
                               reinterpret_cast<void**>(&description), &length));
    EXPECT_STREQ(description, "TAVIX camera library (simulated)");
}

}  // namespace
