/*
 * Turns scenario text into a Scenario in two passes. ParseScenario has DocumentBuilder build a
 * JSON document, refusing malformed text by line and column, and Parser::ParseTop then walks that
 * document through ReadObject. One Schema<T>::Describe serves two visitors: KeyTree collects the
 * key names an object may have, and ObjectReader reads the values behind them into the struct. The
 * second pass uses the document up, setting list elements and parameters to null once they are
 * read. A refusal is thrown as a ScenarioError that names the origin of the text.
 */
#include "sim_scenario.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"
#include "report/utf8.h"
#include "sim_default_scenario.h"
#include "sim_param_table.h"
#include "sim_scenario_schema.h"

namespace sim {

namespace {

using Json = nlohmann::json;

// The JSON library has one name for all numbers, so 1.5 where an integer is wanted gives "expected
// an integer, got number".
const char* TypeName(const Json& value) {
    return value.type_name();
}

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
    // token[end] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // moves back, until it falls before a lead byte. A two-byte character at indexes 39 and 40 is
    // thus dropped whole, and 39 bytes are shown.
    while (end > 0 && (static_cast<unsigned char>(token[end]) & 0xC0u) == 0x80u) {
        --end;
    }
    return token.substr(0, end) + "...";
}

// A key or name from the file as an error text shows it: control characters as \u00XX
// (a "\u0000" in a key would end the error's text early) and at most the first 40
// bytes.
std::string Printable(const std::string& text) {
    std::string shown;
    // The text is shortened before it is escaped, so a cut cannot split an escape, and the result
    // can be longer than 40 bytes because a control character grows to six. Bytes from 0x80 up
    // pass unchanged, which keeps UTF-8 characters whole.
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

// Reads the text byte by byte and leaves in *read how far the parser has read, so that
// the builder can name the place of what it refuses.
class TrackedIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The parser works on copies of the iterator. They all write through the same read pointer, so
    // the builder sees the progress of whichever copy moves.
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

    // Text, origin and root are kept as references and must outlive the builder. The read position
    // starts at the first byte, so that Read() is 0 before the parser has moved.
    DocumentBuilder(const std::string& text, const std::string& origin, Json& root)
        : text_(text), origin_(origin), root_(root), read_(text.data()) {}

    // Fills the root given to the constructor; throws ScenarioError.
    void Parse() {
        const char* begin = text_.data();
        const char* end = begin + text_.size();
        // The result of sax_parse is not needed: the handlers below either return true or throw,
        // so coming back from this call means that the whole text was accepted.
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
        // Slot stores through operator[], which would silently replace the first value of a
        // repeated key, so the repeat has to be caught here. The key is made pending before the
        // refusal so that PathText names it: {"a":1,"a":2} is refused at "a".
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
        // Only a message with a long token is rebuilt. Whatever followed the token in the original
        // message is dropped with it, and the closing quote is put back by hand.
        if (last != std::string::npos && token.size() > 40) {
            what = what.substr(0, last) + lastRead + Excerpt(token) + "'";
        }
        throw ScenarioError("bad scenario: " + PathText() + ": JSON " + what + " (" + origin_ +
                            ")");
    }

  private:
    struct Frame {
        // Points into the document under construction. Only the innermost open container receives
        // values, so an array does not grow, and move its elements, while a frame above it on the
        // stack points to one of them.
        Json* value;
        std::string key;       // an object's latest key
        bool pending = false;  // whether that key's value is still to come
    };

    // The number of bytes the parser has taken so far, which is the offset that Place expects.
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
            // While the value of "ports" is awaited in {"cameras":[{"ports": the stack holds the
            // outer object, an array of size 1 and the inner object. The first two are inner
            // frames and give "cameras" and "[0]"; the last adds ".ports" because its key is
            // pending. An innermost array gives its size, the index of the element to come.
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
        // An empty stack means that this is the top-level value, which becomes the root itself.
        // The address returned is where the value now lives in the document, so Open can go on
        // filling it there.
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = stack_.back();
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(value));
            return &frame.value->back();
        }
        // The key's value has arrived, so an error found after this no longer points at that key.
        // frame.key itself stays, because PathText needs it while a container stored under it is
        // open.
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
        // Tested before Slot stores the container, while the key is still pending or the array's
        // size is still the new element's index, so the path names the refused container.
        // kMaxScenarioDepth containers may be open at once; one more is refused.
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

