// The index records of a format-2 vault: their exact text, reading them back with every check a
// hostile record needs, replaying a chain, and the delta between two states.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json_numbers.h"
#include "core/codec/packed_entry.h"
#include "core/codec/payload_codec.h"
#include "core/format/v2/records.h"

namespace dolbrix::v2 {
namespace {

// Where the record under test lies: every chunk and earlier record must end before it.
constexpr std::uint64_t kRecordAt = 1u << 30;

// Uses the codec's own parser, so values such as integers too large for 64 bits take the same form
// as in a record that was read.
IndexJson json(std::string_view text) {
    return codec::parse_json(as_bytes(text));
}

std::string text_of(const SecureBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Writes through the codec's `append_json`, which spells a packed entry as its object. Comparing
// these texts also compares member order, which a comparison of the values might not.
std::string json_of(const IndexJson& value) {
    SecureBytes out;
    codec::append_json(value, out);
    return text_of(out);
}

// An entry of the usual shape (which an opened index holds packed) of `size` bytes.
IndexJson usual_entry(std::uint64_t size) {
    // The members are added in the order that the pinned texts expect and that packing recognises
    // as the usual shape. The offset is 0 because a record holds 0 there whatever the entry says.
    IndexJson entry = IndexJson::object();
    entry["offset"] = 0u;
    entry["size"] = size;
    entry["created"] = "2026-01-02 03:04:05";
    entry["modified"] = "2026-01-02 03:04:06";
    entry["mime_type"] = "text/plain";
    return entry;
}

// `size` bytes in chunks of at most a MiB, laid out from `at` on.
std::vector<ChunkRef> chunks_of(std::uint64_t size, std::uint64_t at = HEADER_SIZE) {
    std::vector<ChunkRef> chunks;
    while (size > 0) {
        // Takes a full MiB until less is left. A size of 3 * 1048576 + 5 gives four chunks, the
        // last with 5 plain bytes; a size of 0 gives none, which is what an empty file must have.
        const auto plain =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size, CHUNK_PLAIN_MAX));
        // The sealed size is made up, since nothing is sealed here. `plain / 2 + 1` is at least 1
        // and stays under the sealed limit: 5 plain bytes give 3, a full MiB gives 524289.
        chunks.push_back({at, plain / 2 + 1, plain});
        // The next frame starts right after this one, overhead included. With an overhead of 28, a
        // chunk of 3 plain bytes is sealed in 2 and moves `at` on by 30.
        at += DATA_FRAME_OVERHEAD + plain / 2 + 1;
        size -= plain;
    }
    return chunks;
}

// Puts the parts together unchecked, so entry and chunks may disagree. A test that reads the
// record back must see to it that an integer size equals the sum of the plain bytes.
FileRecord file(std::string_view key, IndexJson entry, std::vector<ChunkRef> chunks) {
    FileRecord out;
    out.key = SecureString(key);
    out.entry = std::move(entry);
    out.chunks = std::move(chunks);
    return out;
}

// The chunks add up to the entry's size, as `decode_record` demands. Files made with the default
// `at` share the same place; reading a record does not compare files with each other, so that does
// no harm here.
FileRecord usual_file(std::string_view key, std::uint64_t size, std::uint64_t at = HEADER_SIZE) {
    return file(key, usual_entry(size), chunks_of(size, at));
}

// The default top has "files" as null, a placeholder that keeps the member's position while the
// files themselves lie in `state.files`. A top where "files" holds an object or an array is
// refused on reading.
IndexState state_of(std::vector<FileRecord> files, std::string_view top = R"({"files":null})") {
    IndexState state;
    state.top = json(top);
    for (FileRecord& f : files) {
        state.files.push_back(std::move(f));
    }
    return state;
}

// States are alike when their text is: an entry held packed is written as its object.
void expect_same_state(const IndexState& got, const IndexState& want) {
    EXPECT_EQ(json_of(got.top), json_of(want.top));
    // The loop indexes both lists, so a difference in length has to stop here. ASSERT leaves only
    // this function; the calling test goes on. Files are compared by position, so their order
    // counts as part of the state.
    ASSERT_EQ(got.files.size(), want.files.size());
    for (std::size_t i = 0; i < want.files.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        EXPECT_EQ(got.files[i].key, want.files[i].key);
        EXPECT_EQ(json_of(got.files[i].entry), json_of(want.files[i].entry));
        EXPECT_EQ(got.files[i].chunks, want.files[i].chunks);
    }
}

// Reads in the two steps that opening takes: `decode_record` checks the text on its own, then
// `state_of_checkpoint` takes the record over. The EXPECT does not stop a delta from reaching the
// second step, it only reports it.
IndexState read_checkpoint(const SecureBytes& text) {
    Record record = decode_record(text, kRecordAt);
    EXPECT_TRUE(record.checkpoint);
    return state_of_checkpoint(std::move(record));
}

// The small state both fixtures start from.
IndexState fixture_state() {
    // "a.txt" has the usual shape and chunks; "tom" has an extra member and no chunks. Together
    // they cover both kinds of entry and the empty chunk string.
    return state_of({usual_file("a.txt", 48),
                     file("tom", json(R"({"offset":0,"size":0,"extra":[1,"x"]})"), {})},
                    R"({"version":1,"files":null})");
}

TEST(IndexRecords, CheckpointTextIsPinned) {
    FileRecord big = usual_file("a.txt", 48);
    // Set by hand so that the hex can be followed: 16 digits of offset, 8 of sealed size, 8 of
    // plain size. 12288 is 0x3000, 42 is 0x2a and 48 is 0x30, which gives the 32 digits in the
    // text below.
    big.chunks = {{12288, 42, 48}};
    IndexState state = fixture_state();
    state.files[0] = big;
    EXPECT_EQ(text_of(encode_checkpoint(7, state)),
              R"({"seq":7,"kind":"checkpoint","top":{"version":1,"files":null},"files":[)"
              R"(["a.txt",{"offset":0,"size":48,"created":"2026-01-02 03:04:05",)"
              R"("modified":"2026-01-02 03:04:06","mime_type":"text/plain"},)"
              R"("00000000000030000000002a00000030"],)"
              R"(["tom",{"offset":0,"size":0,"extra":[1,"x"]},""]]})");
}

TEST(IndexRecords, DeltaTextIsPinned) {
    const IndexState before = fixture_state();
    // A removed key becomes `[key]`, a changed or new one `[key, entry, chunks]`. The offset
    // 0x1234567890 needs more than 32 bits, to pin the full width. It also lies past `kRecordAt`,
    // so this delta is compared as text and not decoded.
    IndexState after = state_of(
        {file("tom", json(R"({"offset":0,"size":3,"extra":[1,"x"]})"), {{0x1234567890, 4, 3}}),
         file("ny/\xc3\xa5\"b", json("[1]"), {})},
        R"({"version":2,"files":null})");
    const auto delta = encode_delta(8, 13000, 200, before, after);
    ASSERT_TRUE(delta);
    EXPECT_EQ(text_of(*delta),
              R"({"seq":8,"kind":"delta","prev":[13000,200],"top":{"version":2,"files":null},)"
              R"("ops":[["a.txt"],["tom",{"offset":0,"size":3,"extra":[1,"x"]},)"
              R"("00000012345678900000000400000003"],["ny/)"
              "\xc3\xa5"
              R"(\"b",[1],""]]})");
}

