#include "sim_scenario.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"
#include "sim_default_scenario.h"

namespace sim {

namespace {

using Json = nlohmann::json;

// The longest driver info text whose length plus its zero is a signed 16-bit number, plus one.
constexpr std::size_t kMaxDerivedDriverInfo = 32767;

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
        throw ScenarioError("bad scenario: " + PathText() + ": JSON " + what + " (" + origin_ + ")");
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
        if (&part != &parts[0]) {
            if (i >= text.size() || text[i] != '.') {
                return false;
            }
            ++i;
        }
        const std::size_t start = i;
        part = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            part = std::min(part * 10 + static_cast<unsigned>(text[i] - '0'), 9999u);
        }
        if (i == start) {
            return false;
        }
    }
    return i == text.size();
}

class Parser {
  public:
    explicit Parser(std::string origin) : origin_(std::move(origin)) {}

    [[noreturn]] void Fail(const std::string& path, const std::string& problem) const {
        throw ScenarioError("bad scenario: " + (path.empty() ? std::string("(top level)") : path) +
                            ": " + problem + " (" + origin_ + ")");
    }

    const Json& Object(const Json& value, const std::string& path) const {
        if (!value.is_object()) {
            Fail(path, std::string("expected an object, got ") + TypeName(value));
        }
        return value;
    }

    const Json& Array(const Json& value, const std::string& path) const {
        if (!value.is_array()) {
            Fail(path, std::string("expected an array, got ") + TypeName(value));
        }
        return value;
    }

    void Keys(const Json& object, const std::string& path,
              std::initializer_list<const char*> allowed) const {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = it.key() == "comment";
            if (known) {
                Comment(it.value(), Join(path, it.key()));
            }
            for (const char* key : allowed) {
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
        if (IsByteText(value)) {
            Keys(value, path, {"bytes"});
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
        if (!value.is_number_integer() && !value.is_string()) {
            Fail(path,
                 std::string("expected true, false or a 16-bit number, got ") + TypeName(value));
        }
        return Int<std::uint16_t>(value, path);
    }

    // An optional unsigned 32-bit key of an object.
    void OptionalU32(const Json& object, const char* key, const std::string& path,
                     std::optional<std::uint32_t>& target) const {
        if (object.contains(key)) {
            target = Int<std::uint32_t>(object[key], Join(path, key));
        }
    }

    std::int64_t Integer(const Json& value, const std::string& path, std::int64_t low,
                         std::int64_t high) const {
        std::int64_t number = 0;
        std::uint64_t hex = 0;
        bool overflow = false;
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
            return static_cast<std::uint16_t>((parts[0] << 8) | (parts[1] << 4) | parts[2]);
        }
        return Int<std::uint16_t>(value, path);
    }

    std::int64_t KindValue(ValueKind kind, const Json& value, const std::string& path) const {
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
            PlainParam derived;
            derived.available = info->second.available;
            length = camera.params.emplace(ParamDriverInfoLength, derived).first;
        }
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
            if (info.kind == ValueKind::Text) {
                param.text = Text(current, at);
                param.hasText = true;
            } else if (info.id == ParamDriverVersion) {
                param.current = Version(current, at);
            } else {
                param.current = KindValue(info.kind, current, at);
            }
        };
        if (value.is_null()) {
            param.available = false;
            return param;
        }
        if (!value.is_object() || IsByteText(value)) {
            setCurrent(value, path);
            return param;
        }
        Keys(value, path,
             {"available", "value", "min", "max", "default", "increment", "count", "live"});
        if (value.contains("available")) {
            param.available = Flag16(value["available"], Join(path, "available"));
        }
        if (value.contains("value")) {
            setCurrent(value["value"], Join(path, "value"));
        }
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

