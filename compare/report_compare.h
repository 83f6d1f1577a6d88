// Compares the camera phases of two saved Quervalis reports: a site's report and the
// report of a replay of its captured scenario. No Windows header: the same code is
// quervalis-compare.exe in the replay kit and the program behind scripts/compare-reports.
//
// The camera phase runs from the line that starts with "TAVIX API version" through
// "TAVIX library unloaded" (or through "TAVIX API version UNKNOWN, library unloaded",
// after which nothing of the library follows); a report saved while it still ran holds
// the phase up to its end. What comes before and after describes the machine, not the
// cameras. Within the phase the lines must be equal except:
// - the circular buffer's size ("Preparing frame rate tests with N MiB circular
//   buffer..."), which follows the machine's free memory;
// - rates ("...: R FPS", R as the report writes it: 20, 33.3333, 1.5e+06 or "N/A"):
//   within a tolerance relative to the site's rate (default 2 %), optionally another
//   one above 100 fps, which a busy machine measures low; "N/A" equals only "N/A";
// - on the lines that print a path of the machine (the library's "Path: " line, a failed
//   unload), paths in single quotes ('C:\...' or '\\server\...'). Every other line,
//   a camera's texts among them, is compared byte for byte.
// Every difference is listed: after lines that one phase has and the other lacks, the
// comparison goes on where the two meet again (searched a bounded way ahead).
// Reports come from customers' machines: each is read whole, up to kMaxReportBytes, and
// decoded once; every step takes time linear in the input, and a long line is shown
// as a bounded excerpt.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace compare {

inline constexpr double kDefaultTolerance = 0.02;
// Above this rate the frame-rate test counts frames that end close together as one when
// the machine is busy, so that the same camera can measure several per cent low.
inline constexpr double kFastRate = 100.0;
// Lines longer than this many bytes are shown as excerpts.
inline constexpr std::size_t kMaxShownLine = 1000;
// The largest report read: 16 MiB. A report of dozens of cameras with 16 kB of driver
// info each is under 1 MiB.
inline constexpr std::size_t kMaxReportBytes = std::size_t{16} * 1024 * 1024;

// Exit status of the program too.
enum class Status { Match = 0, Differ = 1, NoPhase = 2 };

struct Tolerances {
    double rate = kDefaultTolerance;  // a fraction: 0.02 is 2 %
    std::optional<double> fast;       // for rates above kFastRate; none: rate
};

// A report that cannot be read; the text is "cannot read PATH: why".
class ReportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A report file's bytes, at most kMaxReportBytes; its path in UTF-8. Throws ReportError.
std::string ReadReport(const std::string& path);

// The program writes its report in the ANSI code page of the machine it runs on: 1252 in
// western Europe and the Americas, 932 in Japan, 936 in China, 1251 in Russia, ...
inline constexpr unsigned kDefaultCodePage = 1252;

// Turns 8-bit text of a Windows code page into UTF-8; none when it does not know the
// code page. Windows-1252 is built in; SystemCodePages() knows the others.
using CodePageDecoder =
    std::function<std::optional<std::string>(std::string_view bytes, unsigned codePage)>;
// The system's conversions: MultiByteToWideChar on Windows, iconv elsewhere
// (console_output_win.cpp, console_output.cpp).
CodePageDecoder SystemCodePages();

// A saved report's text as UTF-8: UTF-8 or UTF-16 after a byte-order mark, else UTF-8
// when all of it is, else 8-bit text of the code page of the machine that wrote it
// (Windows-1252 built in, any other through the decoder; one it does not know reads as
// Windows-1252). Ill-formed sequences read as U+FFFD.
std::string DecodeReport(std::string_view bytes, unsigned codePage = kDefaultCodePage,
                         const CodePageDecoder& decoder = {});

// The next line of a decoded text from *at on, moving *at past it; false at the end.
// Lines end in LF or CRLF; a last line feed ends the last line.
bool NextLine(std::string_view text, std::size_t& at, std::string_view& line);

// A number as the report writes it: digits, a fraction, an exponent ("1.5e+06"); false
// for any other text.
bool ReportNumber(std::string_view text, double& value);

// "" when two lines of the phase agree, else why they differ.
std::string CompareLines(std::string_view site, std::string_view replay,
                         const Tolerances& tolerances);

// A line as shown in a message: whole up to kMaxShownLine bytes, else its start and the
// part around the byte `from` (where it differs from the other report's line).
std::string Shown(std::string_view line, std::size_t from);

// The most differences listed, and the most lines shown of each side of one.
inline constexpr std::size_t kMaxDifferences = 100;
inline constexpr std::size_t kMaxShownLines = 12;

// One place where the phases differ: a line of each that differ, lines that only one
// has, or the rest of one phase after the other ended. Line numbers are the reports'
// (1-based); a side without lines has its count 0 and first the line after which the
// other's lines stand.
struct Difference {
    std::size_t siteFirst = 0;
    std::size_t siteCount = 0;
    std::size_t replayFirst = 0;
    std::size_t replayCount = 0;
    std::string why;   // "the lines differ", "the rates differ by ...", "lines only in ..."
    std::string text;  // as the message shows it, lines ending in a line feed
};

struct Comparison {
    Status status = Status::NoPhase;
    std::size_t compared = 0;  // lines found equal
    std::string message;       // what to print
    // Every difference in the phases' order, up to kMaxDifferences; truncated when
    // there are more.
    std::vector<Difference> differences;
    bool truncated = false;
};

// Compares two decoded reports.
Comparison CompareReports(std::string_view site, std::string_view replay,
                          const Tolerances& tolerances, const std::string& siteName = "SITE",
                          const std::string& replayName = "REPLAY");

// Writes all of a UTF-8 text and flushes; false when the stream is closed or fails
// (errno). A Windows console is given the text as characters, whatever its code page;
// everything else (files, pipes, other systems) its bytes.
bool WriteText(std::FILE* stream, const std::string& utf8);

// The program: runs the comparison for the arguments (without the program's own name);
// program is the name messages give. Fills what goes to standard output and to standard
// error and returns the exit status: 0 the camera phases match (or --help, --version),
// 1 they differ, 2 bad arguments, a report that cannot be read or no camera phase.
// decoder: the code pages besides Windows-1252 that --code-page may name.
int RunCompare(const std::vector<std::string>& arguments, const std::string& program,
               std::string& out, std::string& err, const CodePageDecoder& decoder = {});

}  // namespace compare
