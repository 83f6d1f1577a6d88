// quervalis-compare: compares the camera phases of a site's report and a replay's
// report (compare/report_compare.h). The name messages give is the one it was started
// by, so that scripts/compare-reports, which runs it, speaks as itself.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "compare/report_compare.h"
#include "report/utf8.h"

namespace {

int Run(std::vector<std::string> arguments) {
#ifdef SIGPIPE
    // A reader that stops early (| head) makes writes fail with EPIPE, handled below,
    // instead of ending the program by a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The name without its folder and without ".exe" in any case.
    std::string program =
        !arguments.empty() && !arguments[0].empty() ? arguments[0] : "quervalis-compare";
    program.erase(0, program.find_last_of("/\\") + 1);
    if (program.size() > 4 && (program.ends_with(".exe") || program.ends_with(".EXE"))) {
        program.resize(program.size() - 4);
    }
    if (!arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    std::string out, err;
    const int status =
        compare::RunCompare(arguments, program, out, err, compare::SystemCodePages());
    if (!err.empty()) {
        compare::WriteText(stderr, err);
    }
    // A closed pipe is the reader's choice: quiet, and the comparison's status. On
    // Windows the C library reports a pipe closed at the other end as EINVAL or EPIPE.
    if (!out.empty() && !compare::WriteText(stdout, out) && errno != EPIPE && errno != EINVAL) {
        std::fprintf(stderr, "%s: cannot write the result\n", program.c_str());
        return 2;
    }
    return status;
}

}  // namespace

#ifdef _WIN32
// wmain: the arguments as the system has them, in UTF-16, taken as UTF-8 (the reports
// open by their wide names), so that a report of any name is compared; main's would
// come in the ANSI code page, what it lacks as '?'.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(kx::Utf8FromWide(argv[i]));
    }
    return Run(std::move(arguments));
}
#else
int main(int argc, char** argv) {
    return Run(std::vector<std::string>(argv, argv + argc));
}
#endif