// "0x" and one or more hexadecimal digits, nothing else; false for any other text.
// Sets overflow when the digits do not fit 64 bits.
bool HexNumber(const std::string& text, std::uint64_t& number, bool& overflow) {
    number = 0;
    overflow = false;
    if (text.size() < 3 || text.compare(0, 2, "0x") != 0) {
        return false;
    }
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tested before the shift, which would push out the top digit. Fifteen "f" digits give
        // exactly the limit, so a sixteenth still fits and a seventeenth sets overflow. Leading
        // zeros do no harm. The scan goes on after an overflow so that a bad digit further along
        // still makes the text no number at all.
        if (number > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            overflow = true;
        }
        number = (number << 4) | digit;
    }
    return true;
}

// "major.minor.build": three decimal numbers (each read up to 9999) and nothing else.
bool VersionText(const std::string& text, unsigned (&parts)[3]) {
    std::size_t i = 0;
    for (unsigned& part : parts) {
        // Every part but the first needs a dot before it, so "3.2" fails here on reaching the end
        // of the text.
        if (&part != &parts[0]) {
            if (i >= text.size() || text[i] != '.') {
                return false;
            }
            ++i;
        }
        const std::size_t start = i;
        part = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Capping at each digit keeps part * 10 + 9 at 99999 or less, so a long run of digits
            // cannot wrap round to a small, acceptable number.
            part = std::min(part * 10 + static_cast<unsigned>(text[i] - '0'), 9999u);
        }
        // No digit was read, as between the dots of "3..1".
        if (i == start) {
            return false;
        }
    }
    return i == text.size();
}

class Parser {
  public:
    // The origin is the parser's only state. The key path is handed from call to call instead, so
    // the const methods below can be used at any depth of the document.
    explicit Parser(std::string origin) : origin_(std::move(origin)) {}

    [[noreturn]] void Fail(const std::string& path, const std::string& problem) const {
        throw ScenarioError("bad scenario: " + (path.empty() ? std::string("(top level)") : path) +
                            ": " + problem + " (" + origin_ + ")");
    }

    void Object(const Json& value, const std::string& path) const {
        if (!value.is_object()) {
            Fail(path, std::string("expected an object, got ") + TypeName(value));
        }
    }

    Json& Array(Json& value, const std::string& path) const {
        if (!value.is_array()) {
            Fail(path, std::string("expected an array, got ") + TypeName(value));
        }
        return value;
    }