TEST(IndexRecords, CheckpointRoundTrips) {
    // The entries differ in kind on purpose: usual, empty, with members of its own, a string, a
    // number, and a size beyond 64 bits. That last one has no chunks and is still accepted, so
    // such a size is not held against the chunk total.
    IndexState state =
        state_of({usual_file("a", 3 * CHUNK_PLAIN_MAX + 5), usual_file("tom fil", 0),
                  file("\xe2\x82\xac/\\\"\n",
                       json(R"({"size":2,"mime":"x","own":{"deep":[null,true]}})"), chunks_of(2)),
                  file("inte objekt", json(R"("bara text")"), {}), file("tal", json("-12.5e3"), {}),
                  file("stort", json(R"({"size":123456789012345678901234567890})"), {})},
                 R"({"version":3,"files":null,"note":"kvar"})");
    // What an opened index holds: some entries packed.
    codec::pack_entry(state.files[0].entry);
    // Makes sure that the packed form is really what gets encoded; if packing had declined the
    // entry, the test would pass without covering it.
    ASSERT_TRUE(codec::is_packed_entry(state.files[0].entry));
    const SecureBytes text = encode_checkpoint(1, state);
    const IndexState back = read_checkpoint(text);
    expect_same_state(back, state);
    // Entries the program does not name come back as the values they were, byte for byte.
    EXPECT_EQ(json_of(back.files[2].entry), R"({"size":2,"mime":"x","own":{"deep":[null,true]}})");
    // The digits must survive as written. Passing them through a double or a 64-bit integer would
    // change the number, which the big-integer check below also guards against.
    EXPECT_EQ(json_of(back.files[5].entry), R"({"size":123456789012345678901234567890})");
    EXPECT_TRUE(codec::is_big_integer(back.files[5].entry["size"]));
    // The usual shape comes back packed, as the opened index holds it.
    EXPECT_TRUE(codec::is_packed_entry(back.files[1].entry));
    // Encoding what was read gives the same text again, though entries that went in as objects are
    // now packed. Whether an entry is packed must not show in the record.
    EXPECT_EQ(text_of(encode_checkpoint(1, back)), text_of(text));
}

