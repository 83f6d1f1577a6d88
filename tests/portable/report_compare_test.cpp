// The report comparison's parts: which lines of a camera phase agree, how a saved
// report's bytes become lines, where the phase lies, and how a long line is shown.
// Built natively too, so it runs under the sanitizers. The program as a whole is
// tested by tests/e2e/compare_reports_test.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/compare_cli.h"
#include "compare/report_compare.h"

namespace {

std::vector<std::string> Lines(const std::string& bytes) {
    compare::ReportLines lines(compare::MemorySource(bytes));
    std::vector<std::string> all;
    for (std::string line; lines.Next(line);) {
        all.push_back(line);
    }
    return all;
}

TEST(ReportCompare, LinesOfTheEncodingsAReportIsSavedIn) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string bytes;
        V lines;
    };
    const Case cases[] = {
        {"empty", "", V{}},
        {"one line feed", "\n", V{""}},
        {"LF, last without one", "a\nb", V{"a", "b"}},
        {"CRLF; a CR inside and at the very end stays", "a\r\nb\rc\r\nd\r", V{"a", "b\rc", "d\r"}},
        {"UTF-8", "S\xC3\xBC\n", V{"S\xC3\xBC"}},
        {"ANSI when not UTF-8", "S\xFC \x80 \x81\n", V{"S\xC3\xBC \xE2\x82\xAC \xEF\xBF\xBD"}},
        {"UTF-8 with its mark, ill-formed parts replaced", "\xEF\xBB\xBF" "a\xE2\x82z\xFF\n",
         V{"a\xEF\xBF\xBDz\xEF\xBF\xBD"}},
        {"UTF-16 LE with its mark", std::string("\xFF\xFE" "a\0\r\0\n\0\xAC\x20\n\0", 12),
         V{"a", "\xE2\x82\xAC"}},
        {"UTF-16 BE, a pair, a lone surrogate, an odd last byte",
         std::string("\xFE\xFF\xD8\x3D\xDE\x00\0\n\xDC\x00\0b\0", 13),
         V{"\xF0\x9F\x98\x80", "\xEF\xBF\xBD" "b\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lines(c.bytes), c.lines) << c.what;
    }
    // Lines longer than the pieces the file is read in.
    const std::string longLine(200000, 'x');
    EXPECT_EQ(Lines(longLine + "\n" + longLine), (V{longLine, longLine}));
}

TEST(ReportCompare, LinesOfThePhaseAgreeWhereTheMachineMayDiffer) {
    const compare::Tolerances two;  // 2 %
    compare::Tolerances fast;
    fast.fast = 0.10;
    struct Case {
        const char* site;
        const char* replay;
        const compare::Tolerances& tolerances;
        const char* why;  // "" when they agree
    };
    const Case cases[] = {
        {"a", "a", two, ""},
        {"a", "b", two, "the lines differ"},
        {"Preparing frame rate tests with 8192 MiB circular buffer...",
         "Preparing frame rate tests with 12 MiB circular buffer...", two, ""},
        {"Preparing frame rate tests with 8192 MiB circular buffer...",
         "Preparing frame rate tests with  MiB circular buffer...", two, "the lines differ"},
        {"Path: 'C:\\Program Files\\TAVIX\\'", "Path: 'Z:\\build\\sim\\'", two, ""},
        {"Path: '\\\\server\\share\\' and 'C:\\a'", "Path: 'D:\\' and '\\\\x'", two, ""},
        {"Name: 'Korvalenta'", "Name: 'Korvalent'", two, "the lines differ"},
        {"P0 ('A'), S0 ('B'): 20 FPS", "P0 ('A'), S0 ('B'): 20.2 FPS", two, ""},
        {"P0 ('A'), S0 ('B'): 20 FPS", "P0 ('A'), S0 ('B'): 20.6 FPS", two,
         "the rates differ by 3 %, more than 2 %"},
        {"P0 ('A'), S0 ('B'): 0 FPS", "P0 ('A'), S0 ('B'): 1 FPS", two,
         "the rates differ by from 0, more than 2 %"},
        {"P0 ('A'), S0 ('B'): 1000 FPS", "P0 ('A'), S0 ('B'): 920 FPS", fast, ""},
        {"P0 ('A'), S0 ('B'): 20 FPS", "P0 ('A'), S0 ('B'): 20.6 FPS", fast,
         "the rates differ by 3 %, more than 2 %"},
        {"P0 ('A'), S0 ('B'): 1_000 FPS", "P0 ('A'), S0 ('B'): 1000.0 FPS", two, ""},
        {"P0 ('A'), S0 ('B'): N/A FPS", "P0 ('A'), S0 ('B'): N/A FPS", two, ""},
        {"P0 ('A'), S0 ('B'): N/A FPS", "P0 ('A'), S0 ('B'): 0.5 FPS", two, "the rates differ"},
        {"P0 ('A'), S0 ('B'): inf FPS", "P0 ('A'), S0 ('B'): nan FPS", two,
         "the rates differ by nan %, more than 2 %"},
        {"P0 ('A'), S0 ('B'): 20 FPS", "P0 ('A'), S1 ('B'): 20 FPS", two,
         "the port or speed differs"},
        // Port and speed texts may hold anything, "), S" too.
        {"P0 ('x), S9 (y'), S0 (): 5 FPS", "P0 ('x), S9 (y'), S0 (): 5.01 FPS", two, ""},
        // Not rate lines: compared as text.
        {"P0 (), S0 ():  5 FPS", "P0 (), S0 ():  5.01 FPS", two, "the lines differ"},
        {"P0 (), S0 (): 5 FPS!", "P0 (), S0 (): 5.01 FPS!", two, "the lines differ"},
        {"P (), S0 (): 5 FPS", "P (), S0 (): 5.01 FPS", two, "the lines differ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare::CompareLines(c.site, c.replay, c.tolerances), c.why)
            << c.site << " | " << c.replay;
    }
    // A line a backtracking pattern takes hours over (linear here: a test's timeout
    // would catch the difference, no assertion on time).
    std::string hostile = "P0 (";
    for (int i = 0; i < 400000; ++i) {
        hostile += "), S0 (): x ";
    }
    EXPECT_EQ(compare::CompareLines(hostile + "!", hostile + "?", two), "the lines differ");
    EXPECT_EQ(compare::CompareLines(hostile + "): 1 FPS", hostile + "): 1.01 FPS", two), "");
}

TEST(ReportCompare, LongLinesAreShownAsExcerptsAroundTheDifference) {
    EXPECT_EQ(compare::Shown("short", 2), "short");
    std::string line(5000, 'a');
    line[2500] = 'X';
    const std::string shown = compare::Shown(line, 2500);
    EXPECT_LT(shown.size(), 1000u);
    EXPECT_EQ(shown.substr(0, 200), std::string(200, 'a'));
    EXPECT_NE(shown.find("[... 2200 bytes ...]"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(100, 'a') + "X"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[... 2000 more bytes; 5000 in all]"), std::string::npos) << shown;
    // Never cut inside a UTF-8 character.
    std::string wide;
    for (int i = 0; i < 1000; ++i) {
        wide += "\xE2\x82\xAC";
    }
    const std::string cut = compare::Shown(wide, 1501);
    EXPECT_EQ(cut.substr(0, 198), wide.substr(0, 198));
    EXPECT_EQ(cut.find("\xE2\x82\xAC[..."), 195u) << cut.substr(0, 220);
}

compare::Comparison Compare(const std::string& site, const std::string& replay) {
    compare::ReportLines a(compare::MemorySource(site)), b(compare::MemorySource(replay));
    return compare::CompareReports(a, b, compare::Tolerances{}, "site", "replay.txt");
}

TEST(ReportCompare, ThePhaseRunsFromTheVersionToTheUnloading) {
    const std::string site =
        "Path: 'C:\\x'\nTAVIX API version: 3.2.1\nVendor: 'K'\nTAVIX library unloaded\n1 GB/s\n";
    struct Case {
        const char* what;
        std::string replay;
        compare::Status status;
        std::string message;
    };
    const Case cases[] = {
        {"the same", site, compare::Status::Match,
         "The camera phases match: 3 lines compared (site lines 2-4, replay.txt lines 2-4; "
         "rates within 2 %)"},
        {"a line before and other figures after", "x\n" + site + "2 GB/s\n", compare::Status::Match,
         "The camera phases match: 3 lines compared (site lines 2-4, replay.txt lines 3-5; "
         "rates within 2 %)"},
        {"another vendor", "TAVIX API version: 3.2.1\nVendor: 'L'\nTAVIX library unloaded\n",
         compare::Status::Differ,
         "The camera phases differ (the lines differ):\n"
         "  site:       line 3: Vendor: 'K'\n"
         "  replay.txt: line 2: Vendor: 'L'"},
        {"saved while it ran", "TAVIX API version: 3.2.1\nVendor: 'K'\n", compare::Status::Differ,
         "The camera phases differ (one camera phase ends earlier):\n"
         "  site:       line 4: TAVIX library unloaded\n"
         "  replay.txt: ends after line 2 (2 lines of its camera phase)"},
        {"no phase", "a\nb\n", compare::Status::Differ,
         "The camera phases differ (one camera phase ends earlier):\n"
         "  site:       line 2: TAVIX API version: 3.2.1\n"
         "  replay.txt: ends after line 2 (no camera phase)"},
    };
    for (const Case& c : cases) {
        const compare::Comparison result = Compare(site, c.replay);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
    }
    const std::string unknown = "TAVIX API version UNKNOWN, library unloaded\nmore\n";
    const compare::Comparison one = Compare(unknown, unknown + "other\n");
    EXPECT_EQ(one.status, compare::Status::Match);
    EXPECT_EQ(one.compared, 1u);
    EXPECT_EQ(Compare("a\n", "b\n").status, compare::Status::NoPhase);
}

TEST(ReportCompare, ArgumentsAsBefore) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* err;  // the end of the error text
    };
    const Case cases[] = {
        {{}, 2, "error: the following arguments are required: SITE.txt, REPLAY.txt\n"},
        {{"a"}, 2, "error: the following arguments are required: REPLAY.txt\n"},
        {{"a", "b", "c"}, 2, "error: unrecognized arguments: c\n"},
        {{"--tolerance", "x", "a", "b"}, 2, "error: argument --tolerance: invalid float value: 'x'\n"},
        {{"--tolerance", "-1", "a", "b"}, 2, "error: --tolerance must be 0 or more\n"},
        {{"--fast-tolerance=nan", "a", "b"}, 2, "error: --fast-tolerance must be 0 or more\n"},
        {{"a", "b", "--tolerance"}, 2, "error: argument --tolerance: expected one argument\n"},
        {{"-x", "a", "b"}, 2, "error: unrecognized arguments: -x\n"},
        {{"--", "/nonexistent/a", "b"}, 2, "cmp: cannot read /nonexistent/a: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(compare::RunCompare(c.arguments, "cmp", out, err), c.status) << err;
        EXPECT_EQ(out, "");
        const std::string end = c.err;
        EXPECT_TRUE(err.size() >= end.size() && err.compare(err.size() - end.size(), end.size(), end) == 0)
            << err;
    }
    std::string out, err;
    EXPECT_EQ(compare::RunCompare({"--he"}, "cmp", out, err), 0);
    EXPECT_EQ(out.rfind("usage: cmp [-h] [--tolerance PERCENT] [--fast-tolerance PERCENT]\n"
                        "           SITE.txt REPLAY.txt\n",
                        0),
              0u)
        << out;
}

}  // namespace
