// The capture tool's command line: quervalis-capture.exe [--no-frames] [--no-memory-copy]
// [--call-timeout SECONDS] OUT.json. No Windows header.
#pragma once

#include <string>
#include <vector>

namespace capture {

inline constexpr const char* kUsage =
    "Usage: quervalis-capture.exe [--no-frames] [--no-memory-copy] [--call-timeout SECONDS]\n"
    "                             OUT.json\n"
    "Runs the Quervalis report on this workstation and writes OUT.json, the scenario of every\n"
    "camera the TAVIX library finds, for the simulated library to replay, and beside it\n"
    "OUT.txt, the report as the Quervalis window shows it. Send both files to support.\n"
    "  --no-frames     do not time the frame rates (a few seconds instead of about 5 s per\n"
    "                  readout port and speed); the replay then shows N/A FPS\n"
    "  --no-memory-copy\n"
    "                  leave the memory-copy measurement out of the report (it takes two\n"
    "                  buffers of up to 8 GiB); OUT.txt then says so\n"
    "  --call-timeout SECONDS\n"
    "                  how long one library call may take (default 60, 1 to 86400); a call\n"
    "                  that has not returned by then ends the capture: the file is written\n"
    "                  up to that call, which the replay then holds too (exit code 4)\n"
    "  --help          print this text\n"
    "Exit codes: 0 written; 1 failed or stopped, nothing written; 2 bad arguments;\n"
    "3 written, but a camera was left changed (or not closed); 4 written up to a call that\n"
    "did not return.\n";

// The longest a library call may take before the capture ends without it.
inline constexpr unsigned kDefaultCallTimeoutSeconds = 60;
inline constexpr unsigned kMaxCallTimeoutSeconds = 24 * 60 * 60;

struct CaptureOptions {
    bool help = false;
    bool frames = true;
    bool memoryCopy = true;
    unsigned callTimeoutSeconds = kDefaultCallTimeoutSeconds;
    std::string outPath;
};

// The options, or the one-line error text in error (options then unusable).
CaptureOptions ParseCaptureArguments(const std::vector<std::string>& arguments, std::string& error);

}  // namespace capture