    template <typename Allowed>
    void Keys(const Json& object, const std::string& path, const Allowed& allowed) const {
        // Runs over the keys the file gives and not over those allowed, so a misspelt key is
        // refused instead of being ignored. "comment" passes in any object without being in
        // allowed, but has to be a string.
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = it.key() == "comment";
            if (known) {
                Comment(it.value(), Join(path, it.key()));
            }
            for (const auto& key : allowed) {
                known = known || it.key() == key;
            }
            if (!known) {
                Fail(Join(path, it.key()), "unknown key");
            }
        }
    }

    // A "comment" of any object: a string, ignored.
    void Comment(const Json& value, const std::string& path) const {
        if (!value.is_string()) {
            Fail(path, std::string("a comment is a string, got ") + TypeName(value));
        }
    }

    static std::string Join(const std::string& path, const std::string& key) {
        return path.empty() ? Printable(key) : path + "." + Printable(key);
    }
    static std::string Index(const std::string& path, std::size_t index) {
        return path + "[" + std::to_string(index) + "]";
    }

    // A text: a JSON string, or {"bytes": "..."} for a text that is not UTF-8, each of
    // whose characters U+0000 to U+00FF stands for the byte of that value.
    std::string Text(const Json& value, const std::string& path) const {
        // The byte form is tried first because it is an object. An object without "bytes" falls
        // through to the string test and is refused there.
        if (IsByteText(value)) {
            static const char* const kBytesKeys[] = {"bytes"};
            Keys(value, path, kBytesKeys);
            // On a const document operator[] requires the key to exist, which IsByteText has just
            // established.
            return Bytes(value["bytes"], Join(path, "bytes"));
        }
        if (!value.is_string()) {
            Fail(path, std::string("expected a string, got ") + TypeName(value));
        }
        return value.get<std::string>();
    }

    static bool IsByteText(const Json& value) {
        return value.is_object() && value.contains("bytes");
    }

    std::string Bytes(const Json& value, const std::string& path) const {
        if (!value.is_string()) {
            Fail(path, std::string("expected a string, got ") + TypeName(value));
        }
        // The parser has checked the UTF-8; only U+0000 to U+00FF may appear.
        const std::string& utf8 = value.get_ref<const std::string&>();
        std::string bytes;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            if (lead < 0x80) {
                bytes += static_cast<char>(lead);
            } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
                const auto next = static_cast<unsigned char>(utf8[++i]);
                // In UTF-8 the lead bytes 0xC2 and 0xC3 cover exactly U+0080 to U+00FF. U+00E9 is
                // stored as C3 A9: the low two bits of C3 give 0xC0, the low six of A9 give 0x29,
                // and together they make the byte 0xE9.
                bytes += static_cast<char>(((lead & 0x03u) << 6) | (next & 0x3Fu));
            } else {
                Fail(path, "a byte text holds the characters U+0000 to U+00FF only");
            }
        }
        return bytes;
    }

    // true, false or the raw 16-bit number the flag reads.
    std::uint16_t Flag16(const Json& value, const std::string& path) const {
        if (value.is_boolean()) {
            return value.get<bool>() ? 1 : 0;
        }
        // Strings are let through because Int below reads the "0x" form and refuses other strings
        // itself. A number is kept as it stands, so a flag of 2 stays 2 and is not reduced to 1.
        if (!value.is_number_integer() && !value.is_string()) {
            Fail(path,
                 std::string("expected true, false or a 16-bit number, got ") + TypeName(value));
        }
        return Int<std::uint16_t>(value, path);
    }

    std::int64_t Integer(const Json& value, const std::string& path, std::int64_t low,
                         std::int64_t high) const {
        std::int64_t number = 0;
        std::uint64_t hex = 0;
        bool overflow = false;
        // The unsigned test has to come first, since is_number_integer is true for unsigned values
        // too. A value above the int64_t maximum would then be read as a negative number instead
        // of being refused by Signed.
        if (value.is_number_unsigned()) {
            number = Signed(value.get<std::uint64_t>(), path);
        } else if (value.is_number_integer()) {
            number = value.get<std::int64_t>();
        } else if (value.is_string() && value.get_ref<const std::string&>().rfind("0x", 0) == 0) {
            if (!HexNumber(value.get_ref<const std::string&>(), hex, overflow)) {
                Fail(path, "bad hexadecimal number (\"0x\" and hexadecimal digits only)");
            }
            if (overflow) {
                Fail(path, "number out of range");
            }
            number = Signed(hex, path);
        } else {
            Fail(path, std::string("expected an integer, got ") + TypeName(value));
        }
        // Both ends are allowed, and hexadecimal text is held to the same range as a plain number:
        // "0x1FFFF" for a 16-bit key is 131071 and fails against 0..65535.
        if (number < low || number > high) {
            Fail(path, "number " + std::to_string(number) + " out of range " + std::to_string(low) +
                           ".." + std::to_string(high));
        }
        return number;
    }

    std::int64_t Signed(std::uint64_t number, const std::string& path) const {
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            Fail(path, "number out of range");
        }
        return static_cast<std::int64_t>(number);
    }

    template <typename T>
    T Int(const Json& value, const std::string& path) const {
        // T's whole range must fit std::int64_t. That holds up to std::uint32_t; the maximum of a
        // std::uint64_t would become -1 in this cast and leave no number acceptable.
        return static_cast<T>(Integer(value, path, std::numeric_limits<T>::min(),
                                      static_cast<std::int64_t>(std::numeric_limits<T>::max())));
    }

    double Number(const Json& value, const std::string& path) const {
        if (!value.is_number()) {
            Fail(path, std::string("expected a number, got ") + TypeName(value));
        }
        return value.get<double>();
    }

    // "3.2.1" or the packed 16-bit number.
    std::uint16_t Version(const Json& value, const std::string& path) const {
        if (value.is_string() && value.get<std::string>().rfind("0x", 0) != 0) {
            unsigned parts[3] = {};
            if (!VersionText(value.get_ref<const std::string&>(), parts) || parts[0] > 255 ||
                parts[1] > 15 || parts[2] > 15) {
                Fail(path, "expected a version \"major.minor.build\" (255.15.15 at most)");
            }
            // The major version takes the high byte and the other two four bits each, which is why
            // they stop at 15. "3.2.1" gives 0x300, 0x20 and 1, so 0x0321.
            return static_cast<std::uint16_t>((parts[0] << 8) | (parts[1] << 4) | parts[2]);
        }
        return Int<std::uint16_t>(value, path);
    }

    std::int64_t KindValue(ValueKind kind, const Json& value, const std::string& path) const {
        // Results are held as std::int64_t so that the unsigned and the signed 32-bit kinds both
        // fit. Text ends up with the signed 32-bit range, but Plain reads a text's value through
        // Text and refuses its limits before it would call this.
        switch (kind) {
            case ValueKind::U16:
                return Int<std::uint16_t>(value, path);
            case ValueKind::I16:
                return Int<std::int16_t>(value, path);
            case ValueKind::U32:
                return Int<std::uint32_t>(value, path);
            case ValueKind::I32:
            case ValueKind::Text:
                break;
        }
        return Int<std::int32_t>(value, path);
    }

    // Without a ParamDriverInfoLength of its own, a camera's driver info length is its
    // text's length plus the zero; that length must fit its signed 16-bit value.
    void DefaultDriverInfoLength(Camera& camera, const std::string& path) const {
        const auto info = camera.params.find(ParamDriverInfo);
        if (info == camera.params.end()) {
            return;
        }
        auto length = camera.params.find(ParamDriverInfoLength);
        if (length == camera.params.end()) {
            length =
                camera.params.emplace(ParamDriverInfoLength, DerivedDriverInfoLength(info->second))
                    .first;
        }
        // The test looks at the entry's current value, so a ParamDriverInfoLength that gives only
        // limits does not lift the restriction. The longest text accepted here is one byte short
        // of kMaxDerivedDriverInfo, which leaves room for the closing zero.
        if (!length->second.current && info->second.text.size() >= kMaxDerivedDriverInfo) {
            Fail(Join(path, "ParamDriverInfo"),
                 "a text of " + std::to_string(info->second.text.size()) +
                     " bytes does not fit its 16-bit length (at most " +
                     std::to_string(kMaxDerivedDriverInfo - 1) +
                     " bytes without a ParamDriverInfoLength)");
        }
    }

    PlainParam Plain(const ParamInfo& info, const Json& value, const std::string& path) const {
        PlainParam param;
        auto setCurrent = [&](const Json& current, const std::string& at) {
            // Shared by the short form, where the value stands alone, and the long form, where it
            // sits under "value"; at is the path an error should name. hasText is set even for an
            // empty text, so an empty text differs from none.
            if (info.kind == ValueKind::Text) {
                param.text = Text(current, at);
                param.hasText = true;
            } else if (info.id == ParamDriverVersion) {
                param.current = Version(current, at);
            } else {
                param.current = KindValue(info.kind, current, at);
            }
        };
        // null is the short way to say that the camera lacks the parameter.
        if (value.is_null()) {
            param.available = false;
            return param;
        }
        // {"bytes": ...} is an object as well, so it has to be told apart from the long form here;
        // otherwise Keys below would judge "bytes" as a key of the description.
        if (!value.is_object() || IsByteText(value)) {
            setCurrent(value, path);
            return param;
        }
        Keys(value, path, schema::kPlainParamKeys);
        if (value.contains("available")) {
            param.available = Flag16(value["available"], Join(path, "available"));
        }
        if (value.contains("value")) {
            setCurrent(value["value"], Join(path, "value"));
        }
        // The limits go through KindValue and so obey the same range as the value. This holds for
        // ParamDriverVersion too: its value may be written "3.2.1", its limits may not.
        const std::pair<const char*, std::optional<std::int64_t>*> limits[] = {
            {"min", &param.min},
            {"max", &param.max},
            {"default", &param.defaultValue},
            {"increment", &param.increment}};
        for (const auto& [key, target] : limits) {
            if (value.contains(key)) {
                if (info.kind == ValueKind::Text) {
                    Fail(Join(path, key), "a text parameter has no numeric limits");
                }
                *target = KindValue(info.kind, value[key], Join(path, key));
            }
        }
        if (value.contains("count")) {
            param.count = Int<std::uint32_t>(value["count"], Join(path, "count"));
        }
        if (value.contains("live")) {
            param.live = Flag16(value["live"], Join(path, "live"));
        }
        return param;
    }

    Scenario ParseTop(Json& value) const;

  private:
    std::string origin_;
};

