// The scalar forms of a scenario file, read and written: texts (a string, or
// {"bytes": ...} for a text that is not UTF-8), integers (decimal, or "0x" and
// hexadecimal digits, within a range), flags (true, false or a raw 16-bit number),
// versions ("major.minor.build" or the packed number) and frame rates; and the checks
// of objects, arrays and keys that every object of the reader shares. No Windows header.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_param_table.h"

namespace sim::codec {

using Json = nlohmann::json;                 // as read
using WrittenJson = nlohmann::ordered_json;  // as written: keys in the schema's order

// Reads the values of one file; every refusal is a ScenarioError naming the key path
// and the file.
class Reader {
  public:
    explicit Reader(std::string origin) : origin_(std::move(origin)) {}

    [[noreturn]] void Fail(const std::string& path, const std::string& problem) const;

    void Object(const Json& value, const std::string& path) const;
    Json& Array(Json& value, const std::string& path) const;
    // Every key of the object is one of allowed or a "comment" (a string, ignored).
    void Keys(const Json& object, const std::string& path,
              const std::vector<std::string>& allowed) const;
    void Comment(const Json& value, const std::string& path) const;

    static std::string Join(const std::string& path, const std::string& key);
    static std::string Index(const std::string& path, std::size_t index);

    std::string Text(const Json& value, const std::string& path) const;
    static bool IsByteText(const Json& value);
    std::uint16_t Flag16(const Json& value, const std::string& path) const;
    std::int64_t Integer(const Json& value, const std::string& path, std::int64_t low,
                         std::int64_t high) const;
    template <typename T>
    T Int(const Json& value, const std::string& path) const {
        return static_cast<T>(Integer(value, path, std::numeric_limits<T>::min(),
                                      static_cast<std::int64_t>(std::numeric_limits<T>::max())));
    }
    double Number(const Json& value, const std::string& path) const;
    std::uint16_t Version(const Json& value, const std::string& path) const;
    // A number in the width of a parameter's value.
    std::int64_t KindValue(ValueKind kind, const Json& value, const std::string& path) const;

  private:
    std::string Bytes(const Json& value, const std::string& path) const;
    std::int64_t Signed(std::uint64_t number, const std::string& path) const;

    std::string origin_;
};

// The written forms, which the reader reads back to the same value.
WrittenJson WriteText(const std::string& text);
// A raw 16-bit flag: true, false, a small number as it is, a larger one in hex (a bit
// mask such as 0x100 reads better so).
WrittenJson WriteFlag(std::uint16_t value);
// "0x" and at least digits upper-case hexadecimal digits.
std::string WriteHex(std::uint64_t value, int digits);
// A whole rate as an integer.
WrittenJson WriteFps(double fps);

}  // namespace sim::codec
