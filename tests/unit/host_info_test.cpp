#include "report/host_info.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "test_registry.h"
#include "test_support.h"

namespace {

TEST(GetProgramPathInfo, IsTheTestProgramBuiltOnce) {
    const PathInfo& info = GetProgramPathInfo();
    EXPECT_EQ(info.fileName, "unit_tests.exe");
    EXPECT_EQ(info.folder, test::ExeFolder());
    EXPECT_EQ(info.fullPath, info.folder + info.fileName);
    EXPECT_EQ(&GetProgramPathInfo(), &info);
}

TEST(PrintApplicationInfo, PrintsTheThreeLinesOfTheTestProgram) {
    CaptureStdout capture;
    PrintApplicationInfo();
    EXPECT_EQ(capture.Text(),
              "Application: unit_tests.exe (64-bit)\n"
              "  version: 1.5.7\n"
              "  path: '" +
                  test::ExeFolder() + "'\n");
}

TEST(PrintApplicationLines, PlaceholdersForMissingNameOrFolder) {
    struct Case {
        std::string path;
        std::string nameLine;
        std::string pathLine;
    };
    const Case cases[] = {
        {"", "Application: <unable to get app name> (64-bit)",
         "  path: '<unable to get app path>'"},
        {"C:\\nowhere\\", "Application: <unable to get app name> (64-bit)",
         "  path: 'C:\\nowhere\\'"},
        {"tool.exe", "Application: tool.exe (64-bit)", "  path: '<unable to get app path>'"},
        {"C:\\nowhere\\tool.exe", "Application: tool.exe (64-bit)", "  path: 'C:\\nowhere\\'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CaptureStdout capture;
        PrintApplicationLines(PathInfo(c.path));
        EXPECT_EQ(capture.Lines(),
                  (std::vector<std::string>{c.nameLine, "  version: 1.5.7", c.pathLine}));
    }
}

// Wine's Windows 10 prefix reports a caption such as "Microsoft Windows 10 Pro" and a
// version such as "10.0.18362".
TEST(GetOsName, WmiGivesCaptionAndVersion) {
    const std::string name = GetOsName();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\S.* \([0-9]+(\.[0-9]+)+\))"))) << name;
    EXPECT_EQ(GetOsName(), name);
}

TEST(JoinWmiOsName, CaptionWithVersionInBracketsOrAlone) {
    struct Case {
        const char* caption;
        const char* version;
        const char* name;
    };
    const Case cases[] = {
        {"Microsoft Windows 10 Pro", "10.0.19045", "Microsoft Windows 10 Pro (10.0.19045)"},
        {"Microsoft Windows 10 Pro", "", "Microsoft Windows 10 Pro"},
        {"", "10.0.19045", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JoinWmiOsName(c.caption, c.version), c.name) << c.caption << "/" << c.version;
    }
}

// When the process has set its COM security already, WMI gives no name (the registry
// names the system then), and COM is left initialised as the caller left it. Wine's
// CoInitializeSecurity succeeds every time; this one answers as Windows does.
HRESULT WINAPI SecurityAlreadySet(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*,
                                  DWORD, DWORD, void*, DWORD, void*) {
    return RPC_E_TOO_LATE;
}

TEST(QueryWmiOsName, EmptyWhenComSecurityIsAlreadySet) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    EXPECT_EQ(QueryWmiOsName(SecurityAlreadySet), "");
    // Still initialised once by this test: a further initialisation only counts up.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    // Without the test's own initialisation the call leaves COM uninitialised.
    EXPECT_EQ(QueryWmiOsName(SecurityAlreadySet), "");
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

// WMI texts are converted to the ANSI code page, not cut to the low byte of each
// UTF-16 code unit.
TEST(AnsiFromWide, ConvertsToTheAnsiCodePage) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "ANSI code page " << GetACP();
    }
    struct Case {
        std::wstring text;
        std::string expected;
    };
    const Case cases[] = {
        {L"Microsoft Windows 10 Pro", "Microsoft Windows 10 Pro"},
        {L"Windows 10 Professionnel \u00e9", "Windows 10 Professionnel \xe9"},
        {L"\u20ac", "\x80"},  // the euro sign's place in Windows-1252, not 0xAC
        {L"\u4e2d", "?"},     // not in the code page: not its low byte '-'
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {L"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnsiFromWide(c.text), c.expected);
    }
}

// Sources that report each call, standing in for a system whose version is
// major.minor with the given service pack.
struct FakeSystem {
    std::string wmi;
    std::string productName;
    bool workstation = true;
    std::tuple<int, int, int> version{10, 0, 0};
    std::vector<std::string> calls;

    kx::OsNameSources Sources() {
        kx::OsNameSources sources;
        sources.queryWmi = [this] {
            calls.push_back("wmi");
            return wmi;
        };
        sources.readProductName = [this] {
            calls.push_back("registry");
            return productName;
        };
        sources.isWorkstation = [this] {
            calls.push_back("workstation");
            return workstation;
        };
        sources.isVersionAtLeast = [this](std::uint16_t major, std::uint16_t minor,
                                          std::uint16_t servicePack) {
            calls.push_back("version");
            return version >= std::tuple<int, int, int>(major, minor, servicePack);
        };
        return sources;
    }
};

