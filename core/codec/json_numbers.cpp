#include "core/codec/json_numbers.h"

#include "core/codec/packed_entry.h"

#include <cassert>
#include <cmath>
#include <memory>
#include <unordered_set>

namespace dolbrix::codec {
namespace {

// A JSON text never yields a binary value, so one of this subtype can only be a big integer.
constexpr std::uint64_t kBigIntegerSubtype = 0x4249474E;  // "BIGN"

// Doubles at least this large may stand for an integer literal beyond int64 and uint64; every
// such literal gives one (-2^63 - 1 rounds to -2^63).
constexpr double kTwoTo63 = 9223372036854775808.0;

bool is_digit(std::uint8_t c) noexcept {
    return c >= '0' && c <= '9';
}

// Whether an integer literal ("-"? digits, without leading zeros) lies outside both int64 and
// uint64, the two ranges the JSON library reads integers into.
bool beyond_64_bits(std::string_view literal) noexcept {
    const bool negative = !literal.empty() && literal.front() == '-';
    const std::string_view digits = negative ? literal.substr(1) : literal;
    const std::string_view largest = negative ? "9223372036854775808" : "18446744073709551615";
    // Equal lengths compare as numbers when compared as texts.
    return digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest);
}

std::string_view view_of(ByteView text, std::size_t begin, std::size_t end) noexcept {
    return {reinterpret_cast<const char*>(text.data()) + begin, end - begin};
}

// The containers of `value` that hold a big integer or a packed entry somewhere below them:
// neither can go to the serializer as it is.
bool collect_marked(const IndexJson& value, std::unordered_set<const IndexJson*>& marked) {
    if (is_big_integer(value) || is_packed_entry(value)) {
        return true;
    }
    if (!value.is_structured()) {
        return false;
    }
    bool any = false;
    for (const IndexJson& child : value) {
        any = collect_marked(child, marked) || any;
    }
    if (any) {
        marked.insert(&value);
    }
    return any;
}

class MarkedWriter {
  public:
    MarkedWriter(JsonSerializer& serializer, JsonOutput& out, int indent,
                 const std::unordered_set<const IndexJson*>& marked)
        : serializer_(serializer),
          out_(out),
          pretty_(indent >= 0),
          step_(indent >= 0 ? static_cast<unsigned>(indent) : 0),
          marked_(marked) {}

    void write(const IndexJson& value, unsigned current) {
        if (const auto literal = big_integer_literal(value)) {
            out_.write_characters(literal->data(), literal->size());
            return;
        }
        if (is_packed_entry(value)) {
            serializer_.dump(unpack_entry(value), pretty_, false, step_, current);
            return;
        }
        if (!marked_.contains(&value)) {
            serializer_.dump(value, pretty_, false, step_, current);
            return;
        }
        // A container with a big integer or a packed entry below it, hence not empty.
        const bool object = value.is_object();
        const unsigned inner = current + step_;
        out_.write_character(object ? '{' : '[');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out_.write_character(',');
            }
            first = false;
            new_line(inner);
            if (object) {
                serializer_.dump(IndexJson(it.key()), false, false, 0, 0);
                out_.write_character(':');
                if (pretty_) {
                    out_.write_character(' ');
                }
            }
            write(*it, inner);
        }
        new_line(current);
        out_.write_character(object ? '}' : ']');
    }

  private:
    void new_line(unsigned indent) {
        if (pretty_) {
            out_.write_character('\n');
            const std::string spaces(indent, ' ');
            out_.write_characters(spaces.data(), spaces.size());
        }
    }

    JsonSerializer& serializer_;
    JsonOutput& out_;
    bool pretty_;
    unsigned step_;
    const std::unordered_set<const IndexJson*>& marked_;
};

}  // namespace

IndexJson make_big_integer(std::string_view literal) {
    assert(beyond_64_bits(literal));
    IndexJson::binary_t::container_type bytes(literal.begin(), literal.end());
    return IndexJson::binary(std::move(bytes), kBigIntegerSubtype);
}

