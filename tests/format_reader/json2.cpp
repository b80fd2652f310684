/*
 * Turns JSON text into a tree of Json values by recursive descent, and writes such a tree back as
 * compact text. Parser keeps a single position in the text, which each parsing step moves past
 * what it has read; the first error throws JsonError with that position. Strings are decoded and
 * checked on the way in and escaped again on the way out, while numbers stay as their tokens and
 * are converted only on request by as_u64. Members keep their order, so a value that is read and
 * written again differs only in whitespace and in how its strings were escaped.
 */
#include "json2.h"

#include <charconv>

namespace reader2 {
namespace {

// Deep enough for any index; a hostile text cannot run the stack out.
constexpr int kMaxDepth = 256;

// Holds a view and no copy, so the text must outlive the parser. The parse functions start with
// pos_ on the first byte of their item and leave it just after the last.
class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    Json document() {
        skip_space();
        Json value = parse_value(0);
        skip_space();
        // This also catches what a value parser leaves behind: "01" is read as the number 0, and
        // the 1 fails here.
        if (pos_ != s_.size())
            fail("text after the value");
        return value;
    }

  private:
    // Being noreturn, it lets the callers go on after a failed check without a return value.
    [[noreturn]] void fail(const char* what) const {
        throw JsonError(std::string("bad JSON at byte ") + std::to_string(pos_) + ": " + what);
    }

    bool at_end() const { return pos_ >= s_.size(); }
    // Gives 0 at the end of the text, which matches no JSON token, so most checks need no separate
    // test for the end. A real zero byte looks the same; parse_string, where the difference
    // matters, asks at_end first.
    unsigned char peek() const { return at_end() ? 0 : static_cast<unsigned char>(s_[pos_]); }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }

    void expect_word(std::string_view word) {
        // substr stops at the end of the text, so a word cut short fails the comparison instead of
        // reading past it.
        if (s_.substr(pos_, word.size()) != word)
            fail("unknown word");
        pos_ += word.size();
    }

    // Chooses the parser from the first byte. The outermost value has depth 0 and each object or
    // array adds one: a value at depth 256 is accepted, one at 257 is refused before it recurses
    // further.
    Json parse_value(int depth) {
        if (depth > kMaxDepth)
            fail("nested too deeply");
        Json v;
        switch (peek()) {
            case '{':
                parse_object(v, depth);
                break;
            case '[':
                parse_array(v, depth);
                break;
            case '"':
                v.type = Json::Type::string;
                v.text = parse_string();
                break;
            case 't':
                expect_word("true");
                v.type = Json::Type::boolean;
                v.boolean = true;
                break;
            case 'f':
                expect_word("false");
                v.type = Json::Type::boolean;
                break;
            // Nothing to set: a new Json is already null, just as its boolean is already false in
            // the case above.
            case 'n':
                expect_word("null");
                break;
            // Anything else must be a number, so a stray letter, a byte order mark or the end of
            // the text fails in parse_number with "value expected".
            default:
                v.type = Json::Type::number;
                v.text = parse_number();
        }
        return v;
    }

