// Integer literals beyond the 64-bit range keep their exact digits through reading and writing,
// while every other number reads and writes as the JSON library has it.

#include "core/codec/json_numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codec/payload_codec.h"

namespace dolbrix::codec {
namespace {

// The view does not own the text. A temporary string may be passed within one call expression,
// since it lives until that expression ends, but the view must not be kept longer.
ByteView bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Compact text by way of append_json, the writer for cleansing output. An exception from it, such
// as Utf8Error, passes through to the test.
std::string written(const IndexJson& value) {
    SecureBytes out;
    append_json(value, out);
    return std::string(out.begin(), out.end());
}

// Catches JsonError alone, so another exception type fails the calling test. Text that parses
// gives "(no error)", which means two equal results do not by themselves prove that anything was
// refused.
std::string json_error_of(const std::string& text) {
    try {
        (void)parse_json(bytes_of(text));
    } catch (const JsonError& e) {
        return e.what();
    }
    return "(no error)";
}

// Both literals are far beyond the largest double, about 1.8e308, so they cannot pass through a
// floating-point value even roughly.
const std::string k400Nines(400, '9');
const std::string kMinus1e399 = "-1" + std::string(399, '0');

struct RoundTrip {
    const char* name;
    std::string text;
    std::string expected;  // the text written back; empty: the text itself
};

TEST(JsonNumbers, BigIntegerLiteralsAreWrittenBackDigitForDigit) {
    // The rows sit at the edges of the 64-bit range: 18446744073709551615 is the largest unsigned
    // value and stays an ordinary integer, while one more becomes a big integer; likewise
    // -9223372036854775808 and one less. Strings with digits, escapes and quotes check that digits
    // are recognised as numbers only outside strings.
    const RoundTrip cases[] = {
        {"top level member", R"({"timestamp":1.5,"files":{},"big":18446744073709551616})", ""},
        {"in a file entry",
         R"({"files":{"/a":{"offset":0,"size":1,"sum":123456789012345678901234567890}}})", ""},
        {"in an array", R"({"list":[1,0.5,18446744073709551616,-1,true,null]})", ""},
        {"nested", R"({"a":{"b":[{"c":[[99999999999999999999999]]},{}]},"z":[]})", ""},
        {"least negative", R"({"n":-9223372036854775809})", ""},
        {"negative, 20 digits", R"({"n":-18446744073709551616})", ""},
        {"the whole text", "18446744073709551616", ""},
        {"400 digits among doubles",
         R"({"f":0.5,"x":)" + k400Nines + R"(,"g":[2.5e+300,)" + kMinus1e399 + R"(],"h":")" +
             k400Nines + R"(","y":18446744073709551616})",
         ""},
        {"after strings with escapes and large doubles",
         R"({"a\"1":"2\\","b":1e+300,"c\\":"\"9","d":-1e+19,"e":18446744073709551617})", ""},
        {"64-bit integers stay integers",
         R"([18446744073709551615,-9223372036854775808,9223372036854775808,0])", ""},
        {"large doubles stay doubles",
         R"([18446744073709551616.0,1E19,-1e+19,18446744073709551616e0])",
         R"([1.8446744073709552e+19,1e+19,-1e+19,1.8446744073709552e+19])"},
        {"digits in strings stay strings", R"(["18446744073709551616"])", ""},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexJson value = parse_json(bytes_of(c.text));
        const std::string expected = c.expected.empty() ? c.text : c.expected;
        // Both writers must agree on the compact text. Reading that text again must give an equal
        // value, which for the large doubles shows that the shortened form, such as
        // 1.8446744073709552e+19, loses nothing.
        EXPECT_EQ(written(value), expected);
        EXPECT_EQ(json_text(value), expected);
        EXPECT_EQ(parse_json(bytes_of(expected)), value);
    }
}

// Code that asks for an integer before reading 64 bits must not get a yes here, because the value
// would not fit. The digits are available through big_integer_literal instead, which gives an
// empty result for other values.
TEST(JsonNumbers, ABigIntegerIsANumberButNoIntegerToItsReaders) {
    const IndexJson value = parse_json(bytes_of(R"({"a":18446744073709551616,"b":-)" + k400Nines +
                                                R"(,"c":18446744073709551616.5})"));
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        const IndexJson& big = value.at(name);
        EXPECT_TRUE(is_big_integer(big));
        EXPECT_FALSE(big.is_number_integer());
        EXPECT_FALSE(big.is_number_unsigned());
        EXPECT_FALSE(big.is_string());
    }
    EXPECT_EQ(big_integer_literal(value.at("a")), "18446744073709551616");
    EXPECT_EQ(big_integer_literal(value.at("b")), "-" + k400Nines);
    // Begins with the same digits as "a", but the fraction makes it a double, so it is rounded
    // like other doubles and keeps no literal.
    EXPECT_TRUE(value.at("c").is_number_float());
    EXPECT_FALSE(big_integer_literal(value.at("c")));
}

