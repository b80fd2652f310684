// The vault format's internal steps (header, payload, the codings inside it) and
// validate_extraction_path. No key derivation in this file.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

using testing::hex;
using testing::message_of;
using testing::text_of;

using Access = VaultContainerTestAccess;
using Json = IndexJson;
using testing::make_payload;

// ---- payload ----

// Inflates a serialized payload with plain zlib: an independent check of the coding.
std::string inflate_plain(const SecureBytes& compressed) {
    // uncompress cannot grow its output, so the buffer starts at 1 MiB. A payload that inflates
    // beyond that makes the Z_OK expectation fail.
    std::string out(1 << 20, '\0');
    // In: the room in the buffer. Out: the number of bytes written, which the resize below uses to
    // cut off the unused NULs.
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, compressed.data(),
                         compressed.size()),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(VaultPayload, SerializeWritesLengthCompactJsonAndBlobAsOneDefaultZlibStream) {
    // Both levels are filled out of alphabetical order ("timestamp" before "files", "/b.txt"
    // before "/a.txt"), so the text compared below also proves that members keep their insertion
    // order. The piece table is not set here; serialize_payload adds it after the caller's
    // members.
    Json metadata = Json::object();
    metadata["timestamp"] = 1700000000.25;
    metadata["files"] = Json::object();
    metadata["files"]["/b.txt"] = {{"offset", 0}, {"size", 3}};
    metadata["files"]["/a.txt"] = {{"offset", 3}, {"size", 0}};
    const SecureBytes compressed = Access::serialize_payload(metadata, as_bytes("abc"));
    ASSERT_GE(compressed.size(), 2U);
    // The two header bytes read as one big-endian number must be a multiple of 31: 0x789C is
    // 30876, or 31 * 996.
    EXPECT_EQ(compressed[0], 0x78);  // zlib header: 32 KiB window,
    EXPECT_EQ(compressed[1], 0x9C);  // default level
    const std::string payload = inflate_plain(compressed);
    const std::string text =
        R"({"timestamp":1700000000.25,"files":{"/b.txt":{"offset":0,"size":3},)"
        R"("/a.txt":{"offset":3,"size":0}},)"
        // The piece table of the write (here under a nonce of zeros): "abc" deflates to 8 bytes.
        R"("piece_table":{"nonce":"000000000000000000000000","size":3,"deflated":"08"}})";
    EXPECT_EQ(payload, text_of(make_payload(text, "abc")));
}