    void parse_object(Json& v, int depth) {
        v.type = Json::Type::object;
        ++pos_;
        skip_space();
        // The empty object is handled before the loop, so that inside it a name is required after
        // every comma and `{"a":1,}` is refused.
        if (peek() == '}') {
            ++pos_;
            return;
        }
        for (;;) {
            skip_space();
            if (peek() != '"')
                fail("member name expected");
            std::string name = parse_string();
            for (const auto& m : v.members)
                if (m.first == name)
                    fail("member name twice in one object");
            skip_space();
            if (peek() != ':')
                fail("':' expected");
            ++pos_;
            skip_space();
            Json value = parse_value(depth + 1);
            v.members.emplace_back(std::move(name), std::move(value));
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != '}')
                fail("',' or '}' expected");
            ++pos_;
            return;
        }
    }

    // Works as parse_object does. In `[1,]` the loop calls parse_value on the closing bracket,
    // which fails as a missing value.
    void parse_array(Json& v, int depth) {
        v.type = Json::Type::array;
        ++pos_;
        skip_space();
        if (peek() == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            skip_space();
            v.items.push_back(parse_value(depth + 1));
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != ']')
                fail("',' or ']' expected");
            ++pos_;
            return;
        }
    }

    // Checks the number's grammar and returns the token unchanged, so 1.50 is written back as 1.50
    // and no size is too large here.
    std::string parse_number() {
        const std::size_t start = pos_;
        // Skips a run of digits and returns how many there were, so that callers can refuse an
        // empty run.
        auto digits = [&] {
            const std::size_t from = pos_;
            while (peek() >= '0' && peek() <= '9')
                ++pos_;
            return pos_ - from;
        };
        if (peek() == '-')
            ++pos_;
        // A leading zero stands alone: the digits of "012" after the 0 are left for the caller,
        // which finds no valid separator there.
        if (peek() == '0')
            ++pos_;
        else if (digits() == 0)
            fail("value expected");
        if (peek() == '.') {
            ++pos_;
            if (digits() == 0)
                fail("digit expected after '.'");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-')
                ++pos_;
            if (digits() == 0)
                fail("digit expected in exponent");
        }
        return std::string(s_.substr(start, pos_ - start));
    }

    unsigned hex4() {
        // Checked up front because the loop indexes the text directly and not through peek.
        if (pos_ + 4 > s_.size())
            fail("short \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad hex digit in \\u escape");
        }
        return v;
    }

    // Appends a code point in the shortest UTF-8 form: 0xE4 becomes C3 A4, from 0xC0 | 3 and 0x80
    // | 0x24. Surrogates must be ruled out or joined by the caller, as this function does not test
    // for them.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // One UTF-8 sequence, checked: no overlong forms, no surrogates, nothing above U+10FFFF.
    void copy_utf8(std::string& out) {
        const unsigned char b0 = peek();
        int extra = 0;
        unsigned cp = 0;
        unsigned min = 0;
        // C0 and C1 could only start overlong forms and F5 upwards only code points above
        // U+10FFFF, so they are left out of the ranges. `min` is the smallest code point that
        // needs this length.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            fail("invalid UTF-8");
        }
        // The whole sequence must lie inside the text before the loop indexes it.
        if (pos_ + 1 + static_cast<std::size_t>(extra) > s_.size())
            fail("invalid UTF-8");
        for (int i = 1; i <= extra; ++i) {
            const auto b = static_cast<unsigned char>(s_[pos_ + static_cast<std::size_t>(i)]);
            if ((b & 0xC0) != 0x80)
                fail("invalid UTF-8");
            cp = (cp << 6) | (b & 0x3F);
        }
        // Catches what the lead byte alone does not show: E0 80 AF gives 0x2F, below the minimum
        // 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            fail("invalid UTF-8");
        out.append(s_.substr(pos_, 1 + static_cast<std::size_t>(extra)));
        pos_ += 1 + static_cast<std::size_t>(extra);
    }

    std::string parse_string() {
        ++pos_;  // the opening quote
        std::string out;
        for (;;) {
            // Must come before peek, whose 0 at the end would be reported as a control character.
            if (at_end())
                fail("unterminated string");
            const unsigned char c = peek();
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20)
                fail("control character in a string");
            // pos_ still stands on the lead byte here, as copy_utf8 reads it itself and moves past
            // the whole sequence.
            if (c >= 0x80) {
                copy_utf8(out);
                continue;
            }
            ++pos_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_end())
                fail("unterminated escape");
            const char e = s_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    // A low surrogate is valid only as the second half of a pair, which the next
                    // branch reads itself.
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        fail("lone low surrogate");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (s_.substr(pos_, 2) != "\\u")
                            fail("lone high surrogate");
                        pos_ += 2;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF)
                            fail("lone high surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    fail("unknown escape");
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

void write_string(std::string& out, const std::string& s) {
    static const char* const hex = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        // As a signed char, the bytes of a UTF-8 sequence would be negative and pass the test
        // below for control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// Reads only the fields that belong to the value's type and calls itself for nested values. A
// number's token is written unchecked, so whoever builds a Json by hand must set a valid one.
void write_value(std::string& out, const Json& v) {
    switch (v.type) {
        case Json::Type::null:
            out += "null";
            break;
        case Json::Type::boolean:
            out += v.boolean ? "true" : "false";
            break;
        case Json::Type::number:
            out += v.text;
            break;
        case Json::Type::string:
            write_string(out, v.text);
            break;
        case Json::Type::array:
            out += '[';
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i)
                    out += ',';
                write_value(out, v.items[i]);
            }
            out += ']';
            break;
        case Json::Type::object:
            out += '{';
            for (std::size_t i = 0; i < v.members.size(); ++i) {
                if (i)
                    out += ',';
                write_string(out, v.members[i].first);
                out += ':';
                write_value(out, v.members[i].second);
            }
            out += '}';
            break;
    }
}

}  // namespace

// The token is the plain decimal form, so as_u64 gives the same value back over the full 64-bit
// range.
Json Json::integer(std::uint64_t value) {
    Json v;
    v.type = Type::number;
    v.text = std::to_string(value);
    return v;
}

// Looks at the spelling and not the value: -5 passes, 5.0 and 5e0 do not.
bool Json::is_integer_token() const {
    return type == Type::number && text.find_first_of(".eE") == std::string::npos;
}

std::optional<std::uint64_t> Json::as_u64() const {
    // The sign alone decides, so "-0" is refused as well.
    if (!is_integer_token() || text[0] == '-')
        return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Too large a number, such as 18446744073709551616, gives an error code from from_chars rather
    // than a wrapped value.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// A value that is not an object has no members and gives nullptr. The pointer leads into `members`
// and does not survive a change to that vector.
const Json* Json::find(std::string_view name) const {
    for (const auto& m : members)
        if (m.first == name)
            return &m.second;
    return nullptr;
}

// Lets a caller replace a member's value in place, keeping its position, as Vault2::index does.
Json* Json::find(std::string_view name) {
    for (auto& m : members)
        if (m.first == name)
            return &m.second;
    return nullptr;
}

// Compares tokens and order, not meaning: 1 and 1.0 differ, and so do two objects with the same
// members in another order.
bool Json::operator==(const Json& other) const {
    return type == other.type && boolean == other.boolean && text == other.text &&
           items == other.items && members == other.members;
}

// The tree owns its strings, so the text is no longer needed once this returns.
Json parse_json(std::string_view text) {
    return Parser(text).document();
}

std::string write_json(const Json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

}  // namespace reader2
