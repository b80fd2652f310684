// Entries of the usual shape are packed as the index is read, and every index, packed or not,
// writes back as exactly the text it writes when each entry is kept as a JSON object.

#include "core/codec/packed_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/codec/json_numbers.h"
#include "core/codec/payload_codec.h"

namespace dolbrix::codec {
namespace {

// Borrows the string's bytes without a copy, so the string must outlive the view. In read() it
// does: the view is used only within the one parse call.
ByteView bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies the cleansing output into a plain string, so that a failed comparison can print both
// texts.
std::string written(const IndexJson& value) {
    SecureBytes out;
    append_json(value, out);
    return std::string(out.begin(), out.end());
}

// Nothing but the entries mode differs between two reads of one text, so any difference in the
// results comes from packing. The null argument means repeated members are not collected.
IndexJson read(const std::string& text, Entries entries) {
    return parse_json(bytes_of(text), nullptr, MAX_INDEX_MEMORY, entries);
}

// Counts only the direct members of a top-level "files" object. The checks run in this order
// because a const lookup by name needs an object that holds the name; an array at the top or a
// "files" array gives 0 instead of failing.
std::size_t packed_count(const IndexJson& index) {
    if (!index.is_object() || !index.contains("files") || !index["files"].is_object()) {
        return 0;
    }
    std::size_t count = 0;
    for (const IndexJson& entry : index["files"]) {
        count += is_packed_entry(entry) ? 1 : 0;
    }
    return count;
}

// An entry of the usual shape, as the library writes it.
std::string usual(const std::string& offset = "0", const std::string& size = "1",
                  const std::string& created = "2026-12-16 10:00:00",
                  const std::string& modified = "2026-12-16 10:00:00",
                  const std::string& mime = "text/plain") {
    // Offset and size go in as bare JSON tokens, so a case can pass "-1" or "1.0". The dates and
    // the type go between quotes unescaped, so any escape in them must already be in JSON form.
    // The member order matters: the same members in another order are not packed.
    return R"({"offset":)" + offset + R"(,"size":)" + size + R"(,"created":")" + created +
           R"(","modified":")" + modified + R"(","mime_type":")" + mime + R"("})";
}

// Takes "key":value pairs joined by commas, without outer braces. The timestamp is exact in
// binary, so it is written back digit for digit, and it stands before "files", so the text only
// matches if members keep their order.
std::string index_of(const std::string& files) {
    return R"({"timestamp":1700000000.25,"files":{)" + files + "}}";
}

struct Case {
    const char* name;
    std::string text;
    std::size_t packed;    // entries the read packs
    // Needed where reading drops or normalises something: a repeated key, spaces between tokens,
    // or an escape that the writer does not use.
    std::string expected;  // the text written back; empty: the text itself
};

