// The capture tool's run: its arguments in, its exit code out. Loads the TAVIX library
// the way the report does, captures the site and writes the scenario file whole or not
// at all.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/report_context.h"
#include "camera/identity_fields.h"
#include "framerate/frame_rate_section.h"

namespace capture {

// Exit codes: the file was written; a fault met while capturing; bad arguments; the
// file was written, but a camera was left with a value the capture had changed and
// could not write back (named on the standard error).
inline constexpr int kExitWritten = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotPutBack = 3;

// What the tool takes from the system: the program uses the defaults; tests shorten
// the waits.
struct CaptureEnvironment {
    kx::FrameRateTiming timing;
    std::chrono::milliseconds systemsInfoPause = kSystemsInfoPause;
    std::chrono::milliseconds abortRetryPause{200};
    // Bytes per MiB of the frame-rate buffer's size: 2^20 in the program; tests take a
    // smaller unit, so that each capture does not fill 1792 MiB.
    std::uint64_t bytesPerMiB = std::uint64_t{1} << 20;
};

// Runs the tool on its arguments (UTF-8): progress and the summary on out, a fault as one line on err. context
// carries the frame signal and the request to stop (Ctrl+C); a stopped capture writes
// nothing.
int RunCapture(const std::vector<std::string>& arguments, ReportContext& context, std::ostream& out,
               std::ostream& err, const CaptureEnvironment& environment = {});

}  // namespace capture