TEST(IndexRecords, OffsetIsWrittenAsZeroWithoutMovingIt) {
    // Three ways an offset can look: an integer that is not the first member, a value of the wrong
    // type, and a packed entry with a real offset. Each must become 0 and keep its place among the
    // members, so "a" still has "size" first.
    IndexState state =
        state_of({file("a", json(R"({"size":0,"offset":77,"z":1})"), {}),
                  file("b", json(R"({"offset":"fel","size":0})"), {}), usual_file("c", 0)});
    // The offset has to be set before packing, so that the packed form carries 4096 and the
    // encoder has something to replace.
    codec::set_entry_offset(state.files[2].entry, 4096);
    codec::pack_entry(state.files[2].entry);
    ASSERT_TRUE(codec::is_packed_entry(state.files[2].entry));
    const std::string text = text_of(encode_checkpoint(1, state));
    EXPECT_NE(text.find(R"(["a",{"size":0,"offset":0,"z":1},""])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(["b",{"offset":0,"size":0},""])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(["c",{"offset":0,"size":0,)"), std::string::npos) << text;
    // The caller's state is left as it was.
    EXPECT_EQ(state.files[0].entry["offset"], 77);
}

// One step from `before` to `after`. When `expressible` is false, `encode_delta` returns nothing,
// and `ops` and `top` are not looked at. `top` tells whether the delta carries the top, which it
// does only when the top changed.
struct DeltaCase {
    const char* name;
    IndexState before;
    IndexState after;
    bool expressible;
    std::size_t ops;
    bool top;
};

