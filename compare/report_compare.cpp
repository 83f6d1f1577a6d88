#include "compare/report_compare.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace compare {

namespace {

constexpr std::string_view kPhaseStart = "TAVIX API version";
constexpr std::string_view kPhaseEnd = "TAVIX library unloaded";
constexpr std::string_view kVersionUnknown = "TAVIX API version UNKNOWN, library unloaded";
constexpr std::size_t kChunk = std::size_t{64} * 1024;

// ---- Sources ----------------------------------------------------------------------

class Memory : public ByteSource {
  public:
    explicit Memory(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    void Rewind() override { at_ = 0; }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
};

struct FileCloser {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the FILE its unique_ptr owns
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

ReportError CannotRead(const std::string& path, int error) {
    return ReportError("cannot read " + path + ": " + std::strerror(error));
}

class File : public ByteSource {
  public:
    File(FilePtr file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::fread(buffer, 1, size, file_.get());
        if (n == 0 && std::ferror(file_.get())) {
            throw CannotRead(path_, errno);
        }
        return n;
    }
    void Rewind() override {
        if (std::fseek(file_.get(), 0, SEEK_SET) != 0) {
            throw CannotRead(path_, errno);
        }
    }

  private:
    FilePtr file_;
    std::string path_;
};

// ---- Decoding -----------------------------------------------------------------------

bool Continuation(unsigned char c) {
    return (c & 0xC0u) == 0x80u;
}

// The length of the well-formed UTF-8 sequence at text[i] (RFC 3629), else of its
// maximal ill-formed part as a negative number (the bytes one U+FFFD stands for), else 0
// when the sequence is well-formed so far but cut off by the end.
int Utf8Sequence(const unsigned char* text, std::size_t size, std::size_t i) {
    const unsigned char lead = text[i];
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (i + static_cast<std::size_t>(k) >= size) {
            return 0;
        }
        const unsigned char c = text[i + static_cast<std::size_t>(k)];
        const bool ok = k == 1 ? c >= low && c <= high : Continuation(c);
        if (!ok) {
            return -k;
        }
    }
    return length;
}

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

constexpr unsigned kReplacement = 0xFFFD;

// Windows-1252's characters for 0x80 to 0x9F; 0 where it has none.
constexpr unsigned short kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Whether the source, read to its end, is UTF-8 throughout; leaves it rewound.
bool AllUtf8(ByteSource& source) {
    std::string buffer(kChunk + 4, '\0');
    std::size_t carried = 0;  // an unfinished sequence from the previous piece
    bool ok = true;
    for (;;) {
        const std::size_t n = source.Read(buffer.data() + carried, kChunk);
        if (n == 0) {
            ok = ok && carried == 0;
            break;
        }
        const std::size_t size = carried + n;
        const auto* text = reinterpret_cast<const unsigned char*>(buffer.data());
        std::size_t i = 0;
        while (ok && i < size) {
            if (text[i] < 0x80) {
                ++i;
                continue;
            }
            const int length = Utf8Sequence(text, size, i);
            if (length < 0) {
                ok = false;
            } else if (length == 0) {
                break;
            } else {
                i += static_cast<std::size_t>(length);
            }
        }
        if (!ok) {
            break;
        }
        carried = size - i;
        std::memmove(buffer.data(), buffer.data() + i, carried);
    }
    source.Rewind();
    return ok;
}

// ---- Lines of the phase -------------------------------------------------------------

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// "Preparing frame rate tests with N MiB circular buffer..."
bool BufferLine(std::string_view line) {
    constexpr std::string_view head = "Preparing frame rate tests with ";
    constexpr std::string_view tail = " MiB circular buffer...";
    if (!StartsWith(line, head) || line.size() < head.size() + 1 + tail.size() ||
        line.substr(line.size() - tail.size()) != tail) {
        return false;
    }
    const std::string_view digits = line.substr(head.size(), line.size() - head.size() - tail.size());
    return std::all_of(digits.begin(), digits.end(), Digit);
}

// Whether the UTF-8 character at text[i] is white space as Python's str.isspace() has
// it; sets length to its bytes.
bool Space(std::string_view text, std::size_t i, std::size_t& length) {
    const auto c = static_cast<unsigned char>(text[i]);
    length = 1;
    if (c < 0x80) {
        return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    }
    unsigned code = 0;
    if (c >= 0xC2 && c <= 0xDF && i + 1 < text.size()) {
        length = 2;
        code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    } else if (c >= 0xE0 && c <= 0xEF && i + 2 < text.size()) {
        length = 3;
        code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
               (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    } else {
        length = c >= 0xF0 ? 4 : 1;
        return false;
    }
    return code == 0x85 || code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) ||
           code == 0x2028 || code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

// "P<n> (<any>), S<n> (<any>): <rate> FPS": sets head to what precedes ": " and rate
// to the text without white space before " FPS". Every part is found by one scan, so
// that no line takes more than time linear in its length.
bool RateLine(std::string_view line, std::string_view& head, std::string_view& rate) {
    constexpr std::string_view fps = " FPS";
    if (line.size() < fps.size() || line.substr(line.size() - fps.size()) != fps) {
        return false;
    }
    const std::string_view body = line.substr(0, line.size() - fps.size());
    // The rate: the text after the last white space character, which must be the blank
    // of ": ".
    std::size_t lastSpace = std::string_view::npos, lastSpaceLength = 0;
    for (std::size_t i = 0; i < body.size();) {
        std::size_t length = 1;
        if (Space(body, i, length)) {
            lastSpace = i;
            lastSpaceLength = length;
        }
        i += length;
    }
    if (lastSpace == std::string_view::npos || lastSpaceLength != 1 || body[lastSpace] != ' ' ||
        lastSpace == 0 || body[lastSpace - 1] != ':' || lastSpace + 1 >= body.size()) {
        return false;
    }
    rate = body.substr(lastSpace + 1);
    head = body.substr(0, lastSpace - 1);
    // head: "P" digits " (" any "), S" digits " (" any ")".
    std::size_t i = 0;
    if (head.empty() || head[0] != 'P') {
        return false;
    }
    for (i = 1; i < head.size() && Digit(head[i]); ++i) {
    }
    if (i == 1 || head.substr(i, 2) != " (" || head.back() != ')') {
        return false;
    }
    const std::size_t first = i + 2;  // the first port text may be empty
    for (std::size_t at = head.find("), S", first); at != std::string_view::npos;
         at = head.find("), S", at + 1)) {
        std::size_t k = at + 4;
        const std::size_t digits = k;
        while (k < head.size() && Digit(head[k])) {
            ++k;
        }
        // The speed text runs from k + 2 to the last character, which is the ")".
        if (k > digits && head.substr(k, 2) == " (" && k + 2 <= head.size() - 1) {
            return true;
        }
    }
    return false;
}

// A rate as Python's float() reads it (ASCII digits, optional "_" between digits,
// "inf", "infinity", "nan"); false for any other text.
bool RateNumber(std::string_view text, double& value) {
    std::string plain;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        plain += text[i++];
    }
    std::string word;
    for (std::size_t k = i; k < text.size(); ++k) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
    }
    if (word == "inf" || word == "infinity" || word == "nan") {
        value = word == "nan" ? std::nan("") : HUGE_VAL;
        if (plain == "-") {
            value = -value;
        }
        return true;
    }
    // Digits with single "_" between them; returns how many digits.
    auto digits = [&]() {
        std::size_t count = 0;
        while (i < text.size()) {
            if (Digit(text[i])) {
                plain += text[i++];
                ++count;
            } else if (text[i] == '_' && count > 0 && i + 1 < text.size() && Digit(text[i + 1])) {
                ++i;
            } else {
                break;
            }
        }
        return count;
    };
    std::size_t count = digits();
    if (i < text.size() && text[i] == '.') {
        plain += text[i++];
        count += digits();
    }
    if (count == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        plain += text[i++];
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            plain += text[i++];
        }
        if (digits() == 0) {
            return false;
        }
    }
    if (i != text.size()) {
        return false;
    }
    value = std::strtod(plain.c_str(), nullptr);  // the "C" locale: the program sets none
    return true;
}

