// The frames of a format-2 vault: the keys they are sealed under, what binds each frame to its
// place and vault, the commit body, and finding the latest commit behind a torn tail.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "core/format/v2/frame.h"
#include "support/test_text.h"

namespace dolbrix::v2 {
namespace {

using dolbrix::testing::hex;
using dolbrix::testing::to_hex;

// Counts up from `first` and wraps after 255: filled(300, 3) starts 3, 4, 5 and is back at 0 at
// index 253. filled(32, 0), the master key of the known answers, is 00 to 1f.
Bytes filled(std::size_t size, std::uint8_t first) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

Bytes text(std::string_view s) {
    return {s.begin(), s.end()};
}

// Page 0 with the vault id a0..af, as the known answers below were computed with.
FixedHeader known_header() {
    // The zeros behind the 32 bytes copied in below matter too: a commit is bound to every byte of
    // page 0, so any other filler would break the known commit frame.
    Bytes start(HEADER_SIZE, 0);
    const Bytes head = hex("5a515641554c5432 0002 0000 00003000 a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    std::copy(head.begin(), head.end(), start.begin());
    return FixedHeader::parse(start);
}

const Keys& known_keys() {
    static const Keys keys = Keys::from_master(filled(32, 0));
    return keys;
}

// Both keys come from one 32-byte master and must keep these exact values: frames sealed under
// them open under no others, so a changed label would lock every existing vault.
TEST(V2Keys, DerivedByHmacOfTheirLabels) {
    EXPECT_EQ(to_hex(known_keys().data),
              "f83c84cc76d4a2512350502be4edc0305330f9152b5c41e3a832ade3f93029bf");
    EXPECT_EQ(to_hex(known_keys().commit),
              "bc184a0f13a22f8c5b498cdcbd01bece9af992049ea82032059164cf5a924196");
}

// Frames sealed elsewhere under nonce 10..1b: they pin the nonce's place and every byte of the
// additional data a frame is opened with.
TEST(V2Frame, KnownAnswerFramesOpen) {
    const FixedHeader header = known_header();
    // 34 bytes: a 12-byte nonce, six sealed bytes (the encoding byte and the five of "hello") and
    // a 16-byte tag. A record or chunk frame is thus 28 bytes longer than what it seals.
    const Bytes record =
        hex("101112131415161718191a1bdb9a35ca4a863e70dc05761bb80b1e60dc3ff1ba6c52");
    // The offset needs more than 32 bits, so a build that cut it short in the additional data
    // would fail to open this frame.
    const auto opened =
        open_frame(record, 0x123456789a, FrameKind::record, known_keys().data, header);
    ASSERT_TRUE(opened.has_value());
    // The body comes back as it was sealed, although its encoding says deflated: open_frame checks
    // the frame and splits off the encoding byte, and inflating is left to the caller.
    EXPECT_EQ(opened->encoding, Encoding::deflated);
    EXPECT_EQ(Bytes(opened->body.begin(), opened->body.end()), text("hello"));

    // 84 bytes: the 8-byte mark in clear, the nonce, 48 bytes of sealed body and the tag. There is
    // no encoding byte.
    const Bytes commit = hex(
        "5a51434f4d4d4954101112131415161718191a1b90cfc7aa30a766f88ad0750a05a5572c3766a90461a66cda"
        "98a68250d2aff9e119493889635c40d59c724409a9a59c58f8a25d7b253cd452fd08896eaed53dbe");
    const auto sealed = open_frame(commit, 12356, FrameKind::commit, known_keys().commit, header);
    ASSERT_TRUE(sealed.has_value());
    const auto body = CommitBody::decode(sealed->body);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->seq, 3U);
    // The record ends exactly where this commit was sealed: 12288 + 40 + 28 bytes of nonce and tag
    // = 12356.
    EXPECT_EQ(body->record_at, 12288U);
    EXPECT_EQ(body->record_length, 40U);
    EXPECT_EQ(body->prev_commit_at, 0U);
    EXPECT_EQ(body->live_bytes, 20000U);
    EXPECT_EQ(body->seals, 9U);
}

TEST(V2Frame, RoundTripOfEachKindAndEncoding) {
    const FixedHeader header = FixedHeader::make_new();
    const Keys keys = Keys::from_master(filled(32, 7));
    struct Case {
        FrameKind kind;
        Encoding encoding;
        std::size_t size;
    };
    const Case cases[] = {
        {FrameKind::chunk, Encoding::stored, CHUNK_PLAIN_MAX},
        {FrameKind::chunk, Encoding::deflated, 1},
        {FrameKind::record, Encoding::stored, 0},
        {FrameKind::record, Encoding::deflated, 3000},
        {FrameKind::commit, Encoding::stored, COMMIT_BODY},
    };
    // One buffer serves all the cases: seal_frame replaces what it holds, as the size check in
    // each round shows, and does not append to it.
    Bytes frame;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const ByteView key = c.kind == FrameKind::commit ? keys.commit : keys.data;
        const Bytes body = filled(c.size, 3);
        const std::uint64_t at = 0x0102030405060708ULL;
        seal_frame(c.kind, c.encoding, at, body, key, header, frame);
        // The length that frame_size takes counts the encoding byte of a chunk or record, so an
        // empty record has length 1. A commit has no such byte and its length is that of its body.
        const std::uint64_t length = c.size + (c.kind == FrameKind::commit ? 0 : 1);
        ASSERT_EQ(frame.size(), frame_size(c.kind, length));
        const auto opened = open_frame(frame, at, c.kind, key, header);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(Bytes(opened->body.begin(), opened->body.end()), body);
        if (c.kind != FrameKind::commit) {
            EXPECT_EQ(opened->encoding, c.encoding);
        } else {
            EXPECT_EQ(text(std::string_view("ZQCOMMIT")), Bytes(frame.begin(), frame.begin() + 8));
        }
        Bytes again;
        seal_frame(c.kind, c.encoding, at, body, key, header, again);
        // Twenty bytes cover the nonce in either layout: a commit has it behind the 8-byte mark,
        // the other kinds at the very front. A commit's first 8 bytes are equal in both seals, so
        // the nonce has to make the difference.
        EXPECT_NE(Bytes(again.begin(), again.begin() + 20),
                  Bytes(frame.begin(), frame.begin() + 20))
            << "a fresh nonce each seal";
    }
}

TEST(V2Frame, AFrameOpensOnlyWhereAndAsItWasSealed) {
    const FixedHeader header = FixedHeader::make_new();
    const Keys keys = Keys::from_master(filled(32, 9));
    const std::uint64_t at = 20000;
    for (const FrameKind kind : {FrameKind::record, FrameKind::commit}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const bool commit = kind == FrameKind::commit;
        const ByteView key = commit ? keys.commit : keys.data;
        const ByteView other_key = commit ? keys.data : keys.commit;
        Bytes frame;
        // The body is no deflate stream and need not be, since nothing here inflates it. The 48
        // bytes suit both kinds, as a commit's body has a fixed size.
        seal_frame(kind, Encoding::deflated, at, filled(COMMIT_BODY, 1), key, header, frame);
        ASSERT_TRUE(open_frame(frame, at, kind, key, header).has_value());

        EXPECT_FALSE(open_frame(frame, at + 1, kind, key, header));
        EXPECT_FALSE(open_frame(frame, at - 1, kind, key, header));
        EXPECT_FALSE(open_frame(frame, at, kind, other_key, header));
        FixedHeader other = FixedHeader::make_new();
        EXPECT_FALSE(open_frame(frame, at, kind, key, other));
        if (kind != FrameKind::commit) {
            // Chunks and records share the data key, so the kind bound into the frame is all that
            // keeps a record from being taken for a chunk.
            EXPECT_FALSE(open_frame(frame, at, FrameKind::chunk, key, header));
            // Only the id of page 0 binds a chunk or record: the page's other bytes do not.
            other.page = header.page;
            // With the raw page now equal, the vault id that the header holds beside it is what
            // still differs, and that has to be enough for a refusal.
            EXPECT_FALSE(open_frame(frame, at, kind, key, other));
        } else {
            // Every byte of page 0 binds a commit.
            for (std::size_t i = 0; i < PAGE; ++i) {
                FixedHeader changed = header;
                changed.page[i] ^= 0x20;
                ASSERT_FALSE(open_frame(frame, at, kind, key, changed)) << "page " << i;
            }
        }
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // The lowest and the highest bit of each byte, through mark, nonce, sealed bytes and
            // tag: no part of a frame may change unnoticed, the clear mark included.
            for (const std::uint8_t bit : {0x01, 0x80}) {
                Bytes changed = frame;
                changed[i] ^= bit;
                ASSERT_FALSE(open_frame(changed, at, kind, key, header)) << "byte " << i;
            }
        }
        // Starts at the empty view, so sizes too short for even a nonce and a tag must be refused
        // as well, without reading past the view.
        for (std::size_t size = 0; size < frame.size(); ++size) {
            ASSERT_FALSE(open_frame(ByteView(frame).first(size), at, kind, key, header))
                << "cut to " << size;
        }
        // Trailing bytes are not ignored: a caller has to pass a view of exactly the frame's
        // length.
        Bytes longer = frame;
        longer.push_back(0);
        EXPECT_FALSE(open_frame(longer, at, kind, key, header));
    }
}

