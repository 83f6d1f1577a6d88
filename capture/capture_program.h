// The capture tool's run: its arguments in, its exit code out. Runs the report on the
// TAVIX library through the recorder and writes the scenario file and, beside it, the
// site's report (site.json, site.txt), each whole or not at all.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/report_context.h"
#include "capture/site_capture.h"

namespace capture {

// Exit codes: the files were written; a fault met while capturing; bad arguments; the
// files were written, but a camera was left with a value the capture had changed and
// could not write back, or a close or the uninitialisation failed (named on the standard
// error); see kExitCallHung.
inline constexpr int kExitWritten = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotPutBack = 3;
// The file was written up to a library call that did not return within the call
// timeout; the call and its camera are named on the standard error, and what the
// capture had changed on that camera as not put back. The process ends without
// waiting for the call.
inline constexpr int kExitCallHung = 4;

// Runs the tool on its arguments (UTF-8): progress and the summary on out, a fault as
// one line on err. context carries the frame signal and the request to stop (Ctrl+C);
// a stopped capture writes nothing. The settings' frame buffer and progress are the
// tool's own.
int RunCapture(const std::vector<std::string>& arguments, ReportContext& context, std::ostream& out,
               std::ostream& err, const CaptureSettings& settings = {});

}  // namespace capture