// printf's %g forms, with "nan" whatever the sign, as Python writes it.
std::string Format(const char* format, double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A line's bytes with every quoted path ('C:\...' or '\\...' up to the next quote) as
// '<path>', one at a time, so that two long lines are compared without copies.
class WithoutPaths {
  public:
    explicit WithoutPaths(std::string_view line) : line_(line) {}

    // The next byte, -1 at the end.
    int Next() {
        static constexpr std::string_view kPath = "'<path>'";
        if (token_ > 0) {
            if (token_ < kPath.size()) {
                return kPath[token_++];
            }
            token_ = 0;
        }
        if (at_ >= line_.size()) {
            return -1;
        }
        if (line_[at_] == '\'' && !noMore_) {
            const std::size_t close = PathEnd(at_);
            if (close != std::string_view::npos) {
                at_ = close + 1;
                token_ = 1;
                return '\'';
            }
        }
        return static_cast<unsigned char>(line_[at_++]);
    }

  private:
    // The closing quote of a path whose opening quote is at quote, else npos.
    std::size_t PathEnd(std::size_t quote) {
        const std::string_view rest = line_.substr(quote + 1);
        std::size_t prefix = 0;
        if (rest.size() >= 3 && static_cast<unsigned char>(rest[0]) < 0x80 &&
            std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' && rest[2] == '\\') {
            prefix = 3;
        } else if (rest.size() >= 2 && rest[0] == '\\' && rest[1] == '\\') {
            prefix = 2;
        }
        if (prefix == 0) {
            return std::string_view::npos;
        }
        const std::size_t close = line_.find('\'', quote + 1 + prefix);
        // Without a later quote no later path can close either.
        noMore_ = close == std::string_view::npos;
        return close;
    }

    std::string_view line_;
    std::size_t at_ = 0;
    std::size_t token_ = 0;  // > 0: the next byte of '<path>' to give
    bool noMore_ = false;
};

bool SameWithoutPaths(std::string_view a, std::string_view b) {
    WithoutPaths x(a), y(b);
    for (;;) {
        const int c = x.Next();
        if (c != y.Next()) {
            return false;
        }
        if (c < 0) {
            return true;
        }
    }
}

// The number of characters of a UTF-8 text.
std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !Continuation(static_cast<unsigned char>(c)); }));
}