TEST(PackedEntry, OddIndexesWriteBackAsWhenEveryEntryIsAnObject) {
    const std::string u = usual();
    // The packed counts show where the usual shape ends. Dates are judged by their digits and
    // separators, not the calendar, so 9999-99-99 99:99:99 packs while a T separator does not. The
    // size 18446744073709551616 is one past the largest 64-bit value and stays in an object.
    // Repeats are settled before packing: offset 9 then 4 in one entry leaves 4 and still packs,
    // and a second "files" replaces the whole first one but keeps its place ahead of the
    // timestamp.
    const Case cases[] = {
        {"the usual entry", index_of(R"("/a":)" + u), 1, ""},
        {"dates that differ",
         index_of(R"("/a":)" + usual("5", "7", "2026-01-02 03:04:05", "1999-12-31 23:59:60")), 1,
         ""},
        {"the largest counts",
         index_of(R"("/a":)" + usual("18446744073709551615", "18446744073709551615")), 1, ""},
        {"counts at varint steps",
         index_of(R"("/a":)" + usual("127", "128") + R"(,"/b":)" + usual("16383", "16384")), 2, ""},
        {"dates of zeros and nines",
         index_of(R"("/a":)" + usual("0", "0", "0000-00-00 00:00:00", "9999-99-99 99:99:99")), 1,
         ""},
        {"an escaped and a non-ASCII type",
         index_of(R"("/a":)" + usual("1", "2", "2026-12-16 10:00:00", "2026-12-16 10:00:00",
                                     R"(a\"b\\c\né\u0001)")),
         1, ""},
        {"an empty type",
         index_of(R"("/a":)" + usual("1", "2", "2026-12-16 10:00:00", "2026-12-16 10:00:00", "")),
         1, ""},
        {"an extra member",
         index_of(R"("/a":{"offset":0,"size":1,"created":"2026-12-16 10:00:00","modified":)"
                  R"("2026-12-16 10:00:00","mime_type":"x","tag":[1]})"),
         0, ""},
        {"members in another order",
         index_of(R"("/a":{"size":1,"offset":0,"created":"2026-12-16 10:00:00","modified":)"
                  R"("2026-12-16 10:00:00","mime_type":"x"})"),
         0, ""},
        {"a member missing",
         index_of(R"("/a":{"offset":0,"size":1,"created":"2026-12-16 10:00:00",)"
                  R"("mime_type":"x"})"),
         0, ""},
        {"a negative offset", index_of(R"("/a":)" + usual("-1")), 0, ""},
        {"a size written with a fraction", index_of(R"("/a":)" + usual("0", "1.0")), 0, ""},
        {"a size beyond 64 bits", index_of(R"("/a":)" + usual("0", "18446744073709551616")), 0, ""},
        {"a short date", index_of(R"("/a":)" + usual("0", "1", "2026-12-16 10:00")), 0, ""},
        {"a letter in a date", index_of(R"("/a":)" + usual("0", "1", "2026-12-1x 10:00:00")), 0,
         ""},
        {"another separator", index_of(R"("/a":)" + usual("0", "1", "2026-12-16T10:00:00")), 0, ""},
        {"a trailing space",
         index_of(R"("/a":)" + usual("0", "1", "2026-12-16 10:00:00", "2026-12-16 10:00:00 ")), 0,
         ""},
        {"a five-digit year", index_of(R"("/a":)" + usual("0", "1", "12026-12-16 10:00:00")), 0,
         ""},
        {"a type that is not text",
         index_of(R"("/a":{"offset":0,"size":1,"created":"2026-12-16 10:00:00","modified":)"
                  R"("2026-12-16 10:00:00","mime_type":null})"),
         0, ""},
        {"entries that are no objects", index_of(R"("/a":"x","/b":[1,2],"/c":3,"/d":{})"), 0, ""},
        {"a 'files' below the top", R"({"other":{"files":{"/a":)" + u + "}}}", 0, ""},
        {"a 'files' array", R"({"files":[)" + u + "]}", 0, ""},
        {"an array at the top", "[" + u + "]", 0, ""},
        {"an entry inside an entry", index_of(R"("/a":{"files":{"/b":)" + u + R"(},"offset":0})"),
         0, ""},
        {"a key given twice", index_of(R"("/a":)" + usual("1") + R"(,"/a":)" + usual("2")), 1,
         index_of(R"("/a":)" + usual("2"))},
        {"'files' given twice",
         R"({"files":{"/a":)" + u + R"(},"timestamp":1.5,"files":{"/b":)" + usual("3") + "}}", 1,
         R"({"files":{"/b":)" + usual("3") + R"(},"timestamp":1.5})"},
        {"a member given twice, the last value read",
         index_of(R"("/a":{"offset":9,"offset":4,"size":1,"created":"2026-12-16 10:00:00",)"
                  R"("modified":"2026-12-16 10:00:00","mime_type":"x"})"),
         1,
         index_of(R"("/a":)" + usual("4", "1", "2026-12-16 10:00:00", "2026-12-16 10:00:00", "x"))},
        {"escaped member names and spaces",
         "{ \"files\" : { \"/a\" : { \"off\\u0073et\" : 0 , \"size\" : 1 , \"created\" : "
         "\"2026-12-16 10:00:00\" , \"modified\" : \"2026-12-16 10:00:00\" , \"mime_type\" : "
         "\"text/plain\" } } }",
         1, R"({"files":{"/a":)" + u + "}}"},
        {"odd keys", index_of(R"("":)" + u + R"(,"\u0000":)" + u + R"(,"/ä/😀":)" + u), 3, ""},
        {"packed beside big integers",
         index_of(R"("/a":)" + u + R"(,"/b":{"offset":99999999999999999999999,"size":1})"), 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexJson plain = read(c.text, Entries::as_objects);
        const IndexJson packed = read(c.text, Entries::packed);
        // Shows that the reference read really holds objects; otherwise the comparisons below
        // could set packed entries against packed entries.
        EXPECT_EQ(packed_count(plain), 0u);
        EXPECT_EQ(packed_count(packed), c.packed);
        const std::string expected = c.expected.empty() ? c.text : c.expected;
        // Both reads are held to a fixed text and not just to each other, so a mistake they share
        // would still show.
        EXPECT_EQ(written(plain), expected);
        EXPECT_EQ(written(packed), expected);
        // There is no expected text for this writer, so the plain read serves as the reference.
        EXPECT_EQ(json_text(packed, 2), json_text(plain, 2));
        EXPECT_EQ(json_text(packed, 0), json_text(plain, 0));
    }
}

TEST(PackedEntry, AnEntryBuiltInMemoryUnpacksToItselfWithItsIntegerKinds) {
    // The argument types choose whether a number is stored as signed or unsigned. Parsing could
    // not give a signed 7, since a number without a minus sign is read as unsigned.
    const auto entry = [](IndexJson offset, IndexJson size, const char* created,
                          const char* modified, const char* mime) {
        IndexJson e = IndexJson::object();
        e["offset"] = std::move(offset);
        e["size"] = std::move(size);
        e["created"] = created;
        e["modified"] = modified;
        e["mime_type"] = mime;
        return e;
    };
    // Offset and size each appear once as signed, and the limits of both kinds are covered: 2^63-1
    // as a signed size and 2^64-1 as an unsigned offset.
    const IndexJson entries[] = {
        entry(std::uint64_t{0}, std::uint64_t{0}, "2026-12-16 10:00:00", "2026-12-16 10:00:00",
              "application/octet-stream"),
        entry(std::int64_t{7}, std::uint64_t{8}, "2026-12-16 10:00:00", "2026-12-16 10:00:01",
              "text/plain"),
        entry(std::uint64_t{9}, std::numeric_limits<std::int64_t>::max(), "2000-01-01 00:00:00",
              "2000-01-01 00:00:00", "image/png"),
        entry(std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1}, "2026-12-16 10:00:00",
              "2026-12-16 10:00:00", "text/plain"),
    };
    for (const IndexJson& original : entries) {
        SCOPED_TRACE(written(original));
        // Packing changes the value in place, so it works on a copy and the original stays for
        // comparison.
        IndexJson packed = original;
        ASSERT_TRUE(pack_entry(packed));
        EXPECT_TRUE(is_packed_entry(packed));
        const IndexJson back = unpack_entry(packed);
        EXPECT_EQ(back, original);
        // Equality alone is not enough: a signed 7 compares equal to an unsigned 7, so the kinds
        // are checked separately.
        EXPECT_EQ(back["offset"].type(), original["offset"].type());
        EXPECT_EQ(back["size"].type(), original["size"].type());
        EXPECT_EQ(written(packed), written(original));
    }
}