TEST(V2Frame, UnknownEncodingAndOversizedChunkRefused) {
    const FixedHeader header = FixedHeader::make_new();
    const Keys keys = Keys::from_master(filled(32, 2));
    Bytes frame;
    // seal_frame takes the unknown encoding and, below, the oversized chunk without complaint.
    // Both frames authenticate, so the refusal comes from the checks open_frame makes afterwards.
    seal_frame(FrameKind::record, static_cast<Encoding>(2), 12288, text("x"), keys.data, header,
               frame);
    EXPECT_FALSE(open_frame(frame, 12288, FrameKind::record, keys.data, header));

    const Bytes big(CHUNK_PLAIN_MAX + 1, 0x33);
    seal_frame(FrameKind::chunk, Encoding::stored, 12288, big, keys.data, header, frame);
    EXPECT_FALSE(open_frame(frame, 12288, FrameKind::chunk, keys.data, header));
    // The same bytes pass as a record: the plain size limit belongs to chunks alone.
    seal_frame(FrameKind::record, Encoding::stored, 12288, big, keys.data, header, frame);
    EXPECT_TRUE(open_frame(frame, 12288, FrameKind::record, keys.data, header));
}

TEST(V2Commit, BodyBytes) {
    // Six 64-bit fields, most significant byte first, in the order of the struct. The differing
    // values show up a swapped pair, and the all-ones one a field cut short.
    const CommitBody body{
        0x0101010101010101ULL, 0x0202, 0x03, 0x04, 0x05, std::numeric_limits<std::uint64_t>::max()};
    const Bytes bytes = body.encode();
    EXPECT_EQ(to_hex(bytes),
              "0101010101010101"
              "0000000000000202"
              "0000000000000003"
              "0000000000000004"
              "0000000000000005"
              "ffffffffffffffff");
    // Decoding looks at the length alone, exactly 48 bytes: this body's pointers make no sense as
    // places in a vault and are still accepted. commit_at is what holds them to their rules.
    const auto back = CommitBody::decode(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->encode(), bytes);
    EXPECT_FALSE(CommitBody::decode(ByteView(bytes).first(47)));
    Bytes longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(CommitBody::decode(longer));
}

