#include "capture/capture_options.h"

namespace capture {

CaptureOptions ParseCaptureArguments(const std::vector<std::string>& arguments,
                                     std::string& error) {
    CaptureOptions options;
    error.clear();
    bool haveOut = false;
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            options.help = true;
            return options;
        }
        if (argument == "--no-frames") {
            options.frames = false;
        } else if (argument.size() > 1 && argument[0] == '-') {
            error = "unknown option '" + argument + "' (--help prints the usage)";
            return options;
        } else if (haveOut) {
            error = "one output file only, '" + argument + "' is one too many (--help prints the usage)";
            return options;
        } else if (argument.empty()) {
            error = "the output file name is empty (--help prints the usage)";
            return options;
        } else {
            options.outPath = argument;
            haveOut = true;
        }
    }
    if (!haveOut) {
        error = "missing the output file OUT.json (--help prints the usage)";
    }
    return options;
}

}  // namespace capture
