// Runs the report's frame-rate measurement on its own, for checking its accuracy and
// its cost: loads the camera library from the search path, initialises it and measures
// every camera it lists with the program's own timing, printing the section's lines.
//   framerate_runner [buffer MiB, default 64]   MeasureFrameRates per camera, with a
//                                               buffer of that size
//   framerate_runner --section                  the whole section as the report runs it:
//                                               its buffer sized from free memory and
//                                               filled before the first camera
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "camera/camera_session.h"
#include "framerate/frame_rate_section.h"
#include "loader/tavix_tool.h"

int main(int argc, char** argv) {
    const bool section = argc > 1 && std::string(argv[1]) == "--section";
    const std::uint64_t mib = argc > 1 && !section ? std::strtoull(argv[1], nullptr, 10) : 64;
    if (mib == 0) {
        std::cerr << "buffer size must be at least 1 MiB\n";
        return 2;
    }
    return RunWithTavix([section, mib] {
        ReportContext context;
        if (section) {
            RunFrameRateTests(context, GetCameraNames());
            return;
        }
        std::vector<std::uint8_t> buffer(mib << 20);
        for (const std::string& name : GetCameraNames()) {
            std::cout << "Camera '" << name << "'" << std::endl;
            MeasureFrameRates(context, name, buffer.data(), buffer.size());
        }
    });
}
