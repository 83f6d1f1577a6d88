// The report comparison's parts: which lines of a camera phase agree, how a saved
// report's bytes become lines, where the phase lies, how a long line is shown, and the
// command line. Built natively too, so it runs under the sanitizers. The program as a
// whole is tested by tests/e2e/compare_reports_test.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compare/report_compare.h"
#include "report/program_version.h"
#include "temp_folder.h"

namespace {

// Tests the comparison of two camera reports, from single bytes to the finished command.
// DecodeReport turns raw bytes into UTF-8 text, which NextLine splits; CompareLines judges one
// pair of lines, and CompareReports finds the phase in each text and lines the two up. RunCompare
// adds options, file reading and an exit status: 0 for a match, 1 for a difference, 2 for a
// refused command line or file. Two helpers, one listing a text's lines and one comparing two byte
// strings, feed the tests. Many messages are checked word for word, so a changed wording has to be
// changed here too.
std::vector<std::string> Lines(const std::string& bytes) {
    const std::string text = compare::DecodeReport(bytes);
    std::vector<std::string> all;
    std::size_t at = 0;
    for (std::string_view line; compare::NextLine(text, at, line);) {
        // The line is a view into the decoded text, which dies when this function returns, so it
        // is copied into a string of its own.
        all.emplace_back(line);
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
    // The UTF-16 rows pass a length because their bytes contain zeros, at which a plain literal
    // would end. Literals are split where a hex escape would swallow the next character, as the a
    // after the UTF-8 mark. In the ANSI row 0xFC before a space is not UTF-8, so the text is read
    // as code page 1252: 0x80 gives the euro sign, and 0x81, which has no character there, U+FFFD.
    // In the big-endian row D83D DE00 is the pair for U+1F600.
    const Case cases[] = {
        {"empty", "", V{}},
        {"one line feed", "\n", V{""}},
        {"LF, last without one", "a\nb", V{"a", "b"}},
        {"CRLF; a CR inside and at the very end stays", "a\r\nb\rc\r\nd\r", V{"a", "b\rc", "d\r"}},
        {"UTF-8", "S\xC3\xBC\n", V{"S\xC3\xBC"}},
        {"ANSI when not UTF-8", "S\xFC \x80 \x81\n", V{"S\xC3\xBC \xE2\x82\xAC \xEF\xBF\xBD"}},
        {"UTF-8 with its mark, ill-formed parts replaced",
         "\xEF\xBB\xBF"
         "a\xE2\x82z\xFF\n",
         V{"a\xEF\xBF\xBDz\xEF\xBF\xBD"}},
        {"UTF-16 LE with its mark",
         std::string("\xFF\xFE"
                     "a\0\r\0\n\0\xAC\x20\n\0",
                     12),
         V{"a", "\xE2\x82\xAC"}},
        {"UTF-16 BE, a pair, a lone surrogate, an odd last byte",
         std::string("\xFE\xFF\xD8\x3D\xDE\x00\0\n\xDC\x00\0b\0", 13),
         V{"\xF0\x9F\x98\x80",
           "\xEF\xBF\xBD"
           "b\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lines(c.bytes), c.lines) << c.what;
    }
    // Lines longer than the pieces the file is read in.
    const std::string longLine(200000, 'x');
    // The second line has no line feed and must still come back whole. The extra parentheses keep
    // the macro from taking the comma inside the braces as the start of another argument.
    EXPECT_EQ(Lines(longLine + "\n" + longLine), (V{longLine, longLine}));
}

TEST(ReportCompare, LinesOfThePhaseAgreeWhereTheMachineMayDiffer) {
    const compare::Tolerances two;  // 2 %
    compare::Tolerances fast;
    // The wider limit applies to high rates: with it 1000 against 920 (8 %) agrees, while 20
    // against 20.6 (3 %) still fails at the ordinary 2 %.
    fast.fast = 0.10;
    struct Case {
        const char* site;
        const char* replay;
        const compare::Tolerances& tolerances;
        const char* why;  // "" when they agree
    };
    // The percentage is taken from the site's rate: 1.5e+06 against 1.4e+06 is 0.1/1.5 = 6.67 %,
    // where dividing by the replay's rate would give 7.14 %. The buffer size may differ but has to
    // be there, so the row with nothing before MiB fails. Text that merely resembles a rate line
    // falls back to exact comparison, where 5 against 5.01 differs.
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
        {"Failure while unloading TAVIX (Failed to unload library 'C:\\T\\tavix64.dll' (x))",
         "Failure while unloading TAVIX (Failed to unload library 'Z:\\sim\\tavix64.dll' (x))", two,
         ""},
        // A camera's texts are its own, however much they look like a path.
        {"Camera 0 ('C:\\Cam\\One'):", "Camera 0 ('C:\\Cam\\Two'):", two, "the lines differ"},
        {"Vendor name: 'D:\\Korvalenta'", "Vendor name: 'D:\\Other'", two, "the lines differ"},
        {"Port 0: '\\\\a'", "Port 0: '\\\\b'", two, "the lines differ"},
        {"P0 ('A'), S0 ('B'): 20 FPS", "P0 ('A'), S0 ('B'): 20.2 FPS", two, ""},
        {"P0 ('A'), S0 ('B'): 20 FPS", "P0 ('A'), S0 ('B'): 20.6 FPS", two,
         "the rates differ by 3 %, more than 2 %"},
        {"P0 ('A'), S0 ('B'): 0 FPS", "P0 ('A'), S0 ('B'): 1 FPS", two,
         "the rates differ by from 0, more than 2 %"},
        {"P0 ('A'), S0 ('B'): 1000 FPS", "P0 ('A'), S0 ('B'): 920 FPS", fast, ""},
        {"P0 ('A'), S0 ('B'): 20 FPS", "P0 ('A'), S0 ('B'): 20.6 FPS", fast,
         "the rates differ by 3 %, more than 2 %"},
        {"P0 ('A'), S0 ('B'): 1000 FPS", "P0 ('A'), S0 ('B'): 1000.0 FPS", two, ""},
        {"P0 ('A'), S0 ('B'): 1.5e+06 FPS", "P0 ('A'), S0 ('B'): 1.49e+06 FPS", two, ""},
        {"P0 ('A'), S0 ('B'): 1.5e+06 FPS", "P0 ('A'), S0 ('B'): 1.4e+06 FPS", two,
         "the rates differ by 6.67 %, more than 2 %"},
        // Only numbers as the report writes them are rates.
        {"P0 ('A'), S0 ('B'): 1_000 FPS", "P0 ('A'), S0 ('B'): 1000 FPS", two, "the rates differ"},
        {"P0 ('A'), S0 ('B'): +20 FPS", "P0 ('A'), S0 ('B'): 20 FPS", two, "the rates differ"},
        {"P0 ('A'), S0 ('B'): inf FPS", "P0 ('A'), S0 ('B'): INF FPS", two, "the rates differ"},
        {"P0 ('A'), S0 ('B'): 20. FPS", "P0 ('A'), S0 ('B'): 20 FPS", two, "the rates differ"},
        {"P0 ('A'), S0 ('B'): N/A FPS", "P0 ('A'), S0 ('B'): N/A FPS", two, ""},
        {"P0 ('A'), S0 ('B'): N/A FPS", "P0 ('A'), S0 ('B'): 0.5 FPS", two, "the rates differ"},
        {"P0 ('A'), S0 ('B'): 20 FPS", "P0 ('A'), S1 ('B'): 20 FPS", two,
         "the port or speed differs"},
        // Port and speed texts may hold anything, "), S" too.
        {"P0 ('x), S9 (y'), S0 (): 5 FPS", "P0 ('x), S9 (y'), S0 (): 5.01 FPS", two, ""},
        // Not rate lines: compared as text.
        {"P0 (), S0 ():  5 FPS", "P0 (), S0 ():  5.01 FPS", two, "the lines differ"},
        {"P0 (), S0 (): 5 FPS!", "P0 (), S0 (): 5.01 FPS!", two, "the lines differ"},
        {"P (), S0 (): 5 FPS", "P (), S0 (): 5.01 FPS", two, "the lines differ"},
        // White space is ASCII's: a tab ends the rate's text, a no-break space does not.
        {"P0 (), S0 ():\t5 FPS", "P0 (), S0 ():\t5.01 FPS", two, "the lines differ"},
        {"P0 (), S0 ():\xC2\xA0"
         "5 FPS",
         "P0 (), S0 ():\xC2\xA0"
         "5.01 FPS",
         two, "the lines differ"},
        {"P0 (), S0 (x y): 5 FPS", "P0 (), S0 (x y): 5.01 FPS", two, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare::CompareLines(c.site, c.replay, c.tolerances), c.why)
            << c.site << " | " << c.replay;
    }
    // A line a backtracking pattern takes hours over (linear here: a test's timeout
    // would catch the difference, no assertion on time).
    std::string hostile = "P0 (";
    // Each of the 400000 turns adds another place where the port's text could end and the speed's
    // begin, about 4.8 million bytes in all, so a matcher that retries the splits would need time
    // far out of proportion to the length.
    for (int i = 0; i < 400000; ++i) {
        hostile += "), S0 (): x ";
    }
    EXPECT_EQ(compare::CompareLines(hostile + "!", hostile + "?", two), "the lines differ");
    // With a rate at its end the same text is a rate line again: port and speed texts are equal,
    // and 1 against 1.01 is 1 %, inside the 2 %.
    EXPECT_EQ(compare::CompareLines(hostile + "): 1 FPS", hostile + "): 1.01 FPS", two), "");
}

TEST(ReportCompare, LongLinesAreShownAsExcerptsAroundTheDifference) {
    EXPECT_EQ(compare::Shown("short", 2), "short");
    std::string line(5000, 'a');
    line[2500] = 'X';
    const std::string shown = compare::Shown(line, 2500);
    EXPECT_LT(shown.size(), 1000u);
    EXPECT_EQ(shown.substr(0, 200), std::string(200, 'a'));
    // The first 200 bytes are kept and the text resumes 100 bytes before the difference, at 2400,
    // so 2400 - 200 = 2200 bytes are left out.
    EXPECT_NE(shown.find("[... 2200 bytes ...]"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(100, 'a') + "X"), std::string::npos) << shown;
    // The second excerpt ends at byte 3000, which leaves 2000 of the 5000. The 200 + 600 bytes
    // shown and the two notes stay under the 1000 checked above.
    EXPECT_NE(shown.find("[... 2000 more bytes; 5000 in all]"), std::string::npos) << shown;
    // Never cut inside a UTF-8 character.
    std::string wide;
    for (int i = 0; i < 1000; ++i) {
        wide += "\xE2\x82\xAC";
    }
    // With three bytes a character, offset 1501 lies inside the character that starts at 1500, so
    // the difference itself falls in the middle of one.
    const std::string cut = compare::Shown(wide, 1501);
    // 200 is no multiple of 3, so the opening excerpt steps back to 198, the end of the 66th
    // character.
    EXPECT_EQ(cut.substr(0, 198), wide.substr(0, 198));
    // The last character kept starts at 195 and the note follows at once at 198; a cut at 200
    // would leave two stray bytes between them.
    EXPECT_EQ(cut.find("\xE2\x82\xAC[..."), 195u) << cut.substr(0, 220);
}

// Compares two reports without files. The two names and the default 2 % turn up in the expected
// messages, so changing either here breaks those texts.
compare::Comparison Compare(const std::string& site, const std::string& replay) {
    return compare::CompareReports(compare::DecodeReport(site), compare::DecodeReport(replay),
                                   compare::Tolerances{}, "site", "replay.txt");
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
    // Line numbers count from the start of the report, not of the phase: with one more line in
    // front, the replay's phase moves from 2-4 to 3-5. A replay with no phase at all is treated as
    // one that ended early, and all three of the site's lines are listed.
    const Case cases[] = {
        {"the same", site, compare::Status::Match,
         "The camera phases match: 3 lines compared (site lines 2-4, replay.txt lines 2-4; "
         "rates within 2 %)"},
        {"a line before and other figures after", "x\n" + site + "2 GB/s\n", compare::Status::Match,
         "The camera phases match: 3 lines compared (site lines 2-4, replay.txt lines 3-5; "
         "rates within 2 %)"},
        {"another vendor", "TAVIX API version: 3.2.1\nVendor: 'L'\nTAVIX library unloaded\n",
         compare::Status::Differ,
         "The camera phases differ in 1 place:\n"
         "- the lines differ:\n"
         "  site:       line 3: Vendor: 'K'\n"
         "  replay.txt: line 2: Vendor: 'L'"},
        {"saved while it ran", "TAVIX API version: 3.2.1\nVendor: 'K'\n", compare::Status::Differ,
         "The camera phases differ in 1 place:\n"
         "- one camera phase ends earlier:\n"
         "  site:       line 4: TAVIX library unloaded\n"
         "  replay.txt: ends after line 2 (2 lines of its camera phase)"},
        {"no phase", "a\nb\n", compare::Status::Differ,
         "The camera phases differ in 1 place:\n"
         "- one camera phase ends earlier:\n"
         "  site:       line 2: TAVIX API version: 3.2.1\n"
         "              line 3: Vendor: 'K'\n"
         "              line 4: TAVIX library unloaded\n"
         "  replay.txt: ends after line 2 (no camera phase)"},
    };
    for (const Case& c : cases) {
        const compare::Comparison result = Compare(site, c.replay);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
    }
    // One line can both open and close the phase: it holds the version's opening words and the
    // unloading, so the phase is one line long and the differing text after it plays no part.
    const std::string unknown = "TAVIX API version UNKNOWN, library unloaded\nmore\n";
    const compare::Comparison one = Compare(unknown, unknown + "other\n");
    EXPECT_EQ(one.status, compare::Status::Match);
    EXPECT_EQ(one.compared, 1u);
    // NoPhase is for two reports that both lack a phase; where just the replay lacks it, the table
    // above expects Differ.
    EXPECT_EQ(Compare("a\n", "b\n").status, compare::Status::NoPhase);
}

// A site whose library call never returned: its report stops inside the camera phase,
// and so must the replay's, at the same line; the verdict says so.
TEST(ReportCompare, BothStoppedAtTheSamePlace) {
    // No unloading line closes this phase, so it runs to the end of the text, three lines.
    const std::string stopped = "TAVIX API version: 3.2.1\nCamera 1 ('B'):\n------\n";
    const compare::Comparison same = Compare(stopped, stopped);
    EXPECT_EQ(same.status, compare::Status::Match);
    EXPECT_EQ(same.message,
              "The camera phases match: 3 lines compared (site lines 1-3, replay.txt lines 1-3; "
              "rates within 2 %); both end at the same place, before the camera phase's end, "
              "after: ------");
    // One of them going on is no longer the same place.
    EXPECT_EQ(Compare(stopped, stopped + "Driver version: 1\n").status, compare::Status::Differ);
    EXPECT_EQ(Compare(stopped + "TAVIX library unloaded\n", stopped).status,
              compare::Status::Differ);
}

// Every difference is listed, each once: lines one phase lacks are found as such, and
// the comparison goes on where the phases meet again.
TEST(ReportCompare, EveryDifferenceIsListed) {
    const std::string site =
        "TAVIX API version: 3.2.1\nCamera 0 ('A'):\nVendor: 'K'\n  Port 0: 'P'\n    Speed 0: 'S'\n"
        "  Port 1: 'Q'\n****\nCamera 0 ('A'):\nP0 ('P'), S0 ('S'): 20 FPS\n"
        "P1 ('Q'), S0 ('S'): 30 FPS\nTAVIX library unloaded\n";
    std::string replay = site;
    replay.replace(replay.find("'K'"), 3, "'L'");
    replay.erase(replay.find("    Speed 0"), std::string("    Speed 0: 'S'\n").size());
    replay.replace(replay.find("30 FPS"), 6, "40 FPS");
    // Replacing zero characters inserts. The first line begins with TAVIX API, so the search
    // passes it by and hits the last line.
    replay.replace(replay.find("TAVIX library"), 0, "extra 1\nextra 2\n");
    const compare::Comparison result = Compare(site, replay);
    EXPECT_EQ(result.status, compare::Status::Differ);
    EXPECT_EQ(result.message,
              "The camera phases differ in 4 places:\n"
              "- the lines differ:\n"
              "  site:       line 3: Vendor: 'K'\n"
              "  replay.txt: line 3: Vendor: 'L'\n"
              "- lines only in site:\n"
              "  site:       line 5:     Speed 0: 'S'\n"
              "  replay.txt: nothing after line 4\n"
              "- the rates differ by 33.3 %, more than 2 %:\n"
              "  site:       line 10: P1 ('Q'), S0 ('S'): 30 FPS\n"
              "  replay.txt: line 9: P1 ('Q'), S0 ('S'): 40 FPS\n"
              "- lines only in replay.txt:\n"
              "  site:       nothing after line 10\n"
              "  replay.txt: line 10: extra 1\n"
              "              line 11: extra 2");
    ASSERT_EQ(result.differences.size(), 4u);
    // Lines count from 1, and a count of 0 on one side marks lines that the other side has alone.
    EXPECT_EQ(result.differences[1].siteFirst, 5u);
    EXPECT_EQ(result.differences[1].siteCount, 1u);
    EXPECT_EQ(result.differences[1].replayCount, 0u);
    EXPECT_EQ(result.compared, 8u);
    // Beyond the most listed: the first ones, and that there are more.
    std::string many = "TAVIX API version: 3.2.1\n", other = many;
    // The equal line after each differing one ends that difference; without it the differing lines
    // would stand together as one block. That makes five differences more than the limit.
    for (std::size_t i = 0; i < compare::kMaxDifferences + 5; ++i) {
        many += "a " + std::to_string(i) + "\nsame\n";
        other += "b " + std::to_string(i) + "\nsame\n";
    }
    const compare::Comparison capped = Compare(many, other);
    EXPECT_EQ(capped.differences.size(), compare::kMaxDifferences);
    EXPECT_TRUE(capped.truncated);
    // A backward search from position 0 can match at the start alone, so this tests a prefix.
    EXPECT_EQ(capped.message.rfind(
                  "The camera phases differ in 100 or more places (the first 100 shown):", 0),
              0u);
}

TEST(ReportCompare, ExactLongOptions) {
    const std::string usage =
        "usage: cmp [--tolerance PERCENT] [--fast-tolerance PERCENT] [--code-page N] SITE.txt "
        "REPLAY.txt\n";
    struct Case {
        std::vector<std::string> arguments;
        const char* err;  // before the usage line
    };
    // A value is taken as the next argument or after an equals sign, and an option's name has to
    // be given in full: --tol is refused rather than read as --tolerance. Percentages are plain
    // decimals, so nan, -1 and 1_0 are refused. The last row depends on no decoder being passed to
    // RunCompare in this test.
    const Case cases[] = {
        {{}, "cmp: two reports are compared, not 0\n"},
        {{"a", "b", "c"}, "cmp: two reports are compared, not 3\n"},
        {{"--tolerance", "x", "a", "b"},
         "cmp: --tolerance takes a percentage such as 2 or 0.5, not 'x'\n"},
        {{"--tolerance", "-1", "a", "b"},
         "cmp: --tolerance takes a percentage such as 2 or 0.5, not '-1'\n"},
        {{"--fast-tolerance=nan", "a", "b"},
         "cmp: --fast-tolerance takes a percentage such as 2 or 0.5, not 'nan'\n"},
        {{"--tolerance=1_0", "a", "b"},
         "cmp: --tolerance takes a percentage such as 2 or 0.5, not '1_0'\n"},
        {{"a", "b", "--tolerance"}, "cmp: --tolerance takes a percentage such as 2 or 0.5\n"},
        {{"-x", "a", "b"}, "cmp: unknown option -x\n"},
        {{"-h"}, "cmp: unknown option -h\n"},
        {{"--tol=5", "a", "b"}, "cmp: unknown option --tol=5\n"},
        {{"--help=1"}, "cmp: unknown option --help=1\n"},
        {{"--code-page", "x", "a", "b"},
         "cmp: --code-page takes a Windows code page such as 932 or 1251, not 'x'\n"},
        {{"--code-page=0", "a", "b"},
         "cmp: --code-page takes a Windows code page such as 932 or 1251, not '0'\n"},
        // Without the system's conversions only 1252 is known.
        {{"--code-page=932", "a", "b"},
         "cmp: --code-page takes a Windows code page such as 932 or 1251, not '932'\n"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(compare::RunCompare(c.arguments, "cmp", out, err), 2) << err;
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, c.err + usage);
    }
    // After "--" every argument is a report, "-" and "--help" too.
    for (const char* name : {"-", "--help", "/nonexistent/a"}) {
        std::string out, err;
        EXPECT_EQ(compare::RunCompare({"--", name, "b"}, "cmp", out, err), 2) << err;
        EXPECT_EQ(err.rfind(std::string("cmp: cannot read ") + name + ": ", 0), 0u) << err;
    }
    std::string out, err;
    // Between two report names --help still wins and gives 0, although no reports a and b were
    // made here.
    EXPECT_EQ(compare::RunCompare({"a", "--help", "b"}, "cmp", out, err), 0);
    EXPECT_EQ(out.rfind(usage + "\n", 0), 0u) << out;
    EXPECT_NE(out.find("up to 16 MiB"), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(compare::RunCompare({"--version"}, "cmp", out, err), 0);
    EXPECT_EQ(out, std::string("cmp ") + QV_VERSION_TEXT + "\n");
    // err is not cleared in between, so this covers both successful calls.
    EXPECT_EQ(err, "");
}

TEST(ReportCompare, ReportsAreReadWholeUpToTheLimit) {
    const ScopedTempFolder temp("qv-report-compare-test");
    const std::filesystem::path& folder = temp.Path();
    const std::string report = (folder / "report.txt").string();
    const std::string phase = "TAVIX API version: 3.2.1\nTAVIX library unloaded\n";
    for (const std::size_t size : {compare::kMaxReportBytes, compare::kMaxReportBytes + 1}) {
        {
            // The stream closes at the end of the block, so the file is complete before the
            // command opens it. Binary mode keeps each line feed one byte, and with it the size
            // exact.
            std::ofstream file(report, std::ios::binary);
            file << phase << std::string(size - phase.size(), 'x');
        }
        std::string out, err;
        // The same file on both sides has to match, so the status depends on the reading alone.
        const int status =
            compare::RunCompare({"--tolerance=0.5", report, report}, "cmp", out, err);
        if (size == compare::kMaxReportBytes) {
            EXPECT_EQ(status, 0) << err;
            EXPECT_EQ(compare::ReadReport(report).size(), size);
            EXPECT_NE(out.find("2 lines compared"), std::string::npos) << out;
            EXPECT_NE(out.find("rates within 0.5 %"), std::string::npos) << out;
        } else {
            EXPECT_EQ(status, 2);
            // 16777216 is 16 * 1024 * 1024, the 16 MiB of the help text.
            EXPECT_EQ(err, "cmp: cannot read " + report +
                               ": larger than 16777216 bytes, the largest report read\n");
        }
    }
    std::string out, err;
    EXPECT_EQ(compare::RunCompare({folder.string(), report}, "cmp", out, err), 2);
    EXPECT_EQ(err, "cmp: cannot read " + folder.string() + ": it is a folder, not a report\n");
}

// A report is read in the code page of the machine that wrote it: a site's report in
// Tokyo is 932, in Shanghai 936, in Moscow 1251, in Istanbul 1254. Saved again as UTF-8
// (with or without its byte-order mark, Notepad's default) or UTF-16, it reads as such
// whatever the code page given.
TEST(ReportCompare, ReportsReadInTheCodePageOfTheirMachine) {
    const compare::CodePageDecoder system = compare::SystemCodePages();
    struct Case {
        std::string bytes;
        unsigned codePage;
        const char* text;
    };
    const Case cases[] = {
        {"\x93\xfa\x96\x7b '\x83\x4a\x83\x81\x83\x89'", 932, "\u65e5\u672c '\u30ab\u30e1\u30e9'"},
        {"\xc4\xe3\xba\xc3", 936, "\u4f60\u597d"},
        {"\xcf\xf0\xe0\xe3\xe0", 1251, "\u041f\u0440\u0430\u0433\u0430"},
        {"\xdd\xfe", 1254, "\u0130\u015f"},
        {"caf\xe9", 1252, "caf\u00e9"},
        {"\xe6\x97\xa5\xe6\x9c\xac", 932, "\u65e5\u672c"},    // UTF-8
        {"\xef\xbb\xbf\xe6\x97\xa5", 932, "\u65e5"},          // with its mark
        {std::string("\xff\xfe\xe5\x65", 4), 932, "\u65e5"},  // UTF-16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compare::DecodeReport(c.bytes, c.codePage, system), c.text);
    }
    // The two reports of a Tokyo site: its own saved as UTF-8, its replay's as the
    // program wrote it. Only with the site's code page do they match.
    const auto folder = std::filesystem::temp_directory_path() / "qv_report_code_page_test";
    std::filesystem::create_directories(folder);
    const std::string site = (folder / "site.txt").string();
    const std::string replay = (folder / "replay.txt").string();
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // the command reads it.
    std::ofstream(site, std::ios::binary)
        << "TAVIX API version: 3.2.1\nCamera 0 ('\xe6\x97\xa5\xe6\x9c\xac'):\n"
           "TAVIX library unloaded\n";
    // The same camera name in code page 932, with CRLF line ends. Decoding evens out the first and
    // splitting into lines the second, so neither counts as a difference once the code page is
    // known.
    std::ofstream(replay, std::ios::binary)
        << "TAVIX API version: 3.2.1\r\nCamera 0 ('\x93\xfa\x96\x7b'):\r\n"
           "TAVIX library unloaded\r\n";
    std::string out, err;
    EXPECT_EQ(compare::RunCompare({"--code-page", "932", site, replay}, "cmp", out, err, system), 0)
        << out << err;
    // Without the option the replay's four name bytes, which are not well-formed UTF-8, do not
    // become the site's name, so the camera line differs and the status is 1.
    EXPECT_EQ(compare::RunCompare({site, replay}, "cmp", out, err, system), 1) << out << err;
    std::filesystem::remove_all(folder);
}

}  // namespace
