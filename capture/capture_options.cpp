/*
 * Reads the argument list once from left to right into CaptureOptions and stops at the first
 * fault, leaving its one-line text in error, or at a request for help. An option after the output
 * file is taken as readily as one before it.
 */
#include "capture/capture_options.h"

namespace capture {

namespace {

// Decimal digits only, within 1 to kMaxCallTimeoutSeconds.
bool ParseSeconds(const std::string& text, unsigned& seconds) {
    // At most five digits keeps std::stoul well within range: "99999" converts and fails the limit
    // below, "00060" gives 60, "000060" is refused unread.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(text);
    if (value < 1 || value > kMaxCallTimeoutSeconds) {
        return false;
    }
    seconds = static_cast<unsigned>(value);
    return true;
}

}  // namespace

CaptureOptions ParseCaptureArguments(const std::vector<std::string>& arguments,
                                     std::string& error) {
    CaptureOptions options;
    error.clear();
    bool haveOut = false;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const std::string& argument = *it;
        // Help ends the parse with error still empty, so a missing output file or a bad argument
        // after it goes unreported.
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            options.help = true;
            return options;
        }
        if (argument == "--no-frames") {
            options.frames = false;
        } else if (argument == "--no-memory-copy") {
            options.memoryCopy = false;
        } else if (argument == "--call-timeout") {
            // The increment consumes the value, and the end test must come first, since the option
            // may be the last argument.
            if (++it == arguments.end() || !ParseSeconds(*it, options.callTimeoutSeconds)) {
                error = "--call-timeout takes a number of seconds, 1 to " +
                        std::to_string(kMaxCallTimeoutSeconds) + " (--help prints the usage)";
                return options;
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" is too short to count as an option and goes on to the output file
            // branches.
            error = "unknown option '" + argument + "' (--help prints the usage)";
            return options;
        } else if (haveOut) {
            error = "one output file only, '" + argument +
                    "' is one too many (--help prints the usage)";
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