// A vault file in memory: page 0, empty slot pages, then frames appended.
class VaultBytes : public ::testing::Test {
  protected:
    FixedHeader header = FixedHeader::make_new();
    Keys keys = Keys::from_master(filled(32, 5));
    Bytes file;

    void SetUp() override {
        file = header.page;
        file.resize(HEADER_SIZE, 0);
    }
    // Reads from `file` as it is at the time of the call, so a test may change it between reads.
    // At the end it gives what is left, 10 bytes for a read of 30 at offset 90 of 100, and past
    // the end 0.
    ReadAt reader() const {
        return [this](std::uint64_t at, std::size_t size, std::uint8_t* out) -> std::size_t {
            if (at >= file.size()) {
                return 0;
            }
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, file.size() - at));
            std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, out);
            return n;
        };
    }
    void append(ByteView bytes) { file.insert(file.end(), bytes.begin(), bytes.end()); }
    // A record frame; returns its offset and L.
    std::pair<std::uint64_t, std::uint64_t> add_record(std::size_t size) {
        // The offset has to be taken before the append, because the frame is sealed for the place
        // where it will lie.
        const std::uint64_t at = file.size();
        Bytes frame;
        seal_frame(FrameKind::record, Encoding::stored, at, filled(size, 1), keys.data, header,
                   frame);
        append(frame);
        return {at, size + 1};
    }
    // Seals without appending, so that a test can cut the frame or put it somewhere other than the
    // offset it was sealed for.
    Bytes commit_frame(const CommitBody& body, std::uint64_t at) const {
        Bytes frame;
        seal_frame(FrameKind::commit, Encoding::stored, at, body.encode(), keys.commit, header,
                   frame);
        return frame;
    }
    std::uint64_t add_commit(const CommitBody& body) {
        const std::uint64_t at = file.size();
        append(commit_frame(body, at));
        return at;
    }
    // A record and a commit installing it after the commit at `prev` (0: none).
    std::uint64_t add_change(std::uint64_t seq, std::uint64_t prev) {
        const auto [record_at, length] = add_record(100 + seq);
        // Two seals are counted for each change, its record and its commit, so the total after
        // change `seq` is seq * 2.
        return add_commit({seq, record_at, length, prev, 0, seq * 2});
    }
    std::optional<std::uint64_t> latest() const {
        const auto found = find_latest_commit(reader(), file.size(), keys, header);
        return found ? std::optional<std::uint64_t>(found->at) : std::nullopt;
    }
};