std::vector<DeltaCase> delta_cases() {
    // Builds a new state for each use, because the cases own their states.
    const auto abc = [] {
        return state_of({usual_file("a", 1), usual_file("b", 2), usual_file("c", 3)});
    };
    std::vector<DeltaCase> cases;
    cases.push_back({"nothing changed", abc(), abc(), true, 0, false});
    cases.push_back({"added at the end", abc(),
                     state_of({usual_file("a", 1), usual_file("b", 2), usual_file("c", 3),
                               usual_file("d", 4), usual_file("e", 0)}),
                     true, 2, false});
    cases.push_back({"removed in the middle", abc(),
                     state_of({usual_file("a", 1), usual_file("c", 3)}), true, 1, false});
    cases.push_back({"everything removed", abc(), state_of({}), true, 3, false});
    cases.push_back({"replaced in place", abc(),
                     state_of({usual_file("a", 1), usual_file("b", 9), usual_file("c", 3)}), true,
                     1, false});
    // The entries are equal and only the place of the chunks differs. Comparing entries alone
    // would miss it, and a replay would keep pointing at the old frames.
    cases.push_back({"chunks moved, entry alike", abc(),
                     state_of({usual_file("a", 1), usual_file("b", 2, 20000), usual_file("c", 3)}),
                     true, 1, false});
    cases.push_back({"top changed only", abc(),
                     state_of({usual_file("a", 1), usual_file("b", 2), usual_file("c", 3)},
                              R"({"files":null,"v":2})"),
                     true, 0, true});
    // One op each for a removed, b replaced and d added; c is untouched and costs nothing. The
    // changed top is carried beside the ops and not counted among them.
    cases.push_back({"removed, replaced and added", abc(),
                     state_of({usual_file("b", 5), usual_file("c", 3), usual_file("d", 1, 30000)},
                              R"({"x":1})"),
                     true, 3, true});
    // Replaying a removal and a later put of the same key would append it and reach this order,
    // but the encoder does not write such a delta: keys found in both states must keep their
    // order.
    cases.push_back({"a key removed and put back at the end", abc(),
                     state_of({usual_file("b", 2), usual_file("c", 3), usual_file("a", 1)}), false,
                     0, false});
    cases.push_back({"kept keys swapped", abc(),
                     state_of({usual_file("a", 1), usual_file("c", 3), usual_file("b", 2)}), false,
                     0, false});
    // A put of a new key appends at the end, so there is no op that places "n" before a key that
    // stays. The encoder has to refuse, or the replay would end in another order.
    cases.push_back(
        {"new key before a kept one", abc(),
         state_of({usual_file("a", 1), usual_file("n", 1), usual_file("b", 2), usual_file("c", 3)}),
         false, 0, false});
    cases.push_back(
        {"new key first", abc(),
         state_of({usual_file("n", 1), usual_file("a", 1), usual_file("b", 2), usual_file("c", 3)}),
         false, 0, false});
    return cases;
}

TEST(IndexRecords, DeltaReachesTheStateAfterOrIsRefused) {
    for (const DeltaCase& c : delta_cases()) {
        SCOPED_TRACE(c.name);
        const auto text = encode_delta(5, 40000, 90, c.before, c.after);
        // An unexpected refusal or an unexpected delta ends the test here, since the checks after
        // it need the text.
        ASSERT_EQ(text.has_value(), c.expressible);
        if (!text) {
            continue;
        }
        const Record delta = decode_record(*text, kRecordAt);
        EXPECT_FALSE(delta.checkpoint);
        EXPECT_EQ(delta.seq, 5u);
        EXPECT_EQ(delta.prev, 40000u);
        EXPECT_EQ(delta.prev_length, 90u);
        EXPECT_EQ(delta.files.size(), c.ops);
        EXPECT_EQ(delta.top.has_value(), c.top);
        // Replays on a copy, as the case is const. Comparing with `c.after` is the real proof: the
        // count of ops alone would not show that they lead to the right state.
        IndexState state = c.before;
        apply_delta(state, delta);
        expect_same_state(state, c.after);
    }
}

TEST(IndexRecords, DeltaComparesPackedAndObjectEntriesByWhatTheyHold) {
    IndexState before = state_of({usual_file("a", 1), usual_file("b", 2)});
    // Copied before the packing below, so the same entry is packed on one side and an object on
    // the other. A comparison of the stored forms would see a change and write an op that replaces
    // it with itself.
    const IndexState after = before;
    codec::pack_entry(before.files[0].entry);
    ASSERT_TRUE(codec::is_packed_entry(before.files[0].entry));
    const auto delta = encode_delta(2, 40000, 90, before, after);
    ASSERT_TRUE(delta);
    EXPECT_TRUE(decode_record(*delta, kRecordAt).files.empty());
}

TEST(IndexRecords, ChainReplaysDeltasInOrder) {
    const IndexState first = state_of({usual_file("a", 1), usual_file("b", 2)});
    // "a" is gone here and comes back last in `third`. The second delta therefore puts a key that
    // the chain has held and removed, and it must be appended and not find its old place.
    const IndexState second = state_of({usual_file("b", 2), usual_file("c", 3)});
    const IndexState third = state_of({usual_file("b", 7), usual_file("c", 3), usual_file("a", 4)},
                                      R"({"files":null,"t":3})");
    // The chain starts from a checkpoint's state, takes the deltas from oldest to newest and hands
    // the result over with `take`. Each delta is written against the state before it, so applying
    // them in another order would not reach `third`.
    ChainState chain(read_checkpoint(encode_checkpoint(1, first)));
    chain.apply(decode_record(*encode_delta(2, 20000, 50, first, second), kRecordAt));
    chain.apply(decode_record(*encode_delta(3, 30000, 50, second, third), kRecordAt));
    expect_same_state(chain.take(), third);
}