using schema::kAlways;
using schema::kRequired;
using schema::Schema;

// Strips std::optional from a member's type. numeric_limits is not specialized for optional, so
// kLow and kHigh ask for the type inside: a std::optional<std::uint16_t> member gets 0 to 65535.
template <typename M>
struct Unwrap {
    using type = M;
};
template <typename M>
struct Unwrap<std::optional<M>> {
    using type = M;
};
template <typename M>
constexpr std::int64_t kLow = std::numeric_limits<typename Unwrap<M>::type>::min();
template <typename M>
constexpr std::int64_t kHigh =
    static_cast<std::int64_t>(std::numeric_limits<typename Unwrap<M>::type>::max());

// The keys of the objects of the schema: of a struct and every object within it.
class KeyTree {
  public:
    using Objects = std::vector<std::pair<std::string, std::vector<std::string>>>;

    // The keys of the struct's own object.
    template <typename T>
    static const std::vector<std::string>& Of() {
        static const std::vector<std::string> keys = [] {
            Objects objects;
            // Add lists the nested objects too, but it enters T's own object before describing it,
            // so the front one is wanted. The list is built on first use and then kept for each T.
            Add<T>("", objects);
            return objects.front().second;
        }();
        return keys;
    }
    // The keys of a group's object.
    template <typename Describe>
    static const std::vector<std::string>& OfGroup(Describe describe) {
        // The list is kept per type of describe, not per value. Different lambdas have different
        // types, so each group has its own list; two groups passing function pointers of one type
        // would share the keys of whichever came first.
        static const std::vector<std::string> keys = [&] {
            // The constructor takes the last object as its own, so one must be there before the
            // tree is made.
            Objects objects{{"", {}}};
            KeyTree tree("", objects);
            describe(tree);
            return objects.front().second;
        }();
        return keys;
    }

