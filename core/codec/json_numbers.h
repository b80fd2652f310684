#pragma once
// Integer literals beyond the 64-bit range. The JSON library reads such a literal as a double,
// which would lose its digits at the next save; the index keeps it instead as a "big integer":
// a value holding the literal's exact text, written back verbatim. Every reader of the index
// sees a big integer as a number that is not a 64-bit integer, as it would the double.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/codec/index_json.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::codec {

// A big integer holding `literal` ("-"? digits, outside the range of int64 and uint64).
IndexJson make_big_integer(std::string_view literal);

bool is_big_integer(const IndexJson& value) noexcept;

// The literal of a big integer; none for any other value.
std::optional<std::string_view> big_integer_literal(const IndexJson& value) noexcept;

// Restores the big integers of one JSON text while the JSON library parses it. Nothing is
// scanned for a text without a double as large as 2^63; otherwise the text is scanned once for
// its number literals, outside strings, to find the literal behind each such double. A literal
// too large even for a double makes the library refuse the text; `mask` then prepares a copy in
// which every big integer literal is replaced by a float literal of the same length, to be
// parsed instead.
class BigIntegerReader {
  public:
    explicit BigIntegerReader(ByteView text) : original_(text) {}

    // The text to parse: the original one, or its masked copy.
    ByteView text() const noexcept;
    // Before each parse of text().
    void restart() noexcept { floats_seen_ = 0; }
    // Every value event of the parse, in order: a double that was read from a big integer
    // literal becomes that big integer.
    void on_value(IndexJson& parsed);
    // After the library refused the text for a number beyond a double's range: true when a
    // masked copy was made and the parse is worth trying again on text().
    bool mask();

  private:
    struct Literal {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool integer = false;  // no fraction and no exponent
    };
    void scan();

    ByteView original_;
    SecureBytes masked_;
    bool is_masked_ = false;
    bool scanned_ = false;
    // The literals that the library reads as doubles, in text order.
    std::vector<Literal> floats_;
    std::size_t floats_seen_ = 0;
};

using JsonSerializer = nlohmann::detail::serializer<IndexJson>;
using JsonOutput = nlohmann::detail::output_adapter_protocol<char>;

// Writes `value` through `serializer`, whose output is `out`: compact when `indent` is negative,
// otherwise as the library's dump(indent) does. Subtrees without a big integer or a packed entry
// go to the serializer whole; a big integer is written as its literal, a packed entry as the
// object it was packed from.
void write_json(const IndexJson& value, JsonSerializer& serializer, JsonOutput& out, int indent);

// The JSON text of `value` for showing, big integers as their digits: as
// value.dump(indent, ' ', false, replace) would give it, invalid UTF-8 replaced by U+FFFD.
std::string json_text(const IndexJson& value, int indent = -1);

}  // namespace dolbrix::codec