TEST(IndexRecords, ChainKeepsFindingKeysThroughManyRemovesAndPuts) {
    // The chain's table starts small and fills with removed keys; every key must still be found.
    const auto keys = [](std::size_t from, std::size_t to, std::size_t step, std::uint64_t size) {
        // Gives the keys k`from`, k`from + step` and so on, stopping before `to`. The size serves
        // as a mark: another size for the same key makes a replacement.
        std::vector<FileRecord> files;
        for (std::size_t i = from; i < to; i += step) {
            files.push_back(usual_file(std::string("k").append(std::to_string(i)), size));
        }
        return files;
    };
    const auto join = [](std::vector<FileRecord> a, std::vector<FileRecord> b) {
        for (FileRecord& f : b) {
            a.push_back(std::move(f));
        }
        return a;
    };
    // Kept keys stay in order from one state to the next, so each step can be a delta. The steps
    // add 50 keys, remove 40, put those 40 back at the end, then keep 25 of 50. Next, 5 are
    // replaced and 300 added, and the last step removes 225 of 325, leaving 100.
    const std::vector<IndexState> states = {
        state_of({}),
        state_of(keys(0, 50, 1, 1)),
        state_of(keys(40, 50, 1, 1)),
        state_of(join(keys(40, 50, 1, 1), keys(0, 40, 1, 2))),
        state_of(join(keys(41, 50, 2, 1), keys(1, 40, 2, 2))),
        state_of(join(join(keys(41, 50, 2, 3), keys(1, 40, 2, 2)), keys(100, 400, 1, 4))),
        state_of(keys(100, 400, 3, 4)),
    };
    // Starting from no files makes the table grow from its smallest size, with removed and
    // returning keys among those it has to carry along.
    ChainState chain(states[0]);
    for (std::size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE("delta " + std::to_string(i));
        const auto delta = encode_delta(i, 20000, 50, states[i - 1], states[i]);
        ASSERT_TRUE(delta);
        chain.apply(decode_record(*delta, kRecordAt));
    }
    expect_same_state(chain.take(), states.back());
}

TEST(IndexRecords, DeltaRemovingAMissingKeyIsDamage) {
    const char* text = R"({"seq":2,"kind":"delta","prev":[12288,40],"ops":[["a"],["a"]]})";
    // Decoding is outside the `try` because the text is well formed; that a key is removed twice
    // shows only when it meets a state. The first op removes "a", so the second finds nothing, and
    // ops are counted from 1 in the message.
    const Record delta = decode_record(as_bytes(text), kRecordAt);
    IndexState state = state_of({usual_file("a", 1)});
    try {
        apply_delta(state, delta);
        FAIL() << "applied";
    } catch (const RecordError& e) {
        EXPECT_STREQ(e.what(), "op 2 removes a key that is not there");
    }
    // Removed and put back in one delta is fine: the put appends.
    const char* again =
        R"({"seq":2,"kind":"delta","prev":[12288,40],"ops":[["a"],["b",null,""],["a",7,""]]})";
    IndexState other = state_of({usual_file("a", 1), usual_file("c", 0)});
    // From a, c the removal leaves c; then b and a are appended, giving c, b, a. The entries null
    // and 7 are not objects and have no size, which is allowed as long as there are no chunks.
    apply_delta(other, decode_record(as_bytes(again), kRecordAt));
    expect_same_state(other, state_of({usual_file("c", 0), file("b", IndexJson(), {}),
                                       file("a", IndexJson(7), {})}));
}

