/*
 * Runs the capture tool's argument parser over a table of command lines and compares the options
 * it returns and the error text it sets. An accepted line must leave the error empty and give the
 * expected options; a refused one must give an error with the expected start, and its options are
 * not looked at.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_options.h"

namespace {

// One command line and its expected outcome. In rows with an errorStart the other expected values
// serve only to fill the row.
struct ArgumentCase {
    std::vector<std::string> arguments;
    bool help;
    bool frames;
    std::string outPath;
    std::string errorStart;  // empty: no error
    // Rows that leave this out check that the parser keeps the default.
    unsigned callTimeout = capture::kDefaultCallTimeoutSeconds;
};

TEST(CaptureOptions, ParsesTheCommandLine) {
    // The timeout is tested at its edges: 86400 is accepted, 0 and 86401 are refused. Options may
    // stand before or after the file name.
    const std::vector<ArgumentCase> cases = {
        {{"site.json"}, false, true, "site.json", ""},
        {{"--no-frames", "site.json"}, false, false, "site.json", ""},
        {{"site.json", "--no-frames"}, false, false, "site.json", ""},
        {{"--help"}, true, true, "", ""},
        {{"site.json", "-h"}, true, true, "site.json", ""},
        {{}, false, true, "", "missing the output file"},
        {{"--no-frames"}, false, false, "", "missing the output file"},
        {{"a.json", "b.json"}, false, true, "a.json", "one output file only, 'b.json'"},
        {{"--frames", "a.json"}, false, true, "", "unknown option '--frames'"},
        {{""}, false, true, "", "the output file name is empty"},
        {{"--call-timeout", "2", "a.json"}, false, true, "a.json", "", 2},
        {{"a.json", "--call-timeout", "86400"}, false, true, "a.json", "", 86400},
        {{"--call-timeout", "0", "a.json"}, false, true, "", "--call-timeout takes"},
        {{"--call-timeout", "86401", "a.json"}, false, true, "", "--call-timeout takes"},
        {{"--call-timeout", "-5", "a.json"}, false, true, "", "--call-timeout takes"},
        {{"a.json", "--call-timeout"}, false, true, "", "--call-timeout takes"},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::string error;
        const capture::CaptureOptions options = capture::ParseCaptureArguments(c.arguments, error);
        // An empty errorStart makes this comparison true for any error, so the next check is
        // needed to catch an unexpected one.
        EXPECT_EQ(error.substr(0, c.errorStart.size()), c.errorStart);
        EXPECT_EQ(error.empty(), c.errorStart.empty()) << error;
        if (c.errorStart.empty()) {
            EXPECT_EQ(options.help, c.help);
            EXPECT_EQ(options.frames, c.frames);
            EXPECT_EQ(options.outPath, c.outPath);
            EXPECT_EQ(options.callTimeoutSeconds, c.callTimeout);
        }
    }
}

}  // namespace