    template <typename T>
    static void Add(const std::string& place, Objects& objects) {
        // The object is added before its tree, which takes the last index as its own. For a list
        // "a" whose elements hold a list "b", the places come out as "", "a[]" and "a[].b[]".
        objects.push_back({place, {}});
        KeyTree tree(place, objects);
        Schema<T>::Describe(tree);
    }

    // Describe passes the member pointers, ranges and modes that ObjectReader needs. Here only the
    // key counts, so the methods take the rest as a pack and drop it. A method added to one
    // visitor is needed in the other as well.
    template <typename... A>
    void Int(const char* key, A&&...) {
        Key(key);
    }
    template <typename... A>
    void Flag(const char* key, A&&...) {
        Key(key);
    }
    template <typename... A>
    void Bool(const char* key, A&&...) {
        Key(key);
    }
    template <typename... A>
    void Text(const char* key, A&&...) {
        Key(key);
    }
    template <typename... A>
    void Number(const char* key, A&&...) {
        Key(key);
    }
    template <typename... A>
    void Version(const char* key, A&&...) {
        Key(key);
    }
    template <typename T, typename E, typename... A>
    void List(const char* key, std::vector<E> T::*, A&&...) {
        Key(key);
        // The element type comes from the member pointer, and its own lists are followed in turn.
        // A schema type that contained itself through its lists would make this recursion endless.
        Add<E>(Place(key) + "[]", objects_);
    }
    template <typename T, typename E, typename C>
    void CountedList(const char* key, std::vector<E> T::*member, const char* countKey, C) {
        List(key, member);
        Key(countKey);
    }
    template <typename Describe>
    void Group(const char* key, Describe describe) {
        Key(key);
        objects_.push_back({Place(key), {}});
        KeyTree group(Place(key), objects_);
        describe(group);
    }
    template <typename Tag>
    void Special(const char* key) {
        Key(key);
        // The keys inside this object are parameter names, looked up by Read and not listed here.
        // What is listed, under ".*", is the set of keys that a single parameter's long form may
        // have.
        if constexpr (std::is_same_v<Tag, schema::Params>) {
            objects_.push_back({Place(key) + ".*", {}});
            for (const char* name : schema::kPlainParamKeys) {
                objects_.back().second.emplace_back(name);
            }
        }
    }

  private:
    KeyTree(std::string place, Objects& objects)
        : place_(std::move(place)), index_(objects.size() - 1), objects_(objects) {}

    void Key(const char* key) { objects_[index_].second.emplace_back(key); }
    std::string Place(const char* key) const {
        return place_.empty() ? std::string(key) : place_ + "." + key;
    }

    std::string place_;
    // An index and not a reference to the element, because List, Group and Special append to
    // objects_ while this tree is still adding keys, and that can move the elements.
    std::size_t index_;
    Objects& objects_;
};

// Declared ahead because the two call each other: ObjectReader::List reads its elements through
// ReadObject, which makes an ObjectReader for each of them.
template <typename T>
T ReadObject(const Parser& parser, Json& value, const std::string& path);