TEST(IndexRecords, DamagedRecordsAreRefused) {
    // Around the one file of `files` in a checkpoint.
    const auto one = [](std::string item) {
        return R"({"seq":1,"kind":"checkpoint","top":{},"files":[)" + item + "]}";
    };
    // Reads as offset 0x3000, sealed in 5 bytes, 8 plain bytes. It fits `{"size":8}`, so a case
    // that uses it fails for its own fault and not for the chunk.
    const std::string ok_chunk = "00000000000030000000000500000008";
    const std::string usual = R"({"size":8})";
    struct Case {
        std::string text;
        const char* message;  // all or part of what is said
    };
    // Some numbers sit just past a limit. 0x3fffffe0 + 28 + 5 is 1073741825, one more than
    // `kRecordAt`. The offset of sixteen f's would wrap round in 64 bits if the frame size were
    // simply added. For "prev", 1073741800 + 10 still lies before the record, and only the frame
    // overhead carries it past. The length 4294967296 is 2^32, which 32 bits would cut to 0.
    const Case cases[] = {
        {"[1,2]", "not a JSON object"},
        {"{\"seq\":1", "Invalid vault metadata"},
        {"{\"seq\":1,\"kind\":\"checkpoint\",\"top\":{\"n\":\"\xc3\x28\"},\"files\":[]}",
         "Invalid UTF-8"},
        {R"({"kind":"checkpoint","seq":1,"top":{},"files":[]})", "member 1 is not \"seq\""},
        {R"({"seq":1,"kind":"checkpoint","files":[],"top":{}})", "member 3 is not \"top\""},
        {R"({"seq":1,"kind":"checkpoint","top":{},"files":[],"x":1})", "member 5 is not expected"},
        {R"({"seq":1,"kind":"checkpoint","top":{}})", "no member \"files\""},
        {R"({"seq":1,"seq":1,"kind":"checkpoint","top":{},"files":[]})", "a member is repeated"},
        {one(R"(["a",{"size":8,"size":8},")" + ok_chunk + "\"]"), "a member is repeated"},
        {R"({"seq":"1","kind":"checkpoint","top":{},"files":[]})", "\"seq\" is not an unsigned"},
        {R"({"seq":-1,"kind":"checkpoint","top":{},"files":[]})", "\"seq\" is not an unsigned"},
        {R"({"seq":1.0,"kind":"checkpoint","top":{},"files":[]})", "\"seq\" is not an unsigned"},
        {R"({"seq":1,"kind":"full","top":{},"files":[]})", "\"kind\" is neither"},
        {R"({"seq":1,"kind":2,"top":{},"files":[]})", "\"kind\" is neither"},
        {R"({"seq":1,"kind":"checkpoint","top":[],"files":[]})", "\"top\" is not an object"},
        {R"({"seq":1,"kind":"checkpoint","top":{"files":{}},"files":[]})", "\"top\" holds"},
        {R"({"seq":1,"kind":"checkpoint","top":{},"files":{}})", "\"files\" is not an array"},
        {one(R"(["a"])"), "file 1 is not [key, entry, chunks]"},
        {one(R"(["a",null,"",1])"), "file 1 is not [key, entry, chunks]"},
        {one(R"("a")"), "file 1 is not [key, entry, chunks]"},
        {one(R"([1,null,""])"), "file 1: its key is not a string"},
        {one(R"(["a",null,0])"), "file 1: chunks are not a string"},
        {one(R"(["a",)" + usual + R"(,"0000000000003000000000050000000)" + "\"]"),
         "file 1: chunks are not whole references"},
        {one(R"(["a",)" + usual + R"(,"00000000000030000000000500000008)" + "0\"]"),
         "file 1: chunks are not whole references"},
        {one(R"(["a",)" + usual + R"(,"000000000000300A0000000500000008"])"),
         "file 1: chunks are not lower-case hex"},
        {one(R"(["a",)" + usual + R"(,"0000000000003000000000050000000g"])"),
         "file 1: chunks are not lower-case hex"},
        {one(R"(["a",{"size":9},")" + ok_chunk + "\"]"),
         "file 1: chunks hold 8 bytes, its size is 9"},
        {one(R"(["a",{"size":0},")" + ok_chunk + "\"]"),
         "file 1: chunks hold 8 bytes, its size is 0"},
        {one(R"(["a",{"size":8},""])"), "file 1: chunks hold 0 bytes, its size is 8"},
        {one(R"(["a",{"size":-8},""])"), "file 1: size is negative"},
        {one(R"(["a",{"mime":"x"},")" + ok_chunk + "\"]"), "chunks without an integer size"},
        {one(R"(["a",{"size":"8"},")" + ok_chunk + "\"]"), "chunks without an integer size"},
        {one(R"(["a",{"size":8.0},")" + ok_chunk + "\"]"), "chunks without an integer size"},
        {one(R"(["a",8,")" + ok_chunk + "\"]"), "chunks without an integer size"},
        {one(R"(["a",{"size":8},"00000000000002ff0000000500000008"])"),
         "file 1: chunk 1 lies outside"},
        // Its frame (28 + 5 bytes) would end past the record.
        {one(R"(["a",{"size":8},"000000003fffffe00000000500000008"])"),
         "file 1: chunk 1 lies outside"},
        {one(R"(["a",{"size":8},"ffffffffffffffff0000000500000008"])"),
         "file 1: chunk 1 lies outside"},
        {one(R"(["a",{"size":0},"00000000000030000000000500000000"])"),
         "file 1: chunk 1 holds 0 bytes"},
        {one(R"(["a",{"size":1048577},"00000000000030000000000500100001"])"),
         "file 1: chunk 1 holds 1048577 bytes"},
        {one(R"(["a",{"size":8},"00000000000030000000000000000008"])"),
         "file 1: chunk 1 is sealed in 0 bytes"},
        {one(R"(["a",{"size":8},"00000000000030000010000200000008"])"),
         "file 1: chunk 1 is sealed in 1048578 bytes"},
        {one(R"(["a",{"size":16},")" + ok_chunk + "00000000000040000000000500000000\"]"),
         "file 1: chunk 2 holds 0 bytes"},
        {one(R"(["a",null,""],["b",null,""],["a",1,""])"), "file 3: its key is there before"},
        {R"({"seq":1,"kind":"delta","ops":[]})", "member 3 is not \"prev\""},
        {R"({"seq":1,"kind":"delta","prev":[12288],"ops":[]})", "\"prev\" is not [offset, length]"},
        {R"({"seq":1,"kind":"delta","prev":[12288,-1],"ops":[]})", "\"prev\" length is not"},
        {R"({"seq":1,"kind":"delta","prev":[100,10],"ops":[]})", "\"prev\" does not lie before"},
        {R"({"seq":1,"kind":"delta","prev":[1073741800,10],"ops":[]})",
         "\"prev\" does not lie before"},
        {R"({"seq":1,"kind":"delta","prev":[12288,0],"ops":[]})", "\"prev\" does not lie before"},
        {R"({"seq":1,"kind":"delta","prev":[12288,4294967296],"ops":[]})",
         "\"prev\" does not lie before"},
        {R"({"seq":1,"kind":"delta","prev":[12288,9],"ops":[],"top":{}})",
         "member 5 is not expected"},
        {R"({"seq":1,"kind":"delta","prev":[12288,9],"top":{"files":[]},"ops":[]})",
         "\"top\" holds"},
        {R"({"seq":1,"kind":"delta","prev":[12288,9],"ops":{}})", "\"ops\" is not an array"},
        {R"({"seq":1,"kind":"delta","prev":[12288,9],"ops":[["a",null]]})",
         "op 1 is not [key, entry, chunks] or [key]"},
        {R"({"seq":1,"kind":"delta","prev":[12288,9],"ops":[[]]})",
         "op 1 is not [key, entry, chunks] or [key]"},
        {R"({"seq":1,"kind":"delta","prev":[12288,9],"ops":[[null]]})",
         "op 1: its key is not a string"},
        {R"({"seq":1,"kind":"delta","prev":[12288,9],"ops":[["a",{"size":1},""]]})",
         "op 1: chunks hold 0 bytes, its size is 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // Only `RecordError` is caught, so errors from the JSON parser, such as broken text or
            // bad UTF-8, must arrive as that type too. Another type would end the whole test.
            decode_record(as_bytes(c.text), kRecordAt);
            // Reports the case and goes on to the next, where FAIL would return and hide the
            // remaining ones.
            ADD_FAILURE() << "accepted";
        } catch (const RecordError& e) {
            // Searches for a part of the text, so a case may name just the words that tell its
            // check apart from the others.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(IndexRecords, RecordsAtTheEdgesOfTheirBoundsAreRead) {
    // A chunk frame ending exactly at the record, a stored MiB, a record right after the header.
    const std::uint64_t at = kRecordAt - DATA_FRAME_OVERHEAD - CHUNK_SEALED_MAX;
    IndexState state = state_of({file("a", usual_entry(CHUNK_PLAIN_MAX),
                                      {{at, static_cast<std::uint32_t>(CHUNK_SEALED_MAX),
                                        static_cast<std::uint32_t>(CHUNK_PLAIN_MAX)}})});
    expect_same_state(read_checkpoint(encode_checkpoint(1, state)), state);
    // The same edge for "prev": `HEADER_SIZE` plus overhead plus this length is `kRecordAt`. The
    // earliest allowed start and the latest allowed end are thus tried at once. The state is
    // compared with itself, so the delta has no ops.
    const auto delta =
        encode_delta(2, HEADER_SIZE, kRecordAt - HEADER_SIZE - DATA_FRAME_OVERHEAD, state, state);
    ASSERT_TRUE(delta);
    EXPECT_EQ(decode_record(*delta, kRecordAt).prev, HEADER_SIZE);
}

