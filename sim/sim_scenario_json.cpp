#include "sim_scenario_json.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "sim_scenario.h"

namespace sim {

namespace {

using Json = nlohmann::json;

// ---- Reading the JSON text -------------------------------------------------------
// The text comes from a stranger's machine. It is read through nlohmann's SAX
// interface into a document built here, so that every refusal is the reader's own
// error naming the key path and the place: numbers out of a double's range, nesting
// deeper than kMaxScenarioDepth, a key given twice, and the parser's own syntax errors.

// Where a refusal points: "line L, column C" of the byte at offset (1-based, like the
// JSON parser's own messages).
std::string Place(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart);
}

// At most the first 40 bytes of a token, not cut inside a UTF-8 sequence.
std::string Excerpt(const std::string& token) {
    constexpr std::size_t kShown = 40;
    if (token.size() <= kShown) {
        return token;
    }
    std::size_t end = kShown;
    while (end > 0 && (static_cast<unsigned char>(token[end]) & 0xC0u) == 0x80u) {
        --end;
    }
    return token.substr(0, end) + "...";
}

// Reads the text byte by byte and leaves in *read how far the parser has read, so that
// the builder can name the place of what it refuses.
class TrackedIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedIterator(const char* at, const char** read) : at_(at), read_(read) {}
    reference operator*() const { return *at_; }
    TrackedIterator& operator++() {
        *read_ = ++at_;
        return *this;
    }
    TrackedIterator operator++(int) {
        TrackedIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedIterator& other) const { return at_ == other.at_; }
    bool operator!=(const TrackedIterator& other) const { return at_ != other.at_; }

  private:
    const char* at_;
    const char** read_;
};

class DocumentBuilder {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    DocumentBuilder(const std::string& text, const std::string& origin, Json& root)
        : text_(text), origin_(origin), root_(root), read_(text.data()) {}

    // Fills the root given to the constructor; throws ScenarioError.
    void Parse() {
        const char* begin = text_.data();
        const char* end = begin + text_.size();
        Json::sax_parse(TrackedIterator(begin, &read_), TrackedIterator(end, &read_), this);
    }

    bool null() { return Add(Json(nullptr)); }
    bool boolean(bool value) { return Add(Json(value)); }
    bool number_integer(number_integer_t value) { return Add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return Add(Json(value)); }
    bool number_float(number_float_t value, const string_t& /*text*/) { return Add(Json(value)); }
    bool string(string_t& value) { return Add(Json(std::move(value))); }
    bool binary(binary_t& /*value*/) { return Add(Json()); }  // JSON text holds none

    bool start_object(std::size_t /*elements*/) { return Open(Json::object()); }
    bool start_array(std::size_t /*elements*/) { return Open(Json::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool key(string_t& name) {
        Frame& frame = stack_.back();
        if (frame.value->contains(name)) {
            frame.key = name;
            frame.pending = true;
            Refuse("a key given twice", Place(text_, Read()));
        }
        frame.key = std::move(name);
        frame.pending = true;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) {
        if (error.id == 406) {  // a number a double cannot hold
            Refuse("number out of range (" + Excerpt(token) + ")", Place(text_, position));
        }
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error
        // ...; last read: '...'": the text after the bracket, with the token shortened.
        std::string what = error.what();
        const auto bracket = what.find("] ");
        if (what.rfind("[json.exception", 0) == 0 && bracket != std::string::npos) {
            what = what.substr(bracket + 2);
        }
        const std::string lastRead = "; last read: '";
        const auto last = what.find(lastRead);
        if (last != std::string::npos && token.size() > 40) {
            what = what.substr(0, last) + lastRead + Excerpt(token) + "'";
        }
        throw ScenarioError("bad scenario: " + PathText() + ": JSON " + what + " (" + origin_ +
                            ")");
    }

  private:
    struct Frame {
        Json* value;
        std::string key;       // an object's latest key
        bool pending = false;  // whether that key's value is still to come
    };

    std::size_t Read() const { return static_cast<std::size_t>(read_ - text_.data()); }

    [[noreturn]] void Refuse(const std::string& problem, const std::string& place) const {
        throw ScenarioError("bad scenario: " + PathText() + ": " + problem + " at " + place + " (" +
                            origin_ + ")");
    }

    // The key path of the value being read: "cameras[0].ports".
    std::string PathText() const {
        std::string path;
        for (std::size_t i = 0; i < stack_.size(); ++i) {
            const Frame& frame = stack_[i];
            const bool inner = i + 1 < stack_.size();
            if (frame.value->is_array()) {
                // The element in progress: the last one added while a deeper one is read.
                const std::size_t size = frame.value->size();
                path += "[" + std::to_string(inner && size > 0 ? size - 1 : size) + "]";
            } else if (inner || frame.pending) {
                path += (path.empty() ? "" : ".") + Printable(frame.key);
            }
        }
        return path.empty() ? "(top level)" : path;
    }

    Json* Slot(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = stack_.back();
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(value));
            return &frame.value->back();
        }
        frame.pending = false;
        Json& slot = (*frame.value)[frame.key];
        slot = std::move(value);
        return &slot;
    }

    bool Add(Json value) {
        Slot(std::move(value));
        return true;
    }

    bool Open(Json container) {
        if (stack_.size() >= kMaxScenarioDepth) {
            Refuse("arrays and objects nested deeper than " + std::to_string(kMaxScenarioDepth),
                   Place(text_, Read()));
        }
        Json* value = Slot(std::move(container));
        stack_.push_back(Frame{value, {}, false});
        return true;
    }

    bool Close() {
        stack_.pop_back();
        return true;
    }

    const std::string& text_;
    const std::string& origin_;
    Json& root_;
    const char* read_;
    std::vector<Frame> stack_;
};

}  // namespace

// A key or name from the file as an error text shows it: control characters as \u00XX
// (a "\u0000" in a key would end the error's text early) and at most the first 40
// bytes.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const char c : Excerpt(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static const char digits[] = "0123456789abcdef";
            shown += "\\u00";
            shown += digits[byte >> 4];
            shown += digits[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}

void ReadJsonDocument(const std::string& text, const std::string& origin, Json& root) {
    DocumentBuilder(text, origin, root).Parse();
}

}  // namespace sim