// The irregular keys (nullptr: the key is not given).
void Read(schema::Params, const Parser& p, Json* value, const std::string& path, Camera& camera) {
    if (value == nullptr) {
        return;
    }
    p.Object(*value, path);
    for (auto it = value->begin(); it != value->end(); ++it) {
        const std::string at = Parser::Join(path, it.key());
        if (it.key() == "comment") {
            p.Comment(it.value(), at);
            continue;
        }
        const ParamInfo* info = FindParam(it.key());
        if (info == nullptr) {
            p.Fail(at, "unknown parameter name");
        }
        // Such a parameter is known by name but gets its values from other parts of the scenario,
        // so giving it here is an error of its own, distinct from an unknown name.
        if (!info->Plain()) {
            p.Fail(at, "this parameter is described by ports or post_processing");
        }
        camera.params[info->id] = p.Plain(*info, it.value(), at);
        // Frees the value that has just been converted. Assigning null instead of erasing the key
        // leaves the loop's iterator valid.
        it.value() = nullptr;
    }
    // Waits for the end of the loop, when both the text and its length have been read if the
    // scenario gives them.
    p.DefaultDriverInfoLength(camera, path);
}

void Read(schema::RuleEntry, const Parser& p, Json* value, const std::string& path,
          CallMatch& rule) {
    // Special looks a key up as optional and passes nullptr when it is absent, so a Read that
    // cannot do without its key has to refuse that itself.
    if (value == nullptr) {
        p.Fail(path, "missing");
    }
    rule.entry = p.Text(*value, path);
    if (rule.entry.rfind("tv_", 0) != 0) {
        p.Fail(path, "not an entry point name: " + Printable(rule.entry));
    }
}

void Read(schema::RuleParam, const Parser& p, Json* value, const std::string& path,
          CallMatch& rule) {
    if (value == nullptr) {
        return;
    }
    // A string without "0x" is a name and must be in the table. A number, plain or hexadecimal, is
    // taken as it stands, so a rule can also be written for an id that the table does not have.
    if (value->is_string() && value->get_ref<const std::string&>().rfind("0x", 0) != 0) {
        const ParamInfo* info = FindParam(value->get<std::string>());
        if (info == nullptr) {
            p.Fail(path, "unknown parameter name");
        }
        rule.param = info->id;
    } else {
        rule.param = p.Int<std::uint32_t>(*value, path);
    }
}

void Read(schema::RuleAttribute, const Parser& p, Json* value, const std::string& path,
          CallMatch& rule) {
    if (value == nullptr) {
        return;
    }
    // Any string is looked up as a name here, hexadecimal text included; a code is written as a
    // plain number.
    if (!value->is_string()) {
        rule.attribute = p.Int<std::int16_t>(*value, path);
        return;
    }
    for (const auto& [name, code] : KnownAttributes()) {
        if (value->get_ref<const std::string&>() == name) {
            rule.attribute = code;
        }
    }
    // Relies on rule.attribute being empty on entry, which makes a value here the sign that a name
    // was found.
    if (!rule.attribute) {
        p.Fail(path, "unknown attribute name");
    }
}

void Read(schema::RuleCamera, const Parser& p, Json* value, const std::string& path,
          CallMatch& rule) {
    if (value == nullptr) {
        return;
    }
    // An object is the byte form of a name that is not UTF-8. The index is not compared with the
    // number of cameras at this point; in Matches an index beyond the list matches no call.
    if (value->is_string() || value->is_object()) {
        rule.cameraName = p.Text(*value, path);
    } else {
        rule.cameraIndex = p.Int<std::int16_t>(*value, path);
    }
}

void Read(schema::RuleResult, const Parser& p, Json* value, const std::string& path,
          FailureRule& rule) {
    // Without the key the rule keeps the result that a new FailureRule starts with.
    if (value == nullptr) {
        return;
    }
    rule.result = p.Int<std::uint16_t>(*value, path);
    if (rule.result == 1) {
        p.Fail(path, "1 is the success result; a failure returns another");
    }
}

void Read(schema::RuleDelay, const Parser& p, Json* value, const std::string& path,
          DelayRule& rule) {
    if (value == nullptr) {
        p.Fail(path, "missing");
    }
    if (value->is_string() && value->get_ref<const std::string&>() == "forever") {
        // An empty delayMs stands for "forever", which keeps it distinct from a delay of 0.
        rule.delayMs.reset();
        return;
    }
    // Int would refuse such a string too, but with a message about integers that does not mention
    // "forever".
    if (value->is_string() && value->get_ref<const std::string&>().rfind("0x", 0) != 0) {
        p.Fail(path, "expected milliseconds or \"forever\"");
    }
    rule.delayMs = p.Int<std::uint32_t>(*value, path);
}

// Reads the keys of one object of the schema into the members of out.
template <typename T>
class ObjectReader {
  public:
    // All four are references. The path in particular has to be a string that lives as long as the
    // reader, such as the local in Group or the parameter of ReadObject.
    ObjectReader(const Parser& parser, Json& object, const std::string& path, T& out)
        : p_(parser), object_(object), path_(path), out_(out) {}

