#include "compare/report_compare.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "report/utf8.h"

namespace compare {

namespace {

constexpr std::string_view kPhaseStart = "TAVIX API version";
constexpr std::string_view kPhaseEnd = "TAVIX library unloaded";
constexpr std::string_view kVersionUnknown = "TAVIX API version UNKNOWN, library unloaded";
constexpr unsigned kReplacement = 0xFFFD;

// Windows-1252's characters for 0x80 to 0x9F; 0 where it has none.
constexpr unsigned short kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

using kx::AppendUtf8;

bool Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// Moves i past the digits there; returns how many.
std::size_t SkipDigits(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    return i - start;
}

// "Preparing frame rate tests with N MiB circular buffer..."
bool BufferLine(std::string_view line) {
    constexpr std::string_view head = "Preparing frame rate tests with ";
    constexpr std::string_view tail = " MiB circular buffer...";
    if (!line.starts_with(head) || !line.ends_with(tail) ||
        line.size() < head.size() + 1 + tail.size()) {
        return false;
    }
    std::size_t i = head.size();
    SkipDigits(line, i);
    return i == line.size() - tail.size();
}

bool Space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// "P<n> (<any>), S<n> (<any>): <rate> FPS": sets head to what precedes ": " and rate to
// the text between it and " FPS", which holds no white space. Every part is found by
// one scan, so that no line takes more than time linear in its length.
bool RateLine(std::string_view line, std::string_view& head, std::string_view& rate) {
    if (!line.ends_with(" FPS")) {
        return false;
    }
    const std::string_view body = line.substr(0, line.size() - 4);
    std::size_t blank = body.size();
    while (blank > 0 && !Space(body[blank - 1])) {
        --blank;
    }
    if (blank < 2 || body[blank - 1] != ' ' || body[blank - 2] != ':' || blank == body.size()) {
        return false;
    }
    rate = body.substr(blank);
    head = body.substr(0, blank - 2);
    // head: "P" digits " (" any "), S" digits " (" any ")".
    std::size_t i = 1;
    if (head.empty() || head[0] != 'P' || SkipDigits(head, i) == 0 || head.substr(i, 2) != " (" ||
        head.back() != ')') {
        return false;
    }
    for (std::size_t at = head.find("), S", i + 2); at != std::string_view::npos;
         at = head.find("), S", at + 1)) {
        std::size_t k = at + 4;
        // The speed text runs from k + 2 to the last character, which is the ")".
        if (SkipDigits(head, k) > 0 && head.substr(k, 2) == " (" && k + 2 <= head.size() - 1) {
            return true;
        }
    }
    return false;
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The lines that print a path of the machine: the library's folder, and an unload that
// failed, which names the library's file. Every other line prints the cameras' and the
// library's own texts, which must be equal byte for byte, drive-shaped or not.
bool PrintsMachinePath(std::string_view line) {
    return line.starts_with("Path: '") || line.starts_with("Failure while unloading TAVIX (");
}

// A line with every quoted path ('C:\...' or '\\...' up to the next quote) as '<path>',
// if it is a line that prints a path of the machine; any other line as it is.
std::string WithoutPaths(std::string_view line) {
    if (!PrintsMachinePath(line)) {
        return std::string(line);
    }
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        out += line[i];
        const std::string_view rest = line.substr(i + 1);
        const bool drive = rest.size() >= 3 && static_cast<unsigned char>(rest[0]) < 0x80 &&
                           std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
                           rest[2] == '\\';
        if (line[i] != '\'' || !(drive || rest.starts_with("\\\\"))) {
            continue;
        }
        const std::size_t close = line.find('\'', i + (drive ? 4 : 3));
        if (close == std::string_view::npos) {
            out.append(rest);  // without a later quote no later path can close either
            break;
        }
        out += "<path>'";
        i = close;
    }
    return out;
}

// The start of the UTF-8 character at or before byte i.
std::size_t CharacterStart(std::string_view text, std::size_t i) {
    i = std::min(i, text.size());
    while (i > 0 && i < text.size() && Continuation(text[i])) {
        --i;
    }
    return i;
}

std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !Continuation(c); }));
}

// One report's camera phase: its lines, and the index of its first line among the
// report's lines (without a phase: the report's line count).
struct Phase {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    bool complete = false;  // its last line ends the phase (not a report that stopped)

    explicit Phase(std::string_view text) {
        std::size_t at = 0;
        std::string_view line;
        while (NextLine(text, at, line)) {
            if (lines.empty() && !line.starts_with(kPhaseStart)) {
                ++start;
                continue;
            }
            lines.push_back(line);
            if (line == kPhaseEnd || (lines.size() == 1 && line == kVersionUnknown)) {
                complete = true;
                break;
            }
        }
    }
    // The report's line number of the phase's line at index i (1-based).
    std::size_t Number(std::size_t i) const { return start + i + 1; }
};

