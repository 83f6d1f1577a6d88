// quervalis-compare: compares the camera phases of a site's report and a replay's
// report (compare/report_compare.h). The name messages give is the one it was started
// by, so that scripts/compare-reports, which runs it, speaks as itself.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "compare/compare_cli.h"
#include "compare/console_output.h"

namespace {

std::string ProgramName(const char* argv0) {
    std::string name = argv0 != nullptr && *argv0 != '\0' ? argv0 : "quervalis-compare";
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    if (name.size() > 4) {
        std::string suffix = name.substr(name.size() - 4);
        for (char& c : suffix) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        if (suffix == ".exe") {
            name.resize(name.size() - 4);
        }
    }
    return name;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
    // A reader that stops early (| head) makes writes fail with EPIPE, handled below,
    // instead of ending the program by a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    std::string out, err;
    const int status = compare::RunCompare(arguments, program, out, err);
    if (!err.empty()) {
        compare::WriteText(stderr, err);
    }
    if (!out.empty() && !compare::WriteText(stdout, out)) {
        // A closed pipe is the reader's choice: quiet, and the comparison's status. On
        // Windows the C library reports a pipe closed at the other end as EINVAL or EPIPE.
        if (errno != EPIPE && errno != EINVAL) {
            std::fprintf(stderr, "%s: cannot write the result\n", program.c_str());
            return 2;
        }
    }
    return status;
}
