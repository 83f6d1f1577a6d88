/*
 * Converts the scalar values of a scenario between JSON and C++ types, in both directions. On
 * reading, the Reader methods check the JSON type and then the form or range, and leave through
 * Fail, which throws with the key path their callers built with Join and Index. Integers, whether
 * decimal or hexadecimal, pass through Integer, which Int, Flag16, Version and KindValue share.
 * The Write functions choose forms those methods accept, so a change to one side needs its
 * counterpart changed too. A Reader keeps only the origin text, so its calls need no particular
 * order.
 */
#include "sim_scenario_codecs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/utf8.h"
#include "sim_scenario.h"
#include "sim_scenario_json.h"
#include "sim_scenario_writer.h"

namespace sim::codec {

namespace {

// The JSON library calls integers and fractions alike "number", so 1.5 in an integer's place is
// reported as "expected an integer, got number".
const char* TypeName(const Json& value) {
    return value.type_name();
}

// "0x" and one or more hexadecimal digits, nothing else; false for any other text.
// Sets overflow when the digits do not fit 64 bits.
bool HexNumber(const std::string& text, std::uint64_t& number, bool& overflow) {
    number = 0;
    overflow = false;
    // A bare "0x" is too short, and an upper-case "0X" does not match.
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
        // Tested before the shift, which would drop the top four bits. Leading zeros never trip
        // it, however many there are. The loop goes on after an overflow, so a later bad digit
        // still makes the whole text malformed.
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
        // The second and third numbers need a dot before them, the first does not.
        if (&part != &parts[0]) {
            if (i >= text.size() || text[i] != '.') {
                return false;
            }
            ++i;
        }
        const std::size_t start = i;
        part = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Capping at each digit keeps the product from overflowing (99999 at most), and 9999
            // is still above every limit Version checks.
            part = std::min(part * 10 + static_cast<unsigned>(text[i] - '0'), 9999u);
        }
        // No digit was read, as in "3..1".
        if (i == start) {
            return false;
        }
    }
    return i == text.size();
}

}  // namespace

void Reader::Fail(const std::string& path, const std::string& problem) const {
    throw ScenarioError("bad scenario: " + (path.empty() ? std::string("(top level)") : path) +
                        ": " + problem + " (" + origin_ + ")");
}

void Reader::Object(const Json& value, const std::string& path) const {
    if (!value.is_object()) {
        Fail(path, std::string("expected an object, got ") + TypeName(value));
    }
}

Json& Reader::Array(Json& value, const std::string& path) const {
    if (!value.is_array()) {
        Fail(path, std::string("expected an array, got ") + TypeName(value));
    }
    return value;
}

// The value must already be known to be an object, since only an object's iterator has a key.
void Reader::Keys(const Json& object, const std::string& path,
                  const std::vector<std::string>& allowed) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Accepted whether or not the caller lists it, but its type is still checked.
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
void Reader::Comment(const Json& value, const std::string& path) const {
    if (!value.is_string()) {
        Fail(path, std::string("a comment is a string, got ") + TypeName(value));
    }
}

// The key is escaped and shortened, so a path serves error texts and not lookups.
std::string Reader::Join(const std::string& path, const std::string& key) {
    return path.empty() ? Printable(key) : path + "." + Printable(key);
}

std::string Reader::Index(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// A text: a JSON string, or {"bytes": "..."} for a text that is not UTF-8, each of
// whose characters U+0000 to U+00FF stands for the byte of that value.
std::string Reader::Text(const Json& value, const std::string& path) const {
    // An object without "bytes" falls through and is refused as not being a string.
    if (IsByteText(value)) {
        static const std::vector<std::string> kBytesKeys = {"bytes"};
        Keys(value, path, kBytesKeys);
        // Indexing a const object requires the key to exist, which IsByteText has established.
        return Bytes(value["bytes"], Join(path, "bytes"));
    }
    if (!value.is_string()) {
        Fail(path, std::string("expected a string, got ") + TypeName(value));
    }
    return value.get<std::string>();
}

bool Reader::IsByteText(const Json& value) {
    return value.is_object() && value.contains("bytes");
}

std::string Reader::Bytes(const Json& value, const std::string& path) const {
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
            // U+0080 to U+00FF have the lead byte C2 or C3, whose low two bits are the top bits of
            // the result: C3 A9 gives 0xC0 | 0x29 = 0xE9.
            bytes += static_cast<char>(((lead & 0x03u) << 6) | (next & 0x3Fu));
        } else {
            Fail(path, "a byte text holds the characters U+0000 to U+00FF only");
        }
    }
    return bytes;
}