    Speed ParseSpeed(const Json& value, const std::string& path) const {
        Object(value, path);
        Keys(value, path,
             {"name", "pixel_time", "gain", "gains", "bit_depth", "fps", "frame_size", "max_frames",
              "first_frame_delay_ms"});
        Speed speed;
        if (value.contains("name")) {
            speed.name = Text(value["name"], Join(path, "name"));
        }
        if (value.contains("pixel_time")) {
            speed.pixelTime = Int<std::uint16_t>(value["pixel_time"], Join(path, "pixel_time"));
        }
        if (value.contains("gain")) {
            const std::string at = Join(path, "gain");
            const Json& gain = Object(value["gain"], at);
            Keys(gain, at, {"min", "max", "increment", "default"});
            if (gain.contains("min")) {
                speed.gainMin = Int<std::int16_t>(gain["min"], Join(at, "min"));
            }
            if (gain.contains("max")) {
                speed.gainMax = Int<std::int16_t>(gain["max"], Join(at, "max"));
            }
            if (gain.contains("increment")) {
                speed.gainIncrement = Int<std::int16_t>(gain["increment"], Join(at, "increment"));
            }
            if (gain.contains("default")) {
                speed.gainDefault = Int<std::int16_t>(gain["default"], Join(at, "default"));
            }
        }
        if (value.contains("gains")) {
            const std::string at = Join(path, "gains");
            const Json& gains = Array(value["gains"], at);
            for (std::size_t i = 0; i < gains.size(); ++i) {
                const std::string gp = Index(at, i);
                Object(gains[i], gp);
                Keys(gains[i], gp, {"index", "name", "bit_depth"});
                if (!gains[i].contains("index")) {
                    Fail(Join(gp, "index"), "missing");
                }
                Gain gain;
                gain.index = Int<std::int16_t>(gains[i]["index"], Join(gp, "index"));
                if (gains[i].contains("name")) {
                    gain.name = Text(gains[i]["name"], Join(gp, "name"));
                }
                if (gains[i].contains("bit_depth")) {
                    gain.bitDepth = Int<std::int16_t>(gains[i]["bit_depth"], Join(gp, "bit_depth"));
                }
                speed.gains.push_back(gain);
            }
        }
        if (value.contains("bit_depth")) {
            speed.bitDepth = Int<std::int16_t>(value["bit_depth"], Join(path, "bit_depth"));
        }
        if (value.contains("fps")) {
            speed.fps = Number(value["fps"], Join(path, "fps"));
            if (!(speed.fps >= 0.0 && speed.fps <= 1e6)) {
                Fail(Join(path, "fps"), "expected 0 to 1000000 frames per second");
            }
        }
        OptionalU32(value, "frame_size", path, speed.frameSize);
        OptionalU32(value, "max_frames", path, speed.maxFrames);
        if (value.contains("first_frame_delay_ms")) {
            speed.firstFrameDelayMs = Int<std::uint32_t>(value["first_frame_delay_ms"],
                                                         Join(path, "first_frame_delay_ms"));
        }
        return speed;
    }

    Port ParsePort(const Json& value, const std::string& path) const {
        Object(value, path);
        Keys(value, path, {"value", "name", "name_length", "roi", "speeds", "speed_count"});
        Port port;
        if (!value.contains("value")) {
            Fail(Join(path, "value"), "missing");
        }
        port.value = Int<std::int32_t>(value["value"], Join(path, "value"));
        if (value.contains("name")) {
            port.name = Text(value["name"], Join(path, "name"));
        }
        OptionalU32(value, "name_length", path, port.nameLength);
        OptionalU32(value, "speed_count", path, port.speedCount);
        if (value.contains("roi")) {
            const std::string at = Join(path, "roi");
            Object(value["roi"], at);
            Keys(value["roi"], at, {"available", "max"});
            port.roiAvailable = 1;
            if (value["roi"].contains("available")) {
                port.roiAvailable = Flag16(value["roi"]["available"], Join(at, "available"));
            }
            if (value["roi"].contains("max")) {
                port.roiMax = Int<std::uint16_t>(value["roi"]["max"], Join(at, "max"));
            }
        }
        if (value.contains("speeds")) {
            const std::string at = Join(path, "speeds");
            const Json& speeds = Array(value["speeds"], at);
            port.speeds.reserve(speeds.size());
            for (std::size_t i = 0; i < speeds.size(); ++i) {
                port.speeds.push_back(ParseSpeed(speeds[i], Index(at, i)));
            }
        }
        return port;
    }