    // The member may be a base's (the matchers of a rule).
    template <typename M, typename C>
    void Int(const char* key, M C::*member, unsigned mode = 0, std::int64_t low = kLow<M>,
             std::int64_t high = kHigh<M>) {
        // An absent optional key leaves the member at its default. The range is checked on the
        // 64-bit number before the cast, so nothing is cut off as long as a caller's own low and
        // high stay within the member's type.
        if (Json* value = Find(key, mode)) {
            out_.*member =
                static_cast<typename Unwrap<M>::type>(p_.Integer(*value, At(key), low, high));
        }
    }
    // A whenGiven of 0 or more is stored when the flag's key is absent; -1 leaves the member
    // alone. Inside a Group this happens only if the group itself is given, because Group does not
    // call describe otherwise.
    void Flag(const char* key, std::uint16_t T::*member, int whenGiven = -1) {
        if (Json* value = Find(key, 0)) {
            out_.*member = p_.Flag16(*value, At(key));
        } else if (whenGiven >= 0) {
            out_.*member = static_cast<std::uint16_t>(whenGiven);
        }
    }
    void Bool(const char* key, bool T::*member, unsigned mode = 0) {
        if (Json* value = Find(key, mode)) {
            // Stricter than Flag, which also takes raw numbers: here 1 is not true.
            if (!value->is_boolean()) {
                p_.Fail(At(key), std::string("expected true or false, got ") + TypeName(*value));
            }
            out_.*member = value->get<bool>();
        }
    }
    template <typename M>
    void Text(const char* key, M T::*member, unsigned mode = 0) {
        if (Json* value = Find(key, mode)) {
            out_.*member = p_.Text(*value, At(key));
        }
    }
    void Number(const char* key, double T::*member, double low, double high, const char* problem,
                unsigned mode) {
        if (Json* value = Find(key, mode)) {
            out_.*member = p_.Number(*value, At(key));
            // Both ends are allowed. Written as a negated range so that a value which compares
            // false with everything would be refused as well.
            if (!(out_.*member >= low && out_.*member <= high)) {
                p_.Fail(At(key), problem);
            }
        }
    }
    void Version(const char* key, std::uint16_t T::*member, unsigned mode) {
        if (Json* value = Find(key, mode)) {
            out_.*member = p_.Version(*value, At(key));
        }
    }
    // Each element is freed once it is read: the document and the data it becomes are
    // never both held whole.
    template <typename E>
    void List(const char* key, std::vector<E> T::*member, unsigned mode,
              std::size_t most = std::numeric_limits<std::size_t>::max(),
              const char* problem = nullptr) {
        Json* value = Find(key, mode);
        if (value == nullptr) {
            return;
        }
        const std::string at = At(key);
        Json& array = p_.Array(*value, at);
        std::vector<E>& list = out_.*member;
        list.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            list.push_back(ReadObject<E>(p_, array[i], Parser::Index(at, i)));
            array[i] = nullptr;
        }
        // A caller that sets most must pass problem too, since Fail takes a std::string and none
        // can be made from nullptr.
        if (list.size() > most) {
            p_.Fail(at, problem);
        }
    }
    template <typename E>
    void CountedList(const char* key, std::vector<E> T::*member, const char* countKey,
                     std::optional<std::uint32_t> T::*count) {
        // The count is read by itself and not compared with the list, so a scenario can state a
        // count that differs from the number of elements it gives.
        Int(countKey, count);
        List(key, member, 0);
    }
    template <typename Describe>
    void Group(const char* key, Describe describe) {
        if (Json* value = Find(key, 0)) {
            const std::string at = At(key);
            p_.Object(*value, at);
            p_.Keys(*value, at, KeyTree::OfGroup(describe));
            // A group exists only in the JSON. Its keys are checked and named under the deeper
            // path, but they are stored in the same out_, so the struct has no member for the
            // group itself.
            ObjectReader inner(p_, *value, at, out_);
            describe(inner);
        }
    }
    template <typename Tag>
    void Special(const char* key) {
        // The tag and the type of out_ choose the Read overload. A tag used in a struct that has
        // no matching overload does not compile.
        Read(Tag{}, p_, Find(key, 0), At(key), out_);
    }

  private:
    std::string At(const char* key) const { return Parser::Join(path_, key); }

    Json* Find(const char* key, unsigned mode) const {
        const auto it = object_.find(key);
        if (it != object_.end()) {
            return &*it;
        }
        // The kRequired bit is all that reading takes from mode.
        if ((mode & kRequired) != 0) {
            p_.Fail(At(key), "missing");
        }
        return nullptr;
    }

    const Parser& p_;
    Json& object_;
    const std::string& path_;
    T& out_;
};

