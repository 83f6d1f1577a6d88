// Runs the report's camera blocks on their own, for measuring what they cost: loads the
// camera library from the search path, initialises it, prints every camera's block with
// the program's own pauses and then how long the blocks took beyond those pauses.
//   camera_report_runner [rounds, default 1]
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "camera/camera_report.h"
#include "camera/camera_session.h"
#include "loader/tavix_tool.h"

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
    if (rounds < 1) {
        std::cerr << "rounds must be at least 1\n";
        return 2;
    }
    return RunWithTavix([rounds] {
        const std::vector<std::string> names = GetCameraNames();
        ReportContext context;
        for (long round = 1; round <= rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            ReportCameras(context, names);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const auto pauses = 2 * kSystemsInfoPause * static_cast<long>(names.size());
            std::cout << "round " << round << ": " << names.size() << " camera(s) in "
                      << std::chrono::duration<double, std::milli>(elapsed).count() << " ms, "
                      << std::chrono::duration<double, std::milli>(elapsed - pauses).count()
                      << " ms beyond their systems-info pauses of 2 x " << kSystemsInfoPause.count()
                      << " ms each" << std::endl;
        }
    });
}