    PpFeature ParseFeature(const Json& value, const std::string& path) const {
        Object(value, path);
        Keys(value, path, {"name", "id", "parameters", "parameter_count"});
        PpFeature feature;
        if (value.contains("name")) {
            feature.name = Text(value["name"], Join(path, "name"));
        }
        if (value.contains("id")) {
            feature.id = Int<std::int32_t>(value["id"], Join(path, "id"));
        }
        OptionalU32(value, "parameter_count", path, feature.parameterCount);
        if (value.contains("parameters")) {
            const std::string at = Join(path, "parameters");
            const Json& list = Array(value["parameters"], at);
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::string pp = Index(at, i);
                Object(list[i], pp);
                Keys(list[i], pp, {"name", "id", "min", "max", "default", "current"});
                PpParameter parameter;
                if (list[i].contains("name")) {
                    parameter.name = Text(list[i]["name"], Join(pp, "name"));
                }
                if (list[i].contains("id")) {
                    parameter.id = Int<std::int32_t>(list[i]["id"], Join(pp, "id"));
                }
                const std::pair<const char*, std::uint32_t*> values[] = {
                    {"min", &parameter.min},
                    {"max", &parameter.max},
                    {"default", &parameter.defaultValue},
                    {"current", &parameter.current}};
                for (const auto& [key, target] : values) {
                    if (list[i].contains(key)) {
                        *target = Int<std::uint32_t>(list[i][key], Join(pp, key));
                    }
                }
                feature.parameters.push_back(parameter);
            }
        }
        return feature;
    }

    Camera ParseCamera(const Json& value, const std::string& path) const {
        Object(value, path);
        Keys(value, path, {"name", "params", "ports", "port_count", "post_processing", "keeps_writes"});
        Camera camera;
        if (!value.contains("name")) {
            Fail(Join(path, "name"), "missing");
        }
        camera.name = Text(value["name"], Join(path, "name"));
        if (value.contains("params")) {
            const std::string at = Join(path, "params");
            const Json& params = Object(value["params"], at);
            for (auto it = params.begin(); it != params.end(); ++it) {
                const std::string pp = Join(at, it.key());
                if (it.key() == "comment") {
                    Comment(it.value(), pp);
                    continue;
                }
                const ParamInfo* info = FindParam(it.key());
                if (info == nullptr) {
                    Fail(pp, "unknown parameter name");
                }
                if (!info->plain) {
                    Fail(pp, "this parameter is described by ports or post_processing");
                }
                camera.params[info->id] = Plain(*info, it.value(), pp);
            }
            DefaultDriverInfoLength(camera, at);
        }
        OptionalU32(value, "port_count", path, camera.portCount);
        if (value.contains("ports")) {
            const std::string at = Join(path, "ports");
            const Json& ports = Array(value["ports"], at);
            camera.ports.reserve(ports.size());
            for (std::size_t i = 0; i < ports.size(); ++i) {
                camera.ports.push_back(ParsePort(ports[i], Index(at, i)));
            }
        }
        if (value.contains("post_processing")) {
            const std::string at = Join(path, "post_processing");
            const Json& pp = Object(value["post_processing"], at);
            Keys(pp, at, {"available", "features", "feature_count"});
            camera.ppAvailable = 1;
            if (pp.contains("available")) {
                camera.ppAvailable = Flag16(pp["available"], Join(at, "available"));
            }
            OptionalU32(pp, "feature_count", at, camera.ppFeatureCount);
            if (pp.contains("features")) {
                const std::string fp = Join(at, "features");
                const Json& features = Array(pp["features"], fp);
                camera.ppFeatures.reserve(features.size());
                for (std::size_t i = 0; i < features.size(); ++i) {
                    camera.ppFeatures.push_back(ParseFeature(features[i], Index(fp, i)));
                }
            }
        }
        if (value.contains("keeps_writes")) {
            if (!value["keeps_writes"].is_boolean()) {
                Fail(Join(path, "keeps_writes"),
                     std::string("expected true or false, got ") + TypeName(value["keeps_writes"]));
            }
            camera.keepsWrites = value["keeps_writes"].get<bool>();
        }
        return camera;
    }

    FailureRule ParseRule(const Json& value, const std::string& path) const {
        Object(value, path);
        Keys(value, path,
             {"entry", "param", "attribute", "camera", "port", "speed", "gain", "pp_feature",
              "pp_parameter", "value", "index", "call", "result", "code", "message"});
        FailureRule rule;
        if (!value.contains("entry")) {
            Fail(Join(path, "entry"), "missing");
        }
        rule.entry = Text(value["entry"], Join(path, "entry"));
        if (rule.entry.rfind("tv_", 0) != 0) {
            Fail(Join(path, "entry"), "not an entry point name: " + Printable(rule.entry));
        }
        if (value.contains("param")) {
            const Json& param = value["param"];
            if (param.is_string() && param.get<std::string>().rfind("0x", 0) != 0) {
                const ParamInfo* info = FindParam(param.get<std::string>());
                if (info == nullptr) {
                    Fail(Join(path, "param"), "unknown parameter name");
                }
                rule.param = info->id;
            } else {
                rule.param = Int<std::uint32_t>(param, Join(path, "param"));
            }
        }
        if (value.contains("attribute")) {
            const Json& attribute = value["attribute"];
            if (attribute.is_string()) {
                bool found = false;
                for (const auto& [name, code] : KnownAttributes()) {
                    if (attribute.get<std::string>() == name) {
                        rule.attribute = code;
                        found = true;
                    }
                }
                if (!found) {
                    Fail(Join(path, "attribute"), "unknown attribute name");
                }
            } else {
                rule.attribute = Int<std::int16_t>(attribute, Join(path, "attribute"));
            }
        }
        if (value.contains("camera")) {
            if (value["camera"].is_string() || value["camera"].is_object()) {
                rule.cameraName = Text(value["camera"], Join(path, "camera"));
            } else {
                rule.cameraIndex = Int<std::int16_t>(value["camera"], Join(path, "camera"));
            }
        }
        OptionalU32(value, "port", path, rule.port);
        const std::pair<const char*, std::optional<std::int16_t>*> indices[] = {
            {"speed", &rule.speed},
            {"gain", &rule.gain},
            {"pp_feature", &rule.ppFeature},
            {"pp_parameter", &rule.ppParameter}};
        for (const auto& [key, target] : indices) {
            if (value.contains(key)) {
                *target = Int<std::int16_t>(value[key], Join(path, key));
            }
        }
        if (value.contains("value")) {
            // Any value tv_set_param can write: signed or unsigned 32-bit.
            rule.value = Integer(value["value"], Join(path, "value"),
                                 std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::uint32_t>::max());
        }
        OptionalU32(value, "index", path, rule.index);
        if (value.contains("call")) {
            rule.call = static_cast<unsigned>(
                Integer(value["call"], Join(path, "call"), 1, std::numeric_limits<int>::max()));
        }
        if (value.contains("result")) {
            rule.result = Int<std::uint16_t>(value["result"], Join(path, "result"));
            if (rule.result == 1) {
                Fail(Join(path, "result"), "1 is the success result; a failure returns another");
            }
        }
        if (value.contains("code")) {
            rule.code = Int<std::int16_t>(value["code"], Join(path, "code"));
        }
        rule.message = "injected failure";
        if (value.contains("message")) {
            rule.message = Text(value["message"], Join(path, "message"));
        }
        return rule;
    }

    Scenario ParseTop(const Json& value) const {
        Object(value, "");
        Keys(value, "", {"version", "cameras", "camera_count", "failures"});
        Scenario scenario;
        if (value.contains("version")) {
            scenario.version = Version(value["version"], "version");
        }
        if (value.contains("cameras")) {
            const Json& cameras = Array(value["cameras"], "cameras");
            // Two cameras may have one name: a library that cuts names to its buffer
            // lists them so, and opening that name opens the first of them.
            for (std::size_t i = 0; i < cameras.size(); ++i) {
                scenario.cameras.push_back(ParseCamera(cameras[i], Index("cameras", i)));
            }
            if (cameras.size() > 32767) {
                Fail("cameras", "too many cameras");
            }
        }
        if (value.contains("camera_count")) {
            scenario.cameraCount = Int<std::int16_t>(value["camera_count"], "camera_count");
        }
        if (value.contains("failures")) {
            const Json& failures = Array(value["failures"], "failures");
            for (std::size_t i = 0; i < failures.size(); ++i) {
                scenario.failures.push_back(ParseRule(failures[i], Index("failures", i)));
            }
        }
        return scenario;
    }

  private:
    std::string origin_;
};

}  // namespace