template <typename T>
T ReadObject(const Parser& parser, Json& value, const std::string& path) {
    parser.Object(value, path);
    // The keys are checked before any value is read, so an unknown key is reported ahead of a bad
    // value in the same object.
    parser.Keys(value, path, KeyTree::Of<T>());
    T out;
    // The comments the model keeps (a capture's notes); every other one is only checked.
    if constexpr (requires { out.comment; }) {
        // Keys has already refused a comment that is not a string, so the conversion below cannot
        // fail on the type.
        if (const auto comment = value.find("comment"); comment != value.end()) {
            out.comment = comment->template get<std::string>();
        }
    }
    ObjectReader<T> reader(parser, value, path, out);
    Schema<T>::Describe(reader);
    return out;
}

Scenario Parser::ParseTop(Json& value) const {
    return ReadObject<Scenario>(*this, value, "");
}

}  // namespace

// Lists the objects depth first, the scenario's own in front under an empty place. KeyTree does
// not add "comment" by itself, since Parser::Keys accepts that in any object.
std::vector<std::pair<std::string, std::vector<std::string>>> schema::ObjectKeys() {
    KeyTree::Objects objects;
    KeyTree::Add<Scenario>("", objects);
    return objects;
}

Scenario ParseScenario(const std::string& text, const std::string& origin) {
    Parser parser(origin);
    // Comes before parsing so that the size of the document built from the text is bounded.
    if (text.size() > kMaxScenarioBytes) {
        parser.Fail("", "larger than " + std::to_string(kMaxScenarioBytes) +
                            " bytes, the largest scenario read");
    }
    Json document;
    DocumentBuilder(text, origin, document).Parse();
    try {
        return parser.ParseTop(document);
    } catch (const ScenarioError&) {
        // Passed on unchanged, because its message already has the prefix, the key path and the
        // origin.
        throw;
    } catch (const std::exception& e) {
        // Anything else, such as an exception of the JSON library, is turned into the one type
        // that callers have to handle. No key path is known at this point.
        throw ScenarioError(std::string("bad scenario: ") + e.what() + " (" + origin + ")");
    }
}

Scenario ReadScenarioFile(const std::string& path) {
    const Parser parser(path);
    // Binary mode keeps line ends as they are in the file, so offsets and byte counts refer to its
    // real bytes.
    std::ifstream in(kx::PathFromUtf8(path), std::ios::binary);
    if (!in) {
        throw ScenarioError("bad scenario: cannot open the file (" + path + ")");
    }
    // The size first, where the file has one; either way no more than the limit and one
    // byte is read.
    const auto tooLarge = [&] {
        parser.Fail("", "larger than " + std::to_string(kMaxScenarioBytes) +
                            " bytes, the largest scenario read");
    };
    // Used when the source has no size to ask for. The one byte beyond the limit is what reveals a
    // source that is too long: if it arrives, the check after the read refuses the text.
    std::size_t room = kMaxScenarioBytes + 1;
    if (in.seekg(0, std::ios::end)) {
        const std::streamoff size = in.tellg();
        if (size > static_cast<std::streamoff>(kMaxScenarioBytes)) {
            tooLarge();
        }
        // tellg gives -1 when it fails; room then stays at the full limit plus one.
        if (size >= 0) {
            room = static_cast<std::size_t>(size) + 1;
        }
        in.seekg(0, std::ios::beg);
    }
    // A source that cannot seek, such as a pipe, leaves the stream in a failed state, and the read
    // below would then deliver nothing.
    in.clear();
    std::string text(room, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() counts as an error. Reading fewer bytes than asked for also sets the fail bit,
    // and that is the normal case here because room is a byte larger than the file. gcount tells
    // how many bytes arrived.
    if (in.bad()) {
        throw ScenarioError("bad scenario: cannot read the file (" + path + ")");
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScenarioBytes) {
        tooLarge();
    }
    return ParseScenario(text, path);
}

const char* BuiltInScenarioText() {
    return kDefaultScenarioJson;
}

// Parses the text anew on each call and through the same checks as a file, so a mistake in it also
// ends in a ScenarioError.
Scenario BuiltInScenario() {
    return ParseScenario(kDefaultScenarioJson, "built-in scenario");
}

}  // namespace sim