// true, false or the raw 16-bit number the flag reads.
std::uint16_t Reader::Flag16(const Json& value, const std::string& path) const {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    // Strings pass here for the sake of "0x" numbers; Integer refuses the others.
    if (!value.is_number_integer() && !value.is_string()) {
        Fail(path, std::string("expected true, false or a 16-bit number, got ") + TypeName(value));
    }
    return Int<std::uint16_t>(value, path);
}

std::int64_t Reader::Integer(const Json& value, const std::string& path, std::int64_t low,
                             std::int64_t high) const {
    std::int64_t number = 0;
    std::uint64_t hex = 0;
    bool overflow = false;
    // Tested first because the library counts unsigned numbers as integers too, and reading one
    // above the signed maximum as signed would change its value.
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
        // Hexadecimal is a magnitude, not a bit pattern: "0xFFFF" is 65535, which is out of range
        // for a signed 16-bit value rather than -1.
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

std::int64_t Reader::Signed(std::uint64_t number, const std::string& path) const {
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        Fail(path, "number out of range");
    }
    return static_cast<std::int64_t>(number);
}

double Reader::Number(const Json& value, const std::string& path) const {
    if (!value.is_number()) {
        Fail(path, std::string("expected a number, got ") + TypeName(value));
    }
    return value.get<double>();
}

// "3.2.1" or the packed 16-bit number.
std::uint16_t Reader::Version(const Json& value, const std::string& path) const {
    // A string starting with "0x" is the packed number and goes on to Int.
    if (value.is_string() && value.get<std::string>().rfind("0x", 0) != 0) {
        unsigned parts[3] = {};
        if (!VersionText(value.get_ref<const std::string&>(), parts) || parts[0] > 255 ||
            parts[1] > 15 || parts[2] > 15) {
            Fail(path, "expected a version \"major.minor.build\" (255.15.15 at most)");
        }
        // The limits above keep the fields from overlapping: "3.2.1" packs to 0x0321, and
        // 255.15.15 to 0xFFFF.
        return static_cast<std::uint16_t>((parts[0] << 8) | (parts[1] << 4) | parts[2]);
    }
    return Int<std::uint16_t>(value, path);
}

std::int64_t Reader::KindValue(ValueKind kind, const Json& value, const std::string& path) const {
    switch (kind) {
        case ValueKind::U16:
            return Int<std::uint16_t>(value, path);
        case ValueKind::I16:
            return Int<std::int16_t>(value, path);
        case ValueKind::U32:
            return Int<std::uint32_t>(value, path);
        // Both kinds are read as signed 32-bit numbers after the switch.
        case ValueKind::I32:
        case ValueKind::Text:
            break;
    }
    return Int<std::int32_t>(value, path);
}

WrittenJson WriteText(const std::string& text) {
    if (kx::IsUtf8(text)) {
        return text;
    }
    WrittenJson bytes = WrittenJson::object();
    // The text is known not to be UTF-8 here, so CommentText turns each byte into the character of
    // that value, which Bytes reverses.
    bytes["bytes"] = CommentText(text);
    return bytes;
}

WrittenJson WriteFlag(std::uint16_t value) {
    if (value <= 1) {
        return value == 1;
    }
    if (value < 10) {
        return value;
    }
    // 256 becomes "0x100", a string that Flag16 reads back through Integer.
    return WriteHex(value, 1);
}

std::string WriteHex(std::uint64_t value, int digits) {
    // Holds the prefix, 21 digits and the terminator; a 64-bit value needs 16 digits, so only a
    // larger padding width would be cut.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits,
                  static_cast<unsigned long long>(value));
    return buffer;
}

WrittenJson WriteFps(double fps) {
    // Below 9.0e15 a double holds whole numbers exactly and the cast stays in range: 20.0 is
    // written as 20, while 29.97 stays a fraction.
    if (std::isfinite(fps) && fps == std::floor(fps) && std::fabs(fps) < 9.0e15) {
        return static_cast<std::int64_t>(fps);
    }
    return fps;
}

}  // namespace sim::codec

namespace sim {

// Valid UTF-8 comes back unchanged, so the result does not show whether bytes were converted;
// WriteText therefore makes the same test itself.
std::string CommentText(const std::string& text) {
    if (kx::IsUtf8(text)) {
        return text;
    }
    std::string latin;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the comparison below
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            latin += c;
        } else {
            // Byte 0xE9 becomes C3 A9. The lead is C2 or C3 for every byte from 0x80 up, the two
            // that Bytes accepts.
            latin += static_cast<char>(0xC0 | (byte >> 6));
            latin += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return latin;
}

}  // namespace sim
