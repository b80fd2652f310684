#pragma once
// A small JSON reader for the format-2 reader test: keeps object members in their order, refuses
// a member name twice in one object, invalid UTF-8 and anything RFC 8259 does not allow, and
// writes values back compactly as the vault's index is written.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reader2 {

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Json {
    enum class Type { null, boolean, number, string, array, object };

    Type type = Type::null;
    bool boolean = false;
    std::string text;  // a string's decoded bytes, or a number's token as written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    static Json integer(std::uint64_t value);

    bool is(Type t) const { return type == t; }
    // A number written without sign, fraction or exponent that fits 64 bits.
    std::optional<std::uint64_t> as_u64() const;
    // A number written without fraction or exponent (of any sign or size).
    bool is_integer_token() const;
    const Json* find(std::string_view name) const;
    Json* find(std::string_view name);

    bool operator==(const Json& other) const;
};

// Parses one JSON text (UTF-8, no byte order mark, nothing but whitespace around the value).
Json parse_json(std::string_view text);

// Compact text: no whitespace, members in order, numbers as their tokens, strings with only
// `"`, `\` and control characters escaped.
std::string write_json(const Json& value);

}  // namespace reader2