// What a line is, without what may differ between machines: two lines of one key stand
// in the same place of the two phases (a rate line's port and speed, the buffer's line,
// any other line without its paths). Hashed, so that looking for the place where the
// phases meet again costs no more than comparing numbers.
std::vector<std::size_t> Keys(const Phase& phase) {
    std::vector<std::size_t> keys;
    keys.reserve(phase.lines.size());
    const std::hash<std::string> hash;
    for (const std::string_view line : phase.lines) {
        std::string_view head, rate;
        if (BufferLine(line)) {
            keys.push_back(hash("\x01buffer"));
        } else if (RateLine(line, head, rate)) {
            keys.push_back(hash(std::string(head) + "\x01rate"));
        } else {
            keys.push_back(hash(WithoutPaths(line)));
        }
    }
    return keys;
}

// How far ahead of a difference the phases are searched for the place where they meet
// again, in lines of each; beyond it the lines are taken as changed one for one.
constexpr std::size_t kResyncWindow = 64;

// The nearest (k, l) after (i, j), fewest lines skipped first, where the two phases
// agree again for two lines (or one at the end of either); none within the window.
std::optional<std::pair<std::size_t, std::size_t>> MeetAgain(const std::vector<std::size_t>& site,
                                                             const std::vector<std::size_t>& replay,
                                                             std::size_t i, std::size_t j) {
    const auto agree = [&](std::size_t a, std::size_t b) {
        if (site[a] != replay[b]) {
            return false;
        }
        return a + 1 == site.size() || b + 1 == replay.size() || site[a + 1] == replay[b + 1];
    };
    for (std::size_t skipped = 1; skipped <= 2 * kResyncWindow; ++skipped) {
        for (std::size_t k = skipped > kResyncWindow ? skipped - kResyncWindow : 0;
             k <= std::min(skipped, kResyncWindow); ++k) {
            const std::size_t l = skipped - k;
            if (i + k < site.size() && j + l < replay.size() && agree(i + k, j + l)) {
                return std::make_pair(k, l);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

bool ReportNumber(std::string_view text, double& value) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || !digit(text.front()) || !digit(text.back()) ||
        text.find_first_not_of("0123456789.e+-") != std::string_view::npos) {
        return false;
    }
    const std::string plain(text);
    char* end = nullptr;
    value = std::strtod(plain.c_str(), &end);  // the "C" locale: the program sets none
    return end == plain.c_str() + plain.size();
}

std::string ReadReport(const std::string& path) {
    struct Closer {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the FILE its unique_ptr owns
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // A folder opens as nothing the run-time can tell apart ("Permission denied" on
    // Windows): say what it is.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        throw ReportError("cannot read " + path + ": it is a folder, not a report");
    }
    errno = 0;
    const std::unique_ptr<std::FILE, Closer> file(kx::OpenFile(path, "rb"));
    std::string bytes;
    std::size_t size = 0;
    if (file) {
        // Read in growing pieces, so that a pipe or a file without a size reads too.
        do {
            bytes.resize(
                std::min(std::max(bytes.size() * 2, std::size_t{65536}), kMaxReportBytes + 1));
            size += std::fread(bytes.data() + size, 1, bytes.size() - size, file.get());
        } while (size == bytes.size() && size <= kMaxReportBytes);
    }
    if (!file || std::ferror(file.get())) {
        throw ReportError("cannot read " + path + ": " + std::strerror(errno));
    }
    if (size > kMaxReportBytes) {
        throw ReportError("cannot read " + path + ": larger than " +
                          std::to_string(kMaxReportBytes) + " bytes, the largest report read");
    }
    bytes.resize(size);
    return bytes;
}

std::string DecodeReport(std::string_view bytes, unsigned codePage,
                         const CodePageDecoder& decoder) {
    if (kx::IsUtf8(bytes) && !bytes.starts_with("\xEF\xBB\xBF")) {
        return std::string(bytes);
    }
    std::string text;
    text.reserve(bytes.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const bool le = bytes.starts_with("\xFF\xFE");
    if (le || bytes.starts_with("\xFE\xFF")) {
        const auto unit = [&](std::size_t i) {
            return le ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1);
        };
        std::size_t i = 2;
        for (; i + 1 < bytes.size(); i += 2) {
            const unsigned u = unit(i);
            const bool high = u >= 0xD800 && u <= 0xDBFF;
            if (high && i + 3 >= bytes.size()) {
                i = bytes.size();  // a pair cut off by the end: one U+FFFD for the rest
            } else if (high && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
                AppendUtf8(text, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
                i += 2;
                continue;
            }
            AppendUtf8(text, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
        }
        if (i < bytes.size()) {
            AppendUtf8(text, kReplacement);  // an odd last byte
        }
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        for (std::size_t i = 3; i < bytes.size();) {
            const int length = kx::Utf8Sequence(bytes, i);
            if (length > 0) {
                text.append(bytes.substr(i, static_cast<std::size_t>(length)));
            } else {
                AppendUtf8(text, kReplacement);
            }
            // A cut-off sequence at the end stands for one U+FFFD in all.
            i = length == 0 ? bytes.size() : i + static_cast<std::size_t>(std::abs(length));
        }
    } else if (std::optional<std::string> decoded;
               codePage != kDefaultCodePage && decoder && (decoded = decoder(bytes, codePage))) {
        text = std::move(*decoded);
    } else {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const unsigned c = byte(i);
            const unsigned code = c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
            AppendUtf8(text, code != 0 || c == 0 ? code : kReplacement);
        }
    }
    return text;
}

bool NextLine(std::string_view text, std::size_t& at, std::string_view& line) {
    if (at >= text.size()) {
        return false;
    }
    const std::size_t feed = std::min(text.find('\n', at), text.size());
    line = text.substr(at, feed - at);
    if (feed < text.size() && line.ends_with("\r")) {
        line.remove_suffix(1);  // the carriage return of CRLF goes with the line feed
    }
    at = feed + 1;
    return true;
}

std::string CompareLines(std::string_view site, std::string_view replay,
                         const Tolerances& tolerances) {
    if (site == replay || (BufferLine(site) && BufferLine(replay))) {
        return "";
    }
    std::string_view siteHead, siteRate, replayHead, replayRate;
    if (RateLine(site, siteHead, siteRate) && RateLine(replay, replayHead, replayRate)) {
        if (siteHead != replayHead) {
            return "the port or speed differs";
        }
        double a = 0, b = 0;
        if (ReportNumber(siteRate, a) && ReportNumber(replayRate, b)) {
            const double allowed =
                tolerances.fast && a > kFastRate ? *tolerances.fast : tolerances.rate;
            if (std::fabs(b - a) <= allowed * a) {
                return "";
            }
            const std::string off =
                a != 0 ? Format("%.3g", std::fabs(b - a) / a * 100) + " %" : "from 0";
            return "the rates differ by " + off + ", more than " + Format("%g", allowed * 100) +
                   " %";
        }
        return siteRate == "N/A" && replayRate == "N/A" ? "" : "the rates differ";
    }
    return WithoutPaths(site) == WithoutPaths(replay) ? "" : "the lines differ";
}

std::string Shown(std::string_view line, std::size_t from) {
    if (line.size() <= kMaxShownLine) {
        return std::string(line);
    }
    constexpr std::size_t head = 200, before = 100, window = 600;
    const std::size_t headEnd = CharacterStart(line, head);
    std::string shown(line.substr(0, headEnd));
    std::size_t cut = headEnd;
    const std::size_t windowStart = from > before ? CharacterStart(line, from - before) : 0;
    if (windowStart > headEnd) {
        shown += "[... " + std::to_string(windowStart - headEnd) + " bytes ...]";
        cut = windowStart;
    }
    const std::size_t windowEnd = CharacterStart(line, std::max(cut, windowStart) + window);
    shown.append(line.substr(cut, windowEnd - cut));
    if (windowEnd < line.size()) {
        shown += "[... " + std::to_string(line.size() - windowEnd) + " more bytes; " +
                 std::to_string(line.size()) + " in all]";
    }
    return shown;
}

Comparison CompareReports(std::string_view site, std::string_view replay,
                          const Tolerances& tolerances, const std::string& siteName,
                          const std::string& replayName) {
    const Phase sitePhase(site), replayPhase(replay);
    const std::size_t n = sitePhase.lines.size(), m = replayPhase.lines.size();
    if (n == 0 && m == 0) {
        return {Status::NoPhase,
                0,
                "Neither report has a camera phase (no line starting \"" +
                    std::string(kPhaseStart) + "\")",
                {},
                false};
    }
    const std::size_t width = std::max(Characters(siteName), Characters(replayName)) + 1;
    const auto label = [&](const std::string& name) {
        std::string text = "  " + name + ":";
        return text + std::string(width + 2 - std::min(width + 2, Characters(text)), ' ');
    };
    // One side of a difference: its lines, at most kMaxShownLines of them, or where it
    // ends or what it lacks.
    const auto side = [&](const std::string& name, const Phase& phase, std::size_t first,
                          std::size_t count, std::string_view other, bool ended) {
        if (count == 0) {
            if (ended) {
                return label(name) + " ends after line " + std::to_string(phase.Number(first) - 1) +
                       " (" +
                       (phase.lines.empty()
                            ? std::string("no camera phase")
                            : std::to_string(phase.lines.size()) + " lines of its camera phase") +
                       ")\n";
            }
            return label(name) + " nothing after line " + std::to_string(phase.Number(first) - 1) +
                   "\n";
        }
        std::string text;
        for (std::size_t k = 0; k < count && k < kMaxShownLines; ++k) {
            const std::string_view line = phase.lines[first + k];
            // The first byte that differs from the other side's line, moved back to the
            // start of its character.
            const std::size_t size = std::min(line.size(), other.size());
            const auto mismatch =
                std::mismatch(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(size),
                              other.begin())
                    .first;
            const std::size_t from =
                count == 1 ? CharacterStart(line, static_cast<std::size_t>(mismatch - line.begin()))
                           : 0;
            text += (k == 0 ? label(name) : std::string(width + 2, ' ')) + " line " +
                    std::to_string(phase.Number(first + k)) + ": " + Shown(line, from) + "\n";
        }
        if (count > kMaxShownLines) {
            text += std::string(width + 2, ' ') + " ... " + std::to_string(count - kMaxShownLines) +
                    " more lines, to line " + std::to_string(phase.Number(first + count - 1)) +
                    "\n";
        }
        return text;
    };
    Comparison result{Status::Match, 0, "", {}, false};
    const auto add = [&](std::size_t i, std::size_t k, std::size_t j, std::size_t l,
                         const std::string& why, bool ended) {
        const std::string_view siteLine =
            k == 1 && l == 1 ? sitePhase.lines[i] : std::string_view();
        const std::string_view replayLine =
            k == 1 && l == 1 ? replayPhase.lines[j] : std::string_view();
        Difference difference{sitePhase.Number(i), k, replayPhase.Number(j), l, why, ""};
        difference.text = "- " + why + ":\n" +
                          side(siteName, sitePhase, i, k, replayLine, ended && k == 0) +
                          side(replayName, replayPhase, j, l, siteLine, ended && l == 0);
        result.differences.push_back(std::move(difference));
    };
    const std::vector<std::size_t> siteKeys = Keys(sitePhase), replayKeys = Keys(replayPhase);
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (result.differences.size() == kMaxDifferences) {
            result.truncated = true;
            break;
        }
        if (i == n || j == m) {
            add(i, n - i, j, m - j, "one camera phase ends earlier", true);
            break;
        }
        const std::string why = CompareLines(sitePhase.lines[i], replayPhase.lines[j], tolerances);
        if (why.empty()) {
            ++result.compared;
            ++i;
            ++j;
            continue;
        }
        // Lines of one kind (a rate, a changed text), or followed by lines that agree:
        // changed one for one.
        const bool pair = siteKeys[i] == replayKeys[j] || (i + 1 == n && j + 1 == m) ||
                          (i + 1 < n && j + 1 < m && siteKeys[i + 1] == replayKeys[j + 1]);
        const auto meet = pair ? std::nullopt : MeetAgain(siteKeys, replayKeys, i, j);
        if (!meet || (meet->first == 1 && meet->second == 1)) {
            add(i, 1, j, 1, why, false);
            ++i;
            ++j;
            continue;
        }
        const auto [k, l] = *meet;
        add(i, k, j, l,
            k == 0   ? "lines only in " + replayName
            : l == 0 ? "lines only in " + siteName
                     : "the lines differ",
            false);
        i += k;
        j += l;
    }
    if (!result.differences.empty()) {
        const std::size_t count = result.differences.size();
        result.status = Status::Differ;
        result.message =
            "The camera phases differ in " + std::to_string(count) +
            (result.truncated ? " or more places (the first " + std::to_string(count) + " shown)"
             : count == 1     ? " place"
                              : " places") +
            ":";
        for (const Difference& difference : result.differences) {
            result.message += "\n" + difference.text;
            result.message.pop_back();
        }
        return result;
    }
    std::string rates = "rates within " + Format("%g", tolerances.rate * 100) + " %";
    if (tolerances.fast) {
        rates += ", above " + Format("%g", kFastRate) + " fps within " +
                 Format("%g", *tolerances.fast * 100) + " %";
    }
    const auto range = [](const Phase& phase) {
        return std::to_string(phase.Number(0)) + "-" +
               std::to_string(phase.Number(phase.lines.size() - 1));
    };
    const std::size_t lines = result.compared;
    result.message = "The camera phases match: " + std::to_string(lines) + " line" +
                     (lines == 1 ? "" : "s") + " compared (" + siteName + " lines " +
                     range(sitePhase) + ", " + replayName + " lines " + range(replayPhase) + "; " +
                     rates + ")";
    // Two reports that stopped inside the phase (a library call that never returned, a
    // window closed) and match stopped at the same place: say where.
    if (!sitePhase.complete && !replayPhase.complete) {
        result.message += "; both end at the same place, before the camera phase's end, after: " +
                          Shown(sitePhase.lines.back(), 0);
    }
    return result;
}

}  // namespace compare