TEST(IndexRecords, LargeStateRoundTripsAndDiffs) {
    constexpr std::size_t kFiles = 100000;
    IndexState before;
    before.top = json(R"({"files":null})");
    before.files.reserve(kFiles);
    std::uint64_t at = HEADER_SIZE;
    for (std::size_t i = 0; i < kFiles; ++i) {
        FileRecord f = usual_file("mapp/" + std::to_string(i) + ".txt", i % 3000, at);
        // 4096 apart is enough room: the largest file, 2999 bytes, is sealed in 1500 and takes
        // 1528 with its overhead. After 100000 files `at` is about 410 million, still well before
        // `kRecordAt`, so later chunks and "prev" placed there are accepted.
        at += 4096;
        codec::pack_entry(f.entry);
        before.files.push_back(std::move(f));
    }
    const IndexState read = read_checkpoint(encode_checkpoint(1, before));
    expect_same_state(read, before);

    // Every 1000th changed, every 997th removed, a hundred added.
    IndexState after;
    after.top = read.top;
    for (std::size_t i = 0; i < kFiles; ++i) {
        // Skipping comes first, so file 0, a multiple of both 997 and 1000, counts as removed and
        // not as changed.
        if (i % 997 == 0) {
            continue;
        }
        after.files.push_back(read.files[i]);
        if (i % 1000 == 0) {
            // Chunks and entry are replaced together; a record whose chunk total differs from the
            // size would be refused when the delta is decoded.
            after.files.back().chunks = chunks_of(5, at);
            after.files.back().entry = usual_entry(5);
        }
    }
    for (std::size_t i = 0; i < 100; ++i) {
        after.files.push_back(usual_file("ny/" + std::to_string(i), 7, at));
    }
    const auto delta = encode_delta(2, at, 100, read, after);
    ASSERT_TRUE(delta);
    const Record record = decode_record(*delta, kRecordAt);
    // Removed are 0, 997 up to 99700, which is 100 + 1 = 101. Changed are the 100 multiples of
    // 1000 less file 0, which is 99. With the 100 added that makes 300 ops, so the other files
    // cost nothing although they come from a decoded record.
    EXPECT_EQ(record.files.size(), (kFiles / 997 + 1) + (kFiles / 1000 - 1) + 100);
    // `read` stays as it is, and the delta is applied to a copy.
    IndexState replayed = read;
    apply_delta(replayed, record);
    expect_same_state(replayed, after);
    // Nothing changed against itself.
    const auto none = encode_delta(3, at, 100, after, replayed);
    ASSERT_TRUE(none);
    EXPECT_TRUE(decode_record(*none, kRecordAt).files.empty());
}

}  // namespace
}  // namespace dolbrix::v2