Scenario ParseScenario(const std::string& text, const std::string& origin) {
    Parser parser(origin);
    if (text.size() > kMaxScenarioBytes) {
        parser.Fail("", "larger than " + std::to_string(kMaxScenarioBytes) +
                            " bytes, the largest scenario read");
    }
    Json document;
    DocumentBuilder(text, origin, document).Parse();
    try {
        return parser.ParseTop(document);
    } catch (const ScenarioError&) {
        throw;
    } catch (const std::exception& e) {
        throw ScenarioError(std::string("bad scenario: ") + e.what() + " (" + origin + ")");
    }
}

Scenario ReadScenarioFile(const std::string& path) {
    const Parser parser(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ScenarioError("bad scenario: cannot open the file (" + path + ")");
    }
    // The size first, where the file has one; either way no more than the limit and one
    // byte is read.
    const auto tooLarge = [&] {
        parser.Fail("", "larger than " + std::to_string(kMaxScenarioBytes) +
                            " bytes, the largest scenario read");
    };
    std::size_t room = kMaxScenarioBytes + 1;
    if (in.seekg(0, std::ios::end)) {
        const std::streamoff size = in.tellg();
        if (size > static_cast<std::streamoff>(kMaxScenarioBytes)) {
            tooLarge();
        }
        if (size >= 0) {
            room = static_cast<std::size_t>(size) + 1;
        }
        in.seekg(0, std::ios::beg);
    }
    in.clear();
    std::string text(room, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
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

Scenario BuiltInScenario() {
    return ParseScenario(kDefaultScenarioJson, "built-in scenario");
}

}  // namespace sim
