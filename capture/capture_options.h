// The capture tool's command line: quervalis-capture.exe [--no-frames] OUT.json. No
// Windows header.
#pragma once

#include <string>
#include <vector>

namespace capture {

inline constexpr const char* kUsage =
    "Usage: quervalis-capture.exe [--no-frames] OUT.json\n"
    "Writes the scenario file of every camera the TAVIX library finds on this workstation,\n"
    "for the simulated library to replay.\n"
    "  --no-frames  do not time the frame rates (a few seconds instead of about 5 s per\n"
    "               readout port and speed); the replay then shows N/A FPS\n"
    "  --help       print this text\n";

struct CaptureOptions {
    bool help = false;
    bool frames = true;
    std::string outPath;
};

// The options, or the one-line error text in error (options then unusable).
CaptureOptions ParseCaptureArguments(const std::vector<std::string>& arguments, std::string& error);

}  // namespace capture