TEST(PackedEntry, ANewOffsetChangesOnlyTheOffsetAndKeepsTheEntryPacked) {
    // The offset goes from 300000 to 12, which at seven bits a byte is three bytes down to one, so
    // the fields behind it must survive a change of length. The two dates differ so that a mix-up
    // between them would show.
    IndexJson object = read(
        index_of(R"("/a":)" + usual("300000", "5", "2026-12-16 10:00:00", "2026-12-16 11:00:00")),
        Entries::as_objects)["files"]["/a"];
    // The same number in the signed kind, to show that the kind held before does not carry over to
    // the new offset.
    IndexJson signed_object = object;
    signed_object["offset"] = std::int64_t{300000};
    for (const IndexJson& start : {object, signed_object}) {
        IndexJson packed = start;
        ASSERT_TRUE(pack_entry(packed));
        // The object form gets the same call and acts as the reference.
        IndexJson unpacked = start;
        set_entry_offset(packed, 12);
        set_entry_offset(unpacked, 12);
        EXPECT_TRUE(is_packed_entry(packed));
        EXPECT_EQ(unpack_entry(packed), unpacked);
        // Holds for the signed start too: setting an offset always leaves an unsigned number,
        // which the equality above would not reveal.
        EXPECT_EQ(unpack_entry(packed)["offset"].type(), IndexJson::value_t::number_unsigned);
        EXPECT_EQ(written(packed), written(unpacked));
    }
}

TEST(PackedEntry, PastTheRoomForTypesAnEntryStaysAnObjectAndWritesBackTheSame) {
    // More distinct MIME types than the table keeps: the later entries stay as they are.
    std::string files;
    // Must stay above the number of types the table can hold. If that room grows to 5000 or more,
    // every entry packs and the upper bound below fails.
    constexpr int kTypes = 5000;
    for (int i = 0; i < kTypes; ++i) {
        files += std::string(i == 0 ? "" : ",") + "\"/f" + std::to_string(i) + "\":" +
                 usual(std::to_string(i), "1", "2026-12-16 10:00:00", "2026-12-16 10:00:00",
                       "type/n" + std::to_string(i));
    }
    const std::string text = index_of(files);
    const IndexJson packed = read(text, Entries::packed);
    EXPECT_GT(packed_count(packed), 0u);
    EXPECT_LT(packed_count(packed), static_cast<std::size_t>(kTypes));
    // Here packed entries and plain objects stand side by side in one index, and the text must not
    // show which is which.
    EXPECT_EQ(written(packed), text);
    // A type already known still packs.
    const IndexJson again = read(index_of(R"("/x":)" + usual("0", "1", "2026-12-16 10:00:00",
                                                             "2026-12-16 10:00:00", "type/n0")),
                                 Entries::packed);
    // The type type/n0 came first in the long index, so it got its place before the room ran out.
    EXPECT_EQ(packed_count(again), 1u);
}

TEST(PackedEntry, NoTextYieldsAValueThatReadsAsPacked) {
    // Strings read from a text are UTF-8, which never starts with the bytes a packed entry does;
    // escapes cannot make one either.
    const IndexJson read_back =
        read(index_of(R"("/a":"\u00ff\u00f8","/b":"\uffff","/c":"ÿ")"), Entries::packed);
    EXPECT_EQ(packed_count(read_back), 0u);
    // An empty string has no leading bytes to look at, and an object is not a string at all; both
    // must simply answer no.
    EXPECT_FALSE(is_packed_entry(IndexJson("")));
    EXPECT_FALSE(is_packed_entry(IndexJson(IndexJson::object())));
}

}  // namespace
}  // namespace dolbrix::codec
