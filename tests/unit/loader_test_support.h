// Helpers shared by the loader's tests: the loader's replaceable system calls, checks
// of messages that carry a system text, the simulated TAVIX library on the search path,
// scenario files, the library's call log, the library loaded and initialised, and the
// report's camera phase alone.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "loader/runtime_loader.h"
#include "loader/tavix_binding.h"
#include "report/report_driver.h"
#include "unit/sim_log.h"
#include "unit/test_support.h"

namespace loadertest {

// An error code with the customer bit set: the system has no text for it.
inline constexpr DWORD kCodeWithoutText = 0x2000ABCD;

// Puts the loader's system calls back when the test ends.
class ScopedSystemCalls {
  public:
    ScopedSystemCalls()
        : freeLibrary_(kx::RuntimeLoader::freeLibrary),
          getModuleFileName_(kx::RuntimeLoader::getModuleFileName) {}
    ~ScopedSystemCalls() {
        kx::RuntimeLoader::freeLibrary = freeLibrary_;
        kx::RuntimeLoader::getModuleFileName = getModuleFileName_;
    }
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

  private:
    kx::RuntimeLoader::FreeLibraryFunction freeLibrary_;
    kx::RuntimeLoader::GetModuleFileNameFunction getModuleFileName_;
};

// A FreeLibrary that fails with a code the system has a text for, one that fails with
// a code it has none for (neither frees anything), and a GetModuleFileNameA that fails.
inline BOOL WINAPI FreeLibraryFailsInvalidHandle(HMODULE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
inline BOOL WINAPI FreeLibraryFailsWithoutText(HMODULE) {
    SetLastError(kCodeWithoutText);
    return FALSE;
}
inline DWORD WINAPI GetModuleFileNameFails(HMODULE, LPSTR, DWORD) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
}

// A system error text as it must appear in a report line. Its words differ between
// Windows and Wine, so only its shape is checked.
inline void ExpectSystemTextShape(const std::string& text) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text, "Unknown error");
}

// Compares a text with an expected one in which "{system}" (at most once) stands for a
// system error text.
inline void ExpectText(const std::string& actual, const std::string& expected) {
    const size_t marker = expected.find("{system}");
    if (marker == std::string::npos) {
        EXPECT_EQ(actual, expected);
        return;
    }
    const std::string before = expected.substr(0, marker);
    const std::string after = expected.substr(marker + 8);
    ASSERT_GE(actual.size(), before.size() + after.size()) << actual;
    EXPECT_EQ(actual.substr(0, before.size()), before) << actual;
    EXPECT_EQ(actual.substr(actual.size() - after.size()), after) << actual;
    ExpectSystemTextShape(
        actual.substr(before.size(), actual.size() - before.size() - after.size()));
}

inline void ExpectLines(const std::vector<std::string>& actual,
                        const std::vector<std::string>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        ExpectText(actual[i], expected[i]);
    }
}

inline std::string EnvironmentValue(const char* name) {
    std::vector<char> value(32768, '\0');
    const DWORD length =
        GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    return length < value.size() ? std::string(value.data(), length) : std::string();
}

// The folder of the simulated library lacking tv_md_read_extended.
inline std::string SimVariantFolder() {
    return test::SimFolder() + "variants\\no_tv_md_read_extended\\";
}

// Puts a folder first on this process's search path.
class ScopedSearchPath {
  public:
    explicit ScopedSearchPath(const std::string& folder)
        : path_("PATH", folder + ";" + EnvironmentValue("PATH")) {}

  private:
    test::ScopedEnvironment path_;
};

// A scenario file for the simulated library, written for one test and named by
// TAVIX_SIM_SCENARIO while the object lives.
class ScenarioFile {
  public:
    explicit ScenarioFile(const std::string& json)
        : path_(WriteFile(folder_.Path() + "scenario.json", json)),
          variable_("TAVIX_SIM_SCENARIO", path_) {}

  private:
    static std::string WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    test::TempFolder folder_;
    std::string path_;
    test::ScopedEnvironment variable_;
};

// A scenario file and the library's call log, named by TAVIX_SIM_LOG, for one test.
class SimRun {
  public:
    explicit SimRun(const std::string& scenarioJson) : scenario_(scenarioJson) {}

    // The logged calls in order, without the process id in front of each.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        std::istringstream in(test::ReadFileText(log_.Path()));
        for (std::string line; std::getline(in, line);) {
            const size_t blank = line.find(' ');
            calls.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        }
        return calls;
    }

  private:
    ScenarioFile scenario_;
    test::ScopedSimLog log_;
};

// Frees whatever reference to a library named tavix64.dll a test left in the process,
// so that the next load finds the file the search path names.
inline void ReleaseTavixModule() {
    while (HMODULE module = GetModuleHandleA("tavix64.dll")) {
        if (!FreeLibrary(module)) {
            break;
        }
    }
}

// The program's report sections with the host sections and the memory copy left out:
// the OS is "TestOS", the rest of them print nothing.
inline ReportSections CameraPhaseOnly() {
    ReportSections sections = DefaultReportSections();
    sections.printApplicationInfo = [] {};
    sections.printInstallerVersion = [] {};
    sections.getOsName = [] { return std::string("TestOS"); };
    sections.printLibraryFiles = [] {};
    sections.runMemoryCopyTests = [](ReportContext&) {};
    return sections;
}

// The simulated library with a scenario, loaded from the search path and initialised
// through the program's own sections while the object lives; then uninitialised,
// unloaded and every reference to it released.
class LoadedSim {
  public:
    explicit LoadedSim(const std::string& scenarioJson)
        : scenario_(scenarioJson), path_(test::SimFolder()) {
        CaptureStdout quiet;
        loaded_ = LoadTavixFromPath();
        if (!loaded_) {
            ADD_FAILURE() << "the simulated library did not load: " << quiet.Text();
            return;
        }
        try {
            InitializeTavix();
            initialized_ = true;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    ~LoadedSim() {
        CaptureStdout quiet;
        if (initialized_) {
            UninitializeTavix();
        }
        if (loaded_) {
            UnloadTavix();
        }
        ReleaseTavixModule();
    }
    LoadedSim(const LoadedSim&) = delete;
    LoadedSim& operator=(const LoadedSim&) = delete;

    bool Ready() const { return initialized_; }

  private:
    ScenarioFile scenario_;
    ScopedSearchPath path_;
    bool loaded_ = false;
    bool initialized_ = false;
};

}  // namespace loadertest