TEST_F(VaultBytes, LatestCommitAtTheEnd) {
    const std::uint64_t first = add_change(1, 0);
    EXPECT_EQ(latest(), first);
    const std::uint64_t second = add_change(2, first);
    const auto found = find_latest_commit(reader(), file.size(), keys, header);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->at, second);
    EXPECT_EQ(found->body.seq, 2U);
    EXPECT_EQ(found->body.prev_commit_at, first);
    // A bound before the end of the second commit leaves only the first.
    const auto earlier = find_latest_commit(reader(), second + COMMIT_FRAME - 1, keys, header);
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(earlier->at, first);
    EXPECT_TRUE(commit_at(reader(), first, keys, header).has_value());
    // commit_at tries the one offset it is given and does not search around it.
    EXPECT_FALSE(commit_at(reader(), first + 1, keys, header).has_value());
}

TEST_F(VaultBytes, LatestCommitFoundBehindATornTail) {
    const std::uint64_t first = add_change(1, 0);
    const std::uint64_t second = add_change(2, first);
    const Bytes committed = file;
    // The fixed seed makes the junk the same on every run, so a failure can be repeated.
    std::mt19937 random(42);
    const auto junk = [&random](std::size_t size) {
        Bytes out(size);
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(random());
        }
        return out;
    };
    Bytes marks;  // the mark again and again, each time at another alignment
    for (std::size_t i = 0; i < 300; ++i) {
        marks.insert(marks.end(), COMMIT_MARK, COMMIT_MARK + COMMIT_MARK_SIZE);
        // The gaps run from 0 to 4 bytes, putting the marks at 0, 8, 17, 27, 38, 50 and so on. The
        // filler is the mark's own first letter, so a search that has matched a Z must be able to
        // start over at the next one.
        marks.resize(marks.size() + i % 5, 'Z');
    }
    const Bytes partial = commit_frame({3, 12288, 101, second, 0, 6}, committed.size());
    const Bytes moved = commit_frame({2, 12288, 101, first, 0, 4}, second);  // sealed for `second`
    const struct {
        const char* name;
        Bytes tail;
    } cases[] = {
        {"part of a commit", Bytes(partial.begin(), partial.begin() + 50)},
        {"all of a commit but its last byte", Bytes(partial.begin(), partial.end() - 1)},
        {"a record but no commit",
         [&] {
             // Sealed properly for the place it will take, as when a save stops between its record
             // and its commit. No commit names it, so it must not count.
             Bytes frame;
             seal_frame(FrameKind::record, Encoding::stored, committed.size(), junk(500), keys.data,
                        header, frame);
             return frame;
         }()},
        {"random bytes across several blocks", junk(3 * CHUNK_PLAIN_MAX + 17)},
        {"marks that open nothing", marks},
        {"a commit sealed for another offset", moved},
        {"a commit sealed for another offset, then junk",
         [&] {
             Bytes tail = moved;
             const Bytes more = junk(1000);
             tail.insert(tail.end(), more.begin(), more.end());
             return tail;
         }()},
        {"a lone mark at the very end", text("ZQCOMMIT")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file = committed;
        append(c.tail);
        EXPECT_EQ(latest(), second);
    }
}

