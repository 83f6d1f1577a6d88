// The call log of the simulated camera library as tests read it: one SimCall per
// line, and the checks every test of camera code wants (each camera closed exactly
// once, nothing called after its close or after the library's uninitialisation).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "unit/test_support.h"

namespace test {

// One line of the log: "<pid> <entry>(<args>) -> <result>[ <outputs>]", or a line of
// the library's loading ("<pid> DLL_PROCESS_ATTACH", "<pid> DLL_PROCESS_DETACH ...").
struct SimCall {
    std::string entry;                           // "tv_cam_open", "DLL_PROCESS_DETACH"
    std::map<std::string, std::string> args;     // as written: texts keep quotes and escapes
    std::string result;                          // "1", "0", "2", "-42"; empty for DLL lines
    std::map<std::string, std::string> outputs;  // also "error", "message", "injected"
    std::string line;                            // the whole line
    std::string pid;
    std::size_t lineNumber = 0;  // 1-based

    bool Succeeded() const { return result == "1"; }
    // An argument or output; empty when the line has none of that name.
    std::string Arg(const std::string& name) const;
    std::string Out(const std::string& name) const;
};

// The text inside a logged "..." value, its escapes undone; the value itself when it
// is not quoted.
std::string SimLogText(const std::string& value);

class SimLog {
  public:
    // Reads a log file; a file that cannot be read gives no calls.
    explicit SimLog(const std::string& path);
    static SimLog FromText(const std::string& text);

    const std::vector<SimCall>& Calls() const { return calls_; }
    std::vector<SimCall> CallsOf(const std::string& entry) const;

    // "" when every camera opened (tv_cam_open -> 1 handle=H) is closed exactly once
    // afterwards (one tv_cam_close(handle=H) call, whatever its result), else a
    // description of the first violation.
    std::string CheckCamerasClosedOnce() const;
    // "" when no call uses a handle after its tv_cam_close (until a new open returns
    // it) and no tv_ call follows a successful tv_tavix_uninit except a new
    // tv_tavix_get_ver or tv_tavix_init, else a description of the first violation.
    std::string CheckNothingAfterClose() const;

  private:
    SimLog() = default;
    void Parse(const std::string& text);

    std::vector<SimCall> calls_;
};

// A fresh log file named by TAVIX_SIM_LOG for the life of the object. Create it before
// the library is loaded and let it end after the library is unloaded: the library
// keeps the file open while the variable names it.
class ScopedSimLog {
  public:
    ScopedSimLog();
    const std::string& Path() const { return path_; }
    SimLog Read() const { return SimLog(path_); }

  private:
    TempFolder folder_;
    std::string path_;
    ScopedEnvironment variable_;
};

}  // namespace test