// The first byte where two texts differ (the shorter one's length when one begins the
// other), moved back to the start of its UTF-8 character.
std::size_t FirstDifference(std::string_view a, std::string_view b) {
    const std::size_t size = std::min(a.size(), b.size());
    std::size_t i = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(size), b.begin()).first - a.begin();
    while (i > 0 && i < a.size() && Continuation(static_cast<unsigned char>(a[i]))) {
        --i;
    }
    return i;
}

// The start of the UTF-8 character at or before byte i.
std::size_t CharacterStart(std::string_view text, std::size_t i) {
    i = std::min(i, text.size());
    while (i > 0 && i < text.size() && Continuation(static_cast<unsigned char>(text[i]))) {
        --i;
    }
    return i;
}

// One report's camera phase, read line by line.
class Phase {
  public:
    explicit Phase(ReportLines& lines) : lines_(lines) {}

    // The next line of the phase, false after its last.
    bool Next(std::string& line) {
        switch (state_) {
            case State::Before:
                while (lines_.Next(line)) {
                    ++read_;
                    if (StartsWith(line, kPhaseStart)) {
                        start_ = read_ - 1;
                        size_ = 1;
                        state_ = line == kVersionUnknown ? State::Last : State::In;
                        return true;
                    }
                }
                start_ = read_;  // no phase: it "ends" after the report's last line
                state_ = State::Done;
                return false;
            case State::In:
                if (!lines_.Next(line)) {
                    state_ = State::Done;
                    return false;
                }
                ++read_;
                ++size_;
                if (line == kPhaseEnd) {
                    state_ = State::Last;
                }
                return true;
            case State::Last:
            case State::Done:
                state_ = State::Done;
                return false;
        }
        return false;
    }