TEST(JsonNumbers, PrettyTextShowsTheDigitsWhereTheLibraryWouldPutTheNumber) {
    const IndexJson value = parse_json(bytes_of(
        R"({"a":[1,18446744073709551616],"b":{},"c":{"d":-18446744073709551616},"e":[]})"));
    EXPECT_EQ(json_text(value, 2),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    18446744073709551616\n"
              "  ],\n"
              "  \"b\": {},\n"
              "  \"c\": {\n"
              "    \"d\": -18446744073709551616\n"
              "  },\n"
              "  \"e\": []\n"
              "}");
    // Without big integers, exactly the library's own text.
    const IndexJson plain = parse_json(bytes_of(R"({"a":[1,{"b":null}],"c":{}})"));
    EXPECT_EQ(json_text(plain, 2), std::string(plain.dump(2)));
    // An indent of 0 still breaks lines, unlike the compact form, so it is a case of its own.
    EXPECT_EQ(json_text(plain, 0), std::string(plain.dump(0)));
}

TEST(JsonNumbers, ATextWithNumbersBeyondDoublesIsReadOnceWithItsOwnPositions) {
    // Repeated names are reported once, although such a text is read twice.
    std::vector<RepeatedMember> repeated;
    const IndexJson value = parse_json(
        bytes_of(R"({"a":1,"b":{"c":2,"c":)" + k400Nines + R"(},"a":)" + kMinus1e399 + "}"),
        &repeated);
    // Each entry is the path of the enclosing object and the repeated name, in the order the
    // repeats are met: "c" inside "b", then "a" at the top, whose path is empty. The later value
    // wins, as the next two checks show.
    EXPECT_EQ(repeated, (std::vector<RepeatedMember>{{{"b"}, "c"}, {{}, "a"}}));
    EXPECT_EQ(big_integer_literal(value.at("b").at("c")), k400Nines);
    EXPECT_EQ(big_integer_literal(value.at("a")), kMinus1e399);

    // A failure further on names the place in the text as given.
    const std::string same_length_string = "\"" + std::string(398, 'x') + "\"";
    // The string takes 400 characters with its quotes, as many as the nines, so both texts fail at
    // the same place. The opening {"a": takes 5 columns, the value ends at 405, the comma is 406
    // and the unexpected brace 407.
    EXPECT_EQ(json_error_of(R"({"a":)" + k400Nines + ",}"),
              json_error_of(R"({"a":)" + same_length_string + ",}"));
    EXPECT_NE(json_error_of(R"({"a":)" + k400Nines + ",}").find("column 407"), std::string::npos);

    // A double literal beyond a double's range is refused as ever, next to big integers too.
    const std::string huge_double = "1" + std::string(400, '0') + ".5";
    for (const std::string& text :
         {"[" + huge_double + "]", "[" + k400Nines + "," + huge_double + "]"}) {
        // The message must quote the double, even when a big integer that is also beyond a
        // double's range stands before it.
        EXPECT_EQ(json_error_of(text),
                  "Invalid vault metadata: number overflow parsing '" + huge_double + "'");
    }
}

TEST(JsonNumbers, ObjectsAroundABigIntegerKeepTheLibrarysEscapesAndUtf8Rules) {
    const std::string text = R"({"q\"\\\u0001\u001fé":[18446744073709551616],"s":"\t"})";
    IndexJson value = parse_json(bytes_of(text));
    EXPECT_EQ(written(value), text);
    // A name that is not UTF-8 is refused on writing, and replaced when shown.
    value["bad\xff"] = make_big_integer("18446744073709551616");
    SecureBytes out;
    EXPECT_THROW(append_json(value, out), Utf8Error);
    // The member's value is shown without its name, so the invalid byte plays no part.
    EXPECT_EQ(json_text(value.at("bad\xff")), "18446744073709551616");
    // This is the first name in decoded form: quote, backslash, the two control characters and é.
    // With it gone, the text below shows the replaced name alone, FF having become U+FFFD (EF BF
    // BD), and "s" still ahead of "bad" because members keep their insertion order.
    value.erase("q\"\\\x01\x1f\xC3\xA9");
    EXPECT_EQ(json_text(value), "{\"s\":\"\\t\",\"bad\xEF\xBF\xBD\":18446744073709551616}");
}

}  // namespace
}  // namespace dolbrix::codec
