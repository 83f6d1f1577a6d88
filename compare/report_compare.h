// Compares the camera phases of two saved Quervalis reports: a site's report and the
// report of a replay of that site's captured scenario. No Windows header: the same code
// is quervalis-compare.exe in the replay kit and the native program behind
// scripts/compare-reports.
//
// The camera phase runs from the line that starts with "TAVIX API version" through the
// line "TAVIX library unloaded" (or through "TAVIX API version UNKNOWN, library unloaded"
// itself, after which nothing of the library follows); a report that stops earlier
// (saved while the report still ran) holds the phase up to its end. Everything before
// the phase (the program's path and version, the operating system, the installation)
// and after it (the memory-copy figures) describes the machine, not the cameras, and is
// not compared.
//
// Within the phase the lines must be equal except:
// - the size of the circular buffer ("Preparing frame rate tests with N MiB circular
//   buffer..."), which follows the machine's free memory;
// - measured rates ("...: R FPS"): equal within a tolerance relative to the first
//   report's rate (default 2 %), optionally another one for rates above 100 fps, which
//   a busy machine measures low (frames ending close together are counted as one);
//   "N/A" equals only "N/A";
// - paths in single quotes ('C:\...' or '\\server\...'), which follow the machine.
// Lines may end in CRLF (a report copied out of the window) or LF.
//
// Saved reports come from customers' machines: every step here takes time linear in
// the input, the files are read as streams (the lines being compared are held, not the
// reports), and a long line is shown as a bounded excerpt.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace compare {

inline constexpr double kDefaultTolerance = 0.02;
// Above this rate the frame-rate test counts frames that end close together as one when
// the machine is busy, so that the same camera can measure several per cent low.
inline constexpr double kFastRate = 100.0;
// Lines longer than this many bytes are shown as excerpts.
inline constexpr std::size_t kMaxShownLine = 1000;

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

// The bytes of a report, read in pieces; Rewind starts again at the first byte.
class ByteSource {
  public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    ByteSource(ByteSource&&) = delete;
    ByteSource& operator=(ByteSource&&) = delete;
    virtual ~ByteSource() = default;
    // Up to size bytes into buffer; 0 at the end. Throws ReportError.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
    virtual void Rewind() = 0;
};

// A report held in memory (tests, the fuzz target).
std::unique_ptr<ByteSource> MemorySource(std::string bytes);
// A report file, opened at once; a file that cannot be read throws ReportError. One
// that cannot be read twice (a pipe) is held in memory.
std::unique_ptr<ByteSource> FileSource(const std::string& path);

// A saved report's lines as UTF-8: UTF-8 or UTF-16 with a byte-order mark, else UTF-8
// when every byte of it is UTF-8, else the ANSI code page the program writes
// (Windows-1252). Ill-formed sequences read as U+FFFD. Lines end in LF or CRLF; a last
// line feed ends the last line rather than starting an empty one.
class ReportLines {
  public:
    explicit ReportLines(std::unique_ptr<ByteSource> source);
    ReportLines(const ReportLines&) = delete;
    ReportLines& operator=(const ReportLines&) = delete;
    ReportLines(ReportLines&&) = delete;
    ReportLines& operator=(ReportLines&&) = delete;
    ~ReportLines() = default;
    // The next line, false at the end.
    bool Next(std::string& line);

  private:
    enum class Encoding { Utf8, Utf8Replacing, Cp1252, Utf16Le, Utf16Be };
    bool Fill();
    // The raw bytes from used_ to end; the next line starts at next.
    std::string Take(std::size_t end, std::size_t next);
    void Decode(std::string& raw, std::string& line) const;

    std::unique_ptr<ByteSource> source_;
    Encoding encoding_ = Encoding::Utf8;
    std::string buffer_;
    std::size_t used_ = 0;  // bytes of buffer_ already taken
    bool end_ = false;
};

// "" when two lines of the phase agree, else why they differ.
std::string CompareLines(std::string_view site, std::string_view replay,
                         const Tolerances& tolerances);

// The tolerance for a rate: the fast one above kFastRate when given.
double RateTolerance(double rate, const Tolerances& tolerances);

// A line as shown in a message: whole up to kMaxShownLine bytes, else its start and the
// part around the byte `from` (where it differs from the other report's line).
std::string Shown(std::string_view line, std::size_t from);

struct Comparison {
    Status status = Status::NoPhase;
    std::size_t compared = 0;  // lines found equal before the result was known
    std::string message;       // what to print
};

Comparison CompareReports(ReportLines& site, ReportLines& replay, const Tolerances& tolerances,
                          const std::string& siteName = "SITE",
                          const std::string& replayName = "REPLAY");

}  // namespace compare