bool is_big_integer(const IndexJson& value) noexcept {
    if (!value.is_binary()) {
        return false;
    }
    const auto& binary = value.get_binary();
    return binary.has_subtype() && binary.subtype() == kBigIntegerSubtype;
}

std::optional<std::string_view> big_integer_literal(const IndexJson& value) noexcept {
    if (!is_big_integer(value)) {
        return std::nullopt;
    }
    const auto& bytes = value.get_binary();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ByteView BigIntegerReader::text() const noexcept {
    return is_masked_ ? ByteView(masked_) : original_;
}

void BigIntegerReader::on_value(IndexJson& parsed) {
    if (!parsed.is_number_float()) {
        return;
    }
    const std::size_t index = floats_seen_++;
    // A masked literal reads as 0.0, so after masking every double is looked up.
    if (!is_masked_ && !(std::fabs(parsed.get<double>()) >= kTwoTo63)) {
        return;
    }
    scan();
    assert(index < floats_.size());
    if (index >= floats_.size()) {
        return;
    }
    const Literal& literal = floats_[index];
    if (literal.integer) {
        parsed = make_big_integer(view_of(original_, literal.begin, literal.end));
    }
}

bool BigIntegerReader::mask() {
    if (is_masked_) {
        return false;
    }
    scan();
    bool any = false;
    for (const Literal& literal : floats_) {
        any = any || literal.integer;
    }
    if (!any) {
        return false;
    }
    masked_.assign(original_.begin(), original_.end());
    for (const Literal& literal : floats_) {
        if (!literal.integer) {
            continue;
        }
        // At least 20 characters: "-"? then "0." and zeros, a double of 0 read from the same
        // place, so that positions in any later message stay those of the original text.
        std::size_t at = literal.begin;
        if (masked_[at] == '-') {
            ++at;
        }
        masked_[at++] = '0';
        masked_[at++] = '.';
        while (at < literal.end) {
            masked_[at++] = '0';
        }
    }
    is_masked_ = true;
    return true;
}

void BigIntegerReader::scan() {
    if (scanned_) {
        return;
    }
    scanned_ = true;
    const ByteView text = original_;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = text[i];
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    ++i;  // the escaped character, which may be a quotation mark
                }
            }
            ++i;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++i;
            continue;
        }
        // A number literal; within the part of a text that parses, each is well formed.
        Literal literal;
        literal.begin = i;
        literal.integer = true;
        ++i;
        while (i < n) {
            const std::uint8_t d = text[i];
            if (is_digit(d)) {
                ++i;
            } else if (d == '.') {
                literal.integer = false;
                ++i;
            } else if (d == 'e' || d == 'E') {
                literal.integer = false;
                ++i;
                if (i < n && (text[i] == '+' || text[i] == '-')) {
                    ++i;
                }
            } else {
                break;
            }
        }
        literal.end = i;
        if (!literal.integer || beyond_64_bits(view_of(text, literal.begin, literal.end))) {
            floats_.push_back(literal);
        }
    }
}

void write_json(const IndexJson& value, JsonSerializer& serializer, JsonOutput& out, int indent) {
    std::unordered_set<const IndexJson*> marked;
    if (!collect_marked(value, marked)) {
        // The common case: no big integer anywhere.
        if (indent >= 0) {
            serializer.dump(value, true, false, static_cast<unsigned>(indent));
        } else {
            serializer.dump(value, false, false, 0);
        }
        return;
    }
    MarkedWriter(serializer, out, indent, marked).write(value, 0);
}

std::string json_text(const IndexJson& value, int indent) {
    std::string text;
    const auto out =
        std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(text);
    JsonSerializer serializer(out, ' ', IndexJson::error_handler_t::replace);
    write_json(value, serializer, *out, indent);
    return text;
}

}  // namespace dolbrix::codec