// The scan reads blocks of at most 1 MiB from the end; a commit must be found wherever the border
// of two blocks falls: after it, across its frame, across its mark.
TEST_F(VaultBytes, CommitAcrossABlockBorderIsFound) {
    const std::uint64_t first = add_change(1, 0);
    const std::uint64_t second = add_change(2, first);
    const Bytes committed = file;
    // One byte at a time, from 16 short of a block to 168 over it (two commit frames of 84), which
    // makes 185 tails. The filler Q occurs in the mark but cannot form one alone.
    for (std::size_t tail = CHUNK_PLAIN_MAX - 16; tail <= CHUNK_PLAIN_MAX + 2 * COMMIT_FRAME;
         ++tail) {
        SCOPED_TRACE(tail);
        file = committed;
        file.resize(file.size() + tail, 'Q');
        ASSERT_EQ(latest(), second);
    }
}

TEST_F(VaultBytes, NoCommitAtAll) {
    EXPECT_EQ(latest(), std::nullopt);
    add_record(1000);
    add_record(20);
    EXPECT_EQ(latest(), std::nullopt);
    // Over two blocks of the mark's first letter: each byte could begin a mark, and the search
    // still has to come to an end with nothing found.
    file.resize(file.size() + 2 * CHUNK_PLAIN_MAX, 'Z');
    EXPECT_EQ(latest(), std::nullopt);
    // Commits sealed under another key (here the data key) are not commits.
    const auto [record_at, length] = add_record(10);
    Bytes frame;
    // Mark, place and pointers are all in order here, so the key alone decides.
    seal_frame(FrameKind::commit, Encoding::stored, file.size(),
               CommitBody{1, record_at, length, 0, 0, 1}.encode(), keys.data, header, frame);
    append(frame);
    EXPECT_EQ(latest(), std::nullopt);
    // Fewer bytes than a header and a commit.
    file.resize(HEADER_SIZE + COMMIT_FRAME - 1);
    EXPECT_EQ(latest(), std::nullopt);
}

// A commit that authenticates but names a record or a previous commit not before it is not a
// commit: the one before it stays the latest.
TEST_F(VaultBytes, CommitWhosePointersDoNotLieBeforeItIsRefused) {
    const std::uint64_t first = add_change(1, 0);
    const auto [record_at, length] = add_record(200);
    const std::uint64_t record_end = record_at + frame_size(FrameKind::record, length);
    const std::uint64_t at = file.size();
    ASSERT_EQ(at, record_end);
    // Used to make sums overflow. A length of max - 20 plus 28 wraps to 7, so the record would
    // seem to end 7 bytes after its start, well before the commit. The check must refuse this and
    // not trust the wrapped sum.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* name;
        // Each refused body breaks one rule. The record in the header therefore has 0, no previous
        // commit, since `first` would not lie before it. A length of 0 is impossible because the
        // encoding byte counts. The previous commit is checked for its range only: record_at - 1
        // is the last byte of the first commit's frame, not its start, and still passes.
        CommitBody body;
        bool valid;
    } cases[] = {
        {"record ends just at the commit", {2, record_at, length, first, 0, 3}, true},
        {"previous commit just before the record",
         {2, record_at, length, record_at - 1, 0, 3},
         true},
        {"record after the commit", {2, at + COMMIT_FRAME, length, first, 0, 3}, false},
        {"record at the commit", {2, at, length, first, 0, 3}, false},
        {"record runs into the commit", {2, record_at, length + 1, first, 0, 3}, false},
        {"record in the header", {2, HEADER_SIZE - 1, 1, 0, 0, 3}, false},
        {"record of no length", {2, record_at, 0, first, 0, 3}, false},
        {"record length wraps", {2, record_at, max - 20, first, 0, 3}, false},
        {"record offset wraps", {2, max - 10, length, first, 0, 3}, false},
        {"previous commit at the record", {2, record_at, length, record_at, 0, 3}, false},
        {"previous commit after the commit", {2, record_at, length, at + 100, 0, 3}, false},
        {"previous commit in the header", {2, record_at, length, 100, 0, 3}, false},
        {"previous commit at the end of all", {2, record_at, length, max, 0, 3}, false},
    };
    const Bytes before = file;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file = before;
        // Sealed under the commit key for the place it takes, so it authenticates in every case
        // and only its pointers can get it refused.
        add_commit(c.body);
        EXPECT_EQ(commit_at(reader(), at, keys, header).has_value(), c.valid);
        // A refused commit must not end the search, which has to go on back to `first`.
        EXPECT_EQ(latest(), c.valid ? at : first);
        // Behind a torn tail the scan holds it to the same rule.
        file.resize(file.size() + 300, 'Z');
        EXPECT_EQ(latest(), c.valid ? at : first);
    }
}

}  // namespace
}  // namespace dolbrix::v2