TEST(ComputeOsName, SourcesAreAskedInOrderUntilOneGivesAName) {
    struct Case {
        std::string wmi;
        std::string productName;
        bool workstation;
        std::string expected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"Microsoft Windows 10 Pro (10.0.19045)",
         "Windows 10 Pro",
         true,
         "Microsoft Windows 10 Pro (10.0.19045)",
         {"wmi"}},
        {"Microsoft Windows 10 Pro", "Windows 10 Pro", true, "Microsoft Windows 10 Pro", {"wmi"}},
        {"", "Windows 10 Pro", true, "Windows 10 Pro", {"wmi", "registry"}},
        {"", "", false, "Windows Server", {"wmi", "registry", "workstation"}},
        {"", "", true, "Windows 8.1", {"wmi", "registry", "workstation", "version"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        FakeSystem system;
        system.wmi = c.wmi;
        system.productName = c.productName;
        system.workstation = c.workstation;
        EXPECT_EQ(ComputeOsName(system.Sources()), c.expected);
        EXPECT_EQ(system.calls, c.calls);
    }
}

TEST(ComputeOsName, VersionLadderNamesTheFirstVersionReached) {
    struct Case {
        std::tuple<int, int, int> version;
        std::string expected;
    };
    const Case cases[] = {
        {{10, 0, 0}, "Windows 8.1"},       {{6, 3, 0}, "Windows 8.1"},
        {{6, 2, 5}, "Windows 8"},          {{6, 1, 2}, "Windows 7 SP1"},
        {{6, 1, 1}, "Windows 7 SP1"},      {{6, 1, 0}, "Windows 7"},
        {{6, 0, 3}, "Windows Vista SP2"},  {{6, 0, 1}, "Windows Vista SP1"},
        {{6, 0, 0}, "Windows Vista"},      {{5, 2, 0}, "Windows XP SP3"},
        {{5, 1, 3}, "Windows XP SP3"},     {{5, 1, 2}, "Windows XP SP2"},
        {{5, 1, 1}, "Windows XP SP1"},     {{5, 1, 0}, "Windows XP"},
        {{5, 0, 4}, "Unknown OS version"}, {{4, 9, 9}, "Unknown OS version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        FakeSystem system;
        system.version = c.version;
        EXPECT_EQ(ComputeOsName(system.Sources()), c.expected);
    }
}

// The system's own registry and version tests, each reached by making the sources
// before it fail.
TEST(ComputeOsName, SystemFallbacks) {
    kx::OsNameSources sources = SystemOsNameSources();
    sources.queryWmi = [] { return std::string(); };
    const std::string productName = ReadProductName();
    EXPECT_FALSE(productName.empty());
    EXPECT_EQ(ComputeOsName(sources), productName);

    // A program whose manifest does not declare Windows 8.1 or later support (as this
    // test program) is told version 6.2 by the version tests.
    sources.readProductName = [] { return std::string(); };
    EXPECT_TRUE(IsWorkstation());
    EXPECT_TRUE(IsVersionAtLeast(6, 2, 0));
    EXPECT_TRUE(IsVersionAtLeast(5, 1, 0));
    EXPECT_FALSE(IsVersionAtLeast(11, 0, 0));
    const std::string name = ComputeOsName(sources);
    EXPECT_TRUE(name == "Windows 8" || name == "Windows 8.1") << name;
}

TEST(ReadProductName, TextOfTheValue) {
    test::TestRegistryKey key("CurrentVersion");
    struct Case {
        const char* what;
        bool keyExists;
        bool valueExists;
        std::string bytes;
        std::string expected;
        DWORD type = REG_SZ;
    };
    const Case cases[] = {
        {"plain text", true, true, std::string("Windows 10 Pro", 15), "Windows 10 Pro"},
        {"no terminating zero", true, true, "Windows 7", "Windows 7"},
        {"buffer filled without zero", true, true, std::string(512, 'P'), std::string(512, 'P'),
         REG_BINARY},  // Wine reads a text value only with room for a zero after it
        {"longest text with zero", true, true, std::string(511, 'P') + '\0', std::string(511, 'P')},
        {"too long", true, true, std::string(600, 'P'), ""},
        {"empty", true, true, std::string(1, '\0'), ""},
        {"no value", true, false, "", ""},
        {"no key", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.keyExists) {
            ASSERT_TRUE(key.Recreate());
        } else {
            key.Remove();
        }
        if (c.valueExists) {
            ASSERT_TRUE(key.SetBytes("ProductName", c.bytes, c.type));
        }
        EXPECT_EQ(ReadProductName(key.Path().c_str()), c.expected);
    }
}

}  // namespace