    std::size_t Start() const { return start_; }  // index of its first line
    std::size_t Size() const { return size_; }     // its lines so far

  private:
    enum class State { Before, In, Last, Done };
    ReportLines& lines_;
    State state_ = State::Before;
    std::size_t read_ = 0;
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

}  // namespace

// ---- Public -------------------------------------------------------------------------

std::unique_ptr<ByteSource> MemorySource(std::string bytes) {
    return std::make_unique<Memory>(std::move(bytes));
}

std::unique_ptr<ByteSource> FileSource(const std::string& path) {
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw CannotRead(path, errno);
    }
    if (std::fseek(file.get(), 0, SEEK_SET) == 0) {
        // A folder opens on some systems and fails at the first read: fail here.
        char probe = 0;
        if (std::fread(&probe, 1, 1, file.get()) == 0 && std::ferror(file.get())) {
            throw CannotRead(path, errno);
        }
        if (std::fseek(file.get(), 0, SEEK_SET) == 0) {
            return std::make_unique<File>(std::move(file), path);
        }
    }
    // A pipe: read once, held in memory.
    File once(std::move(file), path);
    std::string bytes;
    std::string piece(kChunk, '\0');
    for (std::size_t n = 0; (n = once.Read(piece.data(), piece.size())) > 0;) {
        bytes.append(piece, 0, n);
    }
    return MemorySource(std::move(bytes));
}

