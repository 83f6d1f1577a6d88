// Helpers for the Windows unit tests: where the build's files are, captured output,
// environment variables for one test.
#pragma once

#include <windows.h>

#include <string>

#include "portable/capture_stdout.h"

namespace test {

// The folder of the running test program, with its trailing backslash
// (<build>\tests\).
std::string ExeFolder();
// The build folder of the Windows build, with its trailing backslash (<build>\).
std::string BuildFolder();
// The simulated camera library built for the tests (<build>\sim\tavix64.dll) and its
// folder.
std::string SimFolder();
std::string SimLibraryPath();
// A scenario file of tests\scenarios, copied into the build (<build>\tests\scenarios\).
std::string ScenarioPath(const std::string& name);
// A fresh, empty temporary folder, with its trailing backslash; removed with its
// content when the object goes.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};
// Sets an environment variable of this process for the life of the object.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const std::string& name, const std::string& value);
    // A value outside the ANSI code page (a path in any language).
    ScopedEnvironment(const std::string& name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::string previous_;
    bool hadPrevious_;
};
// Ends the test process with a message on the standard error stream when the object
// still exists after the given number of seconds: for a test whose failure is a call
// that never returns, so that it fails with its message instead of hanging.
class Watchdog {
  public:
    Watchdog(int seconds, const char* message);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    HANDLE disarmed_;
    HANDLE thread_;
};
// Lets this test process redirect its standard output as the window program does, and
// puts it back when the object goes. A console program under Wine holds a console
// without a window, which the redirection takes for a failure; the window program
// holds none, so the console is released first, as it would be there.
class StandardOutputRestorer {
  public:
    StandardOutputRestorer();
    ~StandardOutputRestorer();
    StandardOutputRestorer(const StandardOutputRestorer&) = delete;
    StandardOutputRestorer& operator=(const StandardOutputRestorer&) = delete;

  private:
    int saved_;
};
// The whole text of a window, a text box for instance.
std::wstring WindowText(HWND window);
// A file name as a test name's part: letters and digits kept, anything else "_"
// ("two_cameras.json" gives "two_cameras_json").
std::string TestNameOfFile(const std::string& fileName);
// Reads a whole file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// The headers of a 64-bit program file; false when the file is too short to hold them.
bool ReadProgramHeaders(const std::string& path, IMAGE_NT_HEADERS64& headers);

}  // namespace test