TEST(VaultPayload, JsonTextIsCompactUtf8WithShortestDoubles) {
    struct Case {
        Json value;
        std::string text;
    };
    // Doubles must read back as the same value and kind: 1.0 keeps its ".0" so that it does not
    // return as an integer, and 0.1 is not spelled out to 17 digits. The largest 64-bit unsigned
    // value would lose digits if it went through a double. Of the three control characters only
    // those below 0x20 are escaped; 0x7F stands as itself.
    const Case cases[] = {
        {Json("räksmörgås 😀 文字"), "\"räksmörgås 😀 文字\""},  // UTF-8 as itself
        {Json(std::string("\"\\\b\f\n\r\t", 7)), R"("\"\\\b\f\n\r\t")"},
        {Json(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\""},  // lower-case hex
        {Json(1.0), "1.0"},
        {Json(0.1), "0.1"},
        {Json(1e20), "1e+20"},
        {Json(1e-7), "1e-07"},
        {Json(1700000000.123456), "1700000000.123456"},
        {Json(5), "5"},
        {Json(-5), "-5"},
        {Json(std::uint64_t{18446744073709551615U}), "18446744073709551615"},
        {Json::array({1, "a", nullptr, true}), R"([1,"a",null,true])"},
        {Json::object(), "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SecureBytes out;
        codec::append_json(c.value, out);
        EXPECT_EQ(text_of(out), c.text);
    }
}

TEST(VaultPayload, SerializeRefusesAStringThatIsNotUtf8) {
    // The bad byte sits in a member name, not in a value, so names must be checked too. 0xFF
    // occurs nowhere in valid UTF-8.
    const Json metadata = {{"files", {{std::string("/bad\xFF.txt"), 1}}}};
    const std::string message =
        message_of<Utf8Error>([&] { (void)Access::serialize_payload(metadata, {}); });
    EXPECT_NE(message.find("invalid UTF-8 byte"), std::string::npos) << message;
}

TEST(VaultPayload, DeserializeSplitsMetadataAndBlob) {
    struct Case {
        const char* name;
        Bytes payload;
        std::string metadata;  // dumped again
        std::string blob;
    };
    // Keys are unsorted on both levels (z before a, y before b), so dumping the parsed value back
    // to this same text shows that loading keeps their order.
    const std::string obj = R"({"z":1,"a":{"y":2,"b":3}})";
    const Case cases[] = {
        {"object and blob", make_payload(obj, "blob bytes"), obj, "blob bytes"},
        {"metadata_len equals the rest: empty blob", make_payload(obj), obj, ""},
        {"any JSON value", make_payload("[1,2]", "x"), "[1,2]", "x"},
        {"a number", make_payload("3", "xy"), "3", "xy"},
        {"whitespace around", make_payload(" {\"k\" : \"ä\"} "), R"({"k":"ä"})", ""},
        {"duplicate key: last value, first place", make_payload(R"({"a":1,"b":2,"a":3})"),
         R"({"a":3,"b":2})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [metadata, blob] = Access::deserialize_payload(c.payload);
        // dump writes compact text, so the case with whitespace comes back without it.
        EXPECT_EQ(std::string(metadata.dump()), c.metadata);
        EXPECT_EQ(text_of(blob), c.blob);
    }
    // The blob is all the bytes after the text, NULs included.
    const std::string blob("\0\1\2\0", 4);
    // The blob above needs its explicit length of 4: built from the literal alone, the string
    // would end at the first NUL and be empty.
    const auto result = Access::deserialize_payload(make_payload("{}", blob));
    EXPECT_EQ(text_of(result.second), blob);
}

TEST(VaultPayload, DeserializeChecksLengthsInOrder) {
    struct Case {
        const char* name;
        Bytes payload;
        const char* message;
    };
    // A payload under 4 bytes is refused before its length field is read, whatever the bytes are.
    // After that the stated length may not exceed what follows the field: "{}" leaves 2 bytes, so
    // a stated 3 fails. For 0xFFFFFFFE, adding the 4 bytes of the field in 32 bits would wrap to 2
    // and seem to fit the 9-byte payload, so the comparison must not wrap.
    const Case cases[] = {
        {"0 bytes", {}, "Invalid payload: too small"},
        {"3 bytes", hex("000000"), "Invalid payload: too small"},
        {"3 bytes of garbage", hex("ffffff"), "Invalid payload: too small"},
        {"one more than the rest", make_payload("{}", "", 3),
         "Invalid payload: metadata size mismatch"},
        {"4 bytes saying 1", hex("00000001"), "Invalid payload: metadata size mismatch"},
        {"largest length", make_payload("{}", "abc", 0xFFFFFFFE),
         "Invalid payload: metadata size mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of<ContainerError>([&] { (void)Access::deserialize_payload(c.payload); }),
                  c.message);
    }
    // The same wrap at the very top of the range: 0xFFFFFFFF + 4 would become 3, less than these 5
    // bytes.
    Bytes max_len = hex("ffffffff");
    max_len.push_back('{');
    EXPECT_EQ(message_of<ContainerError>([&] { (void)Access::deserialize_payload(max_len); }),
              "Invalid payload: metadata size mismatch");
}

TEST(VaultPayload, DeserializeRefusesInvalidUtf8BeforeJson) {
    struct Case {
        const char* name;
        std::string text;
        const char* detail;
    };
    // Offsets count from the start of the metadata text, not of the payload, and name the lead
    // byte of a bad sequence: the opening quote is 0, so most cases say 1. C0 AF would decode to
    // "/" (0x2F) in a lax decoder, ED A0 80 to U+D800 and F4 90 80 80 to U+110000. "{\xFF}" and
    // the truncated text are not JSON either, yet must fail as Utf8Error, which pins the order of
    // the two checks.
    const Case cases[] = {
        {"overlong slash", "\"\xC0\xAF\"", "byte 0xC0 at offset 1 (invalid start byte)"},
        {"overlong 3 bytes", "\"\xE0\x80\xAF\"",
         "byte 0xE0 at offset 1 (invalid continuation byte)"},
        {"overlong 4 bytes", "\"\xF0\x8F\xBF\xBF\"", "(invalid continuation byte)"},
        {"surrogate", "\"\xED\xA0\x80\"", "byte 0xED at offset 1 (invalid continuation byte)"},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", "(invalid continuation byte)"},
        {"F5", "\"\xF5\x80\x80\x80\"", "byte 0xF5 at offset 1 (invalid start byte)"},
        {"FF outside a string", "{\xFF}", "byte 0xFF at offset 1 (invalid start byte)"},
        {"stray continuation", "\"a\x80\"", "byte 0x80 at offset 2 (invalid start byte)"},
        {"truncated at the end", "\"\xE2\x82", "byte 0xE2 at offset 1 (unexpected end of data)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message =
            message_of<Utf8Error>([&] { (void)Access::deserialize_payload(make_payload(c.text)); });
        EXPECT_EQ(message.rfind("Invalid UTF-8 in vault metadata: ", 0), 0U) << message;
        EXPECT_NE(message.find(c.detail), std::string::npos) << message;
    }
    // The largest code point, and a NUL escaped and raw, are valid UTF-8.
    const auto ok = Access::deserialize_payload(make_payload("\"\xF4\x8F\xBF\xBF\\u0000\""));
    // Four bytes for U+10FFFF and one for the unescaped NUL. The explicit 5 keeps that NUL in the
    // comparison.
    EXPECT_EQ(ok.first.get<std::string>(), std::string("\xF4\x8F\xBF\xBF\0", 5));
}

TEST(VaultPayload, DeserializeRefusesTextThatIsNotJson) {
    // Nesting is bounded somewhere between these two: 500 levels must load, while 100000 must end
    // in a JsonError instead of using up the stack.
    const std::string deep_ok = std::string(500, '[') + std::string(500, ']');
    const std::string too_deep = std::string(100000, '[') + std::string(100000, ']');
    // The empty text passes the length tests with a metadata_len of 0 and fails only as JSON. The
    // lone surrogate is written as an ASCII escape, so it passes the UTF-8 check and it is the
    // JSON parser that must refuse it.
    const std::string cases[] = {"",        " ",   "{",     "{\"a\":}",    "[1,]",
                                 "{'a':1}", "nan", "{} {}", "\"\\ud800\"", too_deep};
    for (const auto& text : cases) {
        // Cut short because the deepest case is 200000 characters long.
        SCOPED_TRACE(text.substr(0, 20));
        const std::string message =
            message_of<JsonError>([&] { (void)Access::deserialize_payload(make_payload(text)); });
        EXPECT_EQ(message.rfind("Invalid vault metadata: ", 0), 0U) << message;
    }
    EXPECT_NO_THROW((void)Access::deserialize_payload(make_payload(deep_ok)));
}

// ---- zlib ----

Bytes zlib_stream(ByteView data, int level = Z_DEFAULT_COMPRESSION) {
    // compressBound gives the worst-case size, so compress2 cannot run out of room even for data
    // that does not shrink.
    Bytes out(compressBound(data.size()));
    uLongf size = out.size();
    EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), level), Z_OK);
    out.resize(size);
    return out;
}

TEST(VaultZlib, CompressIsZlibsDefaultAndRoundTrips) {
    std::string data;
    // The numbers repeat every 1000 entries, giving the compressor long matches, and the 49450
    // bytes in all are more than its 32 KiB window.
    for (int i = 0; i < 5000; ++i) {
        data += "entry " + std::to_string(i * 7919 % 1000) + ";";
    }
    const SecureBytes ours = codec::compress(as_bytes(data));
    EXPECT_EQ(Bytes(ours.begin(), ours.end()), zlib_stream(as_bytes(data)));
    EXPECT_EQ(text_of(codec::decompress(ours, 1 << 20)), data);
    const SecureBytes empty = codec::compress({});
    // The limit counts inflated bytes, not those of the stream, so 0 is enough for empty data.
    EXPECT_TRUE(codec::decompress(empty, 0).empty());
}

TEST(VaultZlib, HostileStreamsFailWithAMessage) {
    const Bytes good = zlib_stream(as_bytes(std::string(1000, 'a') + "tail"));
    // Takes off the 4-byte checksum and the last byte of the deflate data before it.
    Bytes truncated(good.begin(), good.end() - 5);
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes bad_checksum = good;
    // The data still inflates in full; only the comparison with the stored checksum can catch
    // this.
    bad_checksum.back() ^= 1;
    Bytes bad_header = good;
    // 0x799C is 31132, which leaves 8 when divided by 31, so the header's own check fails. The
    // dictionary header below, 0x78BB, is 30907 or 31 * 997; it passes that check and is refused
    // only for the dictionary it asks for.
    bad_header[0] = 0x79;
    Bytes dictionary = hex("78bb00000001");                // FDICT set, dictionary id 1
    const Bytes bomb = zlib_stream(Bytes(8 << 20, 0), 9);  // 8 MiB of zeros in ~8 KiB
    struct Case {
        const char* name;
        Bytes stream;
        const char* detail;
    };
    const Case cases[] = {
        {"empty", {}, "truncated"},
        {"truncated", truncated, "truncated"},
        {"trailing byte", trailing, "after the end of the zlib stream"},
        {"checksum", bad_checksum, "incorrect data check"},
        {"header", bad_header, "incorrect header check"},
        {"raw deflate", hex("4b4c4a0600"), "incorrect header check"},
        {"preset dictionary", dictionary, "dictionary"},
        {"garbage", Bytes(64, 0xEE), "incorrect header check"},
        {"bomb above the limit", bomb, "inflates to more than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message =
            message_of<DecompressionError>([&] { (void)codec::decompress(c.stream, 1 << 20); });
        // The fixed prefix is tested apart from the detail, so that every cause is shown to carry
        // the same opening.
        EXPECT_EQ(message.rfind("Failed to decompress vault payload: ", 0), 0U) << message;
        EXPECT_NE(message.find(c.detail), std::string::npos) << message;
    }
    // Exactly at the limit is accepted.
    EXPECT_EQ(codec::decompress(bomb, 8 << 20).size(), std::size_t{8} << 20);
}

TEST(VaultZlib, DefaultLimitIsHalfThePhysicalMemory) {
    // Worked out from the running machine, so the test holds on any size of memory: 4194304 pages
    // of 4096 bytes are 16 GiB, which gives a limit of 8 GiB. The casts come before the product so
    // that it is computed in std::size_t.
    const auto expected = static_cast<std::size_t>(sysconf(_SC_PHYS_PAGES)) *
                          static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 2;
    EXPECT_EQ(codec::default_max_payload_size(), expected);
}

}  // namespace
}  // namespace dolbrix