ReportLines::ReportLines(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {
    char head[3] = {};
    std::size_t got = 0;
    while (got < 3) {
        const std::size_t n = source_->Read(head + got, 3 - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    const std::string_view start(head, got);
    std::size_t skip = 0;
    if (start == "\xEF\xBB\xBF") {
        encoding_ = Encoding::Utf8Replacing;
        skip = 3;
    } else if (StartsWith(start, "\xFF\xFE")) {
        encoding_ = Encoding::Utf16Le;
        skip = 2;
    } else if (StartsWith(start, "\xFE\xFF")) {
        encoding_ = Encoding::Utf16Be;
        skip = 2;
    } else {
        source_->Rewind();
        encoding_ = AllUtf8(*source_) ? Encoding::Utf8 : Encoding::Cp1252;
    }
    buffer_.assign(start.substr(skip));
    if (encoding_ == Encoding::Utf8 || encoding_ == Encoding::Cp1252) {
        buffer_.clear();  // rewound: read again from the first byte
    }
}

bool ReportLines::Fill() {
    if (end_) {
        return false;
    }
    if (used_ > 0) {
        buffer_.erase(0, used_);
        used_ = 0;
    }
    const std::size_t size = buffer_.size();
    buffer_.resize(size + kChunk);
    const std::size_t n = source_->Read(buffer_.data() + size, kChunk);
    buffer_.resize(size + n);
    end_ = n == 0;
    return n > 0;
}

bool ReportLines::Next(std::string& line) {
    const bool wide = encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be;
    const std::size_t unit = wide ? 2 : 1;
    std::size_t scanned = used_;  // where the search for the line feed goes on
    for (;;) {
        std::size_t feed = std::string::npos;
        if (!wide) {
            feed = buffer_.find('\n', scanned);
            if (feed == std::string::npos) {
                scanned = buffer_.size();
            }
        } else {
            const char low = encoding_ == Encoding::Utf16Le ? '\n' : '\0';
            const char high = encoding_ == Encoding::Utf16Le ? '\0' : '\n';
            for (; scanned + 1 < buffer_.size(); scanned += 2) {
                if (buffer_[scanned] == low && buffer_[scanned + 1] == high) {
                    feed = scanned;
                    break;
                }
            }
        }
        if (feed != std::string::npos) {
            std::string raw = Take(feed, feed + unit);
            Decode(raw, line);
            // The carriage return of CRLF goes with the line feed.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        const std::size_t before = used_;
        if (!Fill()) {
            if (used_ >= buffer_.size()) {
                return false;
            }
            // The last line, without a line feed.
            std::string raw = Take(buffer_.size(), buffer_.size());
            Decode(raw, line);
            return true;
        }
        scanned -= before;  // Fill dropped the bytes already taken
    }
}

std::string ReportLines::Take(std::size_t end, std::size_t next) {
    if (used_ == 0 && end > buffer_.size() / 2) {
        // A long line: the buffer itself becomes the line, without a copy of it.
        std::string rest = buffer_.substr(next);
        std::string raw = std::move(buffer_);
        raw.resize(end);
        buffer_ = std::move(rest);
        return raw;
    }
    std::string raw = buffer_.substr(used_, end - used_);
    used_ = next;
    return raw;
}

void ReportLines::Decode(std::string& raw, std::string& line) const {
    line.clear();
    const auto* text = reinterpret_cast<const unsigned char*>(raw.data());
    const std::size_t size = raw.size();
    switch (encoding_) {
        case Encoding::Utf8:
            line.swap(raw);
            return;
        case Encoding::Utf8Replacing:
            line.reserve(size);
            for (std::size_t i = 0; i < size;) {
                const int length = Utf8Sequence(text, size, i);
                if (length > 0) {
                    line.append(raw, i, static_cast<std::size_t>(length));
                    i += static_cast<std::size_t>(length);
                } else {
                    AppendUtf8(line, kReplacement);
                    // A cut-off sequence at the end stands for one U+FFFD in all.
                    i = length == 0 ? size : i + static_cast<std::size_t>(-length);
                }
            }
            return;
        case Encoding::Cp1252:
            line.reserve(size);
            for (std::size_t i = 0; i < size; ++i) {
                const unsigned char c = text[i];
                if (c >= 0x80 && c < 0xA0) {
                    const unsigned code = kCp1252High[c - 0x80];
                    AppendUtf8(line, code != 0 ? code : kReplacement);
                } else {
                    AppendUtf8(line, c);
                }
            }
            return;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            const bool le = encoding_ == Encoding::Utf16Le;
            auto unitAt = [&](std::size_t i) {
                return le ? static_cast<unsigned>(text[i] | (text[i + 1] << 8))
                          : static_cast<unsigned>((text[i] << 8) | text[i + 1]);
            };
            line.reserve(size);
            std::size_t i = 0;
            while (i + 1 < size) {
                const unsigned u = unitAt(i);
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (i + 3 < size) {
                        const unsigned next = unitAt(i + 2);
                        if (next >= 0xDC00 && next <= 0xDFFF) {
                            AppendUtf8(line, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                            i += 4;
                            continue;
                        }
                        AppendUtf8(line, kReplacement);
                        i += 2;
                        continue;
                    }
                    // Cut off by the end: one U+FFFD for the rest.
                    AppendUtf8(line, kReplacement);
                    return;
                }
                AppendUtf8(line, u >= 0xDC00 && u <= 0xDFFF ? kReplacement : u);
                i += 2;
            }
            if (i < size) {
                AppendUtf8(line, kReplacement);  // an odd last byte
            }
            return;
        }
    }
}

double RateTolerance(double rate, const Tolerances& tolerances) {
    return tolerances.fast && rate > kFastRate ? *tolerances.fast : tolerances.rate;
}

std::string CompareLines(std::string_view site, std::string_view replay,
                         const Tolerances& tolerances) {
    if (site == replay) {
        return "";
    }
    if (BufferLine(site) && BufferLine(replay)) {
        return "";
    }
    std::string_view siteHead, siteRate, replayHead, replayRate;
    if (RateLine(site, siteHead, siteRate) && RateLine(replay, replayHead, replayRate)) {
        if (siteHead != replayHead) {
            return "the port or speed differs";
        }
        const bool siteNa = siteRate == "N/A", replayNa = replayRate == "N/A";
        double a = 0, b = 0;
        const bool siteNumber = !siteNa && RateNumber(siteRate, a);
        const bool replayNumber = !replayNa && RateNumber(replayRate, b);
        if (siteNumber && replayNumber) {
            const double allowed = RateTolerance(std::fabs(a), tolerances);
            if (std::fabs(b - a) <= allowed * std::fabs(a)) {
                return "";
            }
            const std::string off =
                a != 0 ? Format("%.3g", std::fabs(b - a) / std::fabs(a) * 100) + " %" : "from 0";
            return "the rates differ by " + off + ", more than " + Format("%g", allowed * 100) + " %";
        }
        if (siteNa && replayNa) {
            return "";
        }
        return "the rates differ";
    }
    if (SameWithoutPaths(site, replay)) {
        return "";
    }
    return "the lines differ";
}

std::string Shown(std::string_view line, std::size_t from) {
    if (line.size() <= kMaxShownLine) {
        return std::string(line);
    }
    constexpr std::size_t head = 200, before = 100, window = 600;
    std::string shown;
    const std::size_t headEnd = CharacterStart(line, head);
    std::size_t cut = headEnd;
    shown.append(line.substr(0, headEnd));
    std::size_t windowStart = from > before ? CharacterStart(line, from - before) : 0;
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

Comparison CompareReports(ReportLines& site, ReportLines& replay, const Tolerances& tolerances,
                          const std::string& siteName, const std::string& replayName) {
    Phase sitePhase(site), replayPhase(replay);
    const std::size_t width = std::max(Characters(siteName), Characters(replayName)) + 1;
    auto show = [&](const std::string& name, const Phase& phase, bool have, const std::string& line,
                    std::size_t from) {
        std::string label = name + ":";
        label += std::string(width - std::min(width, Characters(label)), ' ');
        if (have) {
            return "  " + label + " line " + std::to_string(phase.Start() + phase.Size()) + ": " +
                   Shown(line, from);
        }
        return "  " + label + " ends after line " + std::to_string(phase.Start() + phase.Size()) +
               " (" +
               (phase.Size() == 0 ? std::string("no camera phase")
                                  : std::to_string(phase.Size()) + " lines of its camera phase") +
               ")";
    };

    std::string siteLine, replayLine;
    std::size_t i = 0;
    for (;; ++i) {
        const bool haveSite = sitePhase.Next(siteLine);
        const bool haveReplay = replayPhase.Next(replayLine);
        if (!haveSite && !haveReplay) {
            break;
        }
        const std::string why = haveSite && haveReplay
                                    ? CompareLines(siteLine, replayLine, tolerances)
                                    : std::string("one camera phase ends earlier");
        if (!why.empty()) {
            const std::size_t from =
                haveSite && haveReplay ? FirstDifference(siteLine, replayLine) : 0;
            return {Status::Differ, i,
                    "The camera phases differ (" + why + "):\n" +
                        show(siteName, sitePhase, haveSite, siteLine, from) + "\n" +
                        show(replayName, replayPhase, haveReplay, replayLine, from)};
        }
    }
    if (i == 0) {
        return {Status::NoPhase, 0,
                "Neither report has a camera phase (no line starting \"" + std::string(kPhaseStart) +
                    "\")"};
    }
    std::string rates = "rates within " + Format("%g", tolerances.rate * 100) + " %";
    if (tolerances.fast) {
        rates += ", above " + Format("%g", kFastRate) + " fps within " +
                 Format("%g", *tolerances.fast * 100) + " %";
    }
    const auto range = [](const Phase& phase) {
        return std::to_string(phase.Start() + 1) + "-" + std::to_string(phase.Start() + phase.Size());
    };
    return {Status::Match, i,
            "The camera phases match: " + std::to_string(i) + " line" + (i == 1 ? "" : "s") +
                " compared (" + siteName + " lines " + range(sitePhase) + ", " + replayName +
                " lines " + range(replayPhase) + "; " + rates + ")"};
}

}  // namespace compare
