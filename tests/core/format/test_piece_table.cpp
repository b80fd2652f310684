// The piece table: its text, the writer that makes it true, and the reader that never trusts
// one that is not.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "core/format/piece_table.h"
#include "core/format/stream_reader.h"
#include "core/format/stream_writer.h"
#include "core/format/vault_header.h"
#include "core/memory/task_pool.h"
#include "support/container_access.h"
#include "support/piece_content.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

using Access = VaultContainerTestAccess;
using testing::Content;

// Follows the table of piece lengths that a save puts into the index, from its text to its use.
// The text tests add a table to a serialized head and take it out again, checking the state
// reported. The reader tests build real streams whose table is either true or altered, and read
// them directly or through a container. The writer tests compare a StreamWriter that keeps its
// deflated pieces with one that must make them again. A table counts only for the nonce it names,
// so this one nonce ties the written tables to the reads that should follow them.
const Bytes kNonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Content sample() {
    return testing::content_of({testing::text_bytes(pieces::PIECE_SIZE + 4000, 1),
                                testing::random_bytes(70000, 2), SecureBytes{},
                                testing::text_bytes(300, 3)});
}

IndexJson parsed(const SecureBytes& head) {
    // The head opens with a four-byte length, so the JSON starts after it.
    return codec::parse_json(ByteView(head).subspan(4));
}

TEST(PieceTableText, NamesItsWriteAndIsTakenOutOfTheIndexWhateverItsState) {
    SecureBytes head = Access::serialize_head(sample().metadata);
    pieces::add_table(head, kNonce, 1234, {8, 300, 1048661, 70});
    // add_table has to update the length prefix as well as the JSON. The prefix counts only the
    // bytes after itself, hence the 4 taken off.
    EXPECT_EQ(unpack_uint32(ByteView(head).first(4)), head.size() - 4);

    IndexJson same = parsed(head);
    // take_table also removes the member from the index it is given, which is why the index can
    // equal the original metadata afterwards.
    const pieces::Table mine = pieces::take_table(same, kNonce);
    EXPECT_EQ(mine.state, pieces::TableState::valid);
    EXPECT_EQ(mine.blob_size, 1234u);
    EXPECT_EQ(mine.deflated, (std::vector<std::uint64_t>{8, 300, 1048661, 70}));
    EXPECT_FALSE(same.contains(pieces::TABLE_MEMBER));
    EXPECT_EQ(same, sample().metadata);

    IndexJson other = parsed(head);
    // The table's text is intact here; only the nonce differs, and that alone makes it stale. It
    // is still removed, so it can't leak into the metadata.
    const pieces::Table stale = pieces::take_table(other, Bytes(12, 0));
    EXPECT_EQ(stale.state, pieces::TableState::stale);
    EXPECT_FALSE(other.contains(pieces::TABLE_MEMBER));

    IndexJson none = sample().metadata;
    EXPECT_EQ(pieces::take_table(none, kNonce).state, pieces::TableState::absent);
}

TEST(PieceTableText, ABodyThatDoesNotDecodeStrictlyIsMalformed) {
    // These are the bytes of kNonce in hex, so each case names the right write and only the rest
    // of the table can make it malformed.
    const std::string nonce = R"("nonce":"0102030405060708090a0b0c")";
    struct Case {
        const char* name;
        std::string member;
    };
    // In a varint the top bit of a byte says that another follows. So 80 alone ends too early, and
    // 8000 spells zero in two bytes where 00 would do; strict decoding leaves one spelling for
    // each number.
    const std::vector<Case> cases = {
        {"not hex", "{" + nonce + R"(,"size":1,"deflated":"0g")" + "}"},
        {"upper case", "{" + nonce + R"(,"size":1,"deflated":"0A")" + "}"},
        {"half a byte", "{" + nonce + R"(,"size":1,"deflated":"080")" + "}"},
        {"varint not shortest", "{" + nonce + R"(,"size":1,"deflated":"8000")" + "}"},
        {"varint cut short", "{" + nonce + R"(,"size":1,"deflated":"80")" + "}"},
        {"size not a count", "{" + nonce + R"(,"size":-1,"deflated":"08")" + "}"},
        {"no size", "{" + nonce + R"(,"deflated":"08")" + "}"},
        {"another member", "{" + nonce + R"(,"size":1,"deflated":"08","x":1)" + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexJson index =
            codec::parse_json(as_bytes(R"({"files":{},"piece_table":)" + c.member + "}"));
        EXPECT_EQ(pieces::take_table(index, kNonce).state, pieces::TableState::malformed);
        EXPECT_FALSE(index.contains(pieces::TABLE_MEMBER));
    }
}

// The stream of `c` as the writer lays it out, with a table that says `sizes` and `blob_size`.
SecureBytes stream_with_table(const Content& c, std::uint64_t blob_size,
                              const std::vector<std::uint64_t>& sizes) {
    const StoredBlob blob(SecureBytes(c.blob.begin(), c.blob.end()));
    TaskPool pool(1);
    // The pieces are cut and deflated from the real content. The sizes passed in reach only the
    // table in the head, so a caller can make the table lie about an otherwise good stream.
    pieces::StreamWriter writer(
        blob, pieces::blob_cuts(index_schema::entry_ranges(c.metadata), c.blob.size()), pool);
    SecureBytes head = Access::serialize_head(c.metadata);
    pieces::add_table(head, kNonce, blob_size, sizes);
    SecureBytes stream;
    (void)writer.write(
        head, [&](ByteView part) { stream.insert(stream.end(), part.begin(), part.end()); });
    return stream;
}

// The lengths are known once the writer is built, before anything is written. Using the same blob
// and cuts as stream_with_table makes them the lengths of the pieces that stream will hold.
std::vector<std::uint64_t> true_sizes(const Content& c) {
    const StoredBlob blob(SecureBytes(c.blob.begin(), c.blob.end()));
    TaskPool pool(1);
    return pieces::StreamWriter(
               blob, pieces::blob_cuts(index_schema::entry_ranges(c.metadata), c.blob.size()), pool)
        .deflated_sizes();
}

TEST(PieceTableReader, FollowsATrueTableAndRefusesEveryLie) {
    const Content c = sample();
    const std::vector<std::uint64_t> truth = true_sizes(c);
    // The altered tables below change the first two entries, so those must exist. The first text
    // is longer than PIECE_SIZE and can't fit in one piece.
    ASSERT_GE(truth.size(), 4u);
    const auto read =
        testing::read_payload_stream(stream_with_table(c, c.blob.size(), truth), kNonce);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->from_table);
    EXPECT_EQ(read->locations.size(), truth.size());

    struct Lie {
        const char* name;
        std::uint64_t blob_size;
        std::vector<std::uint64_t> sizes;
        bool trailing = false;
    };
    auto fewer = truth;
    fewer.pop_back();
    auto more = truth;
    more.push_back(10);
    auto swapped = truth;
    // A swap leaves the sum of the lengths unchanged, so adding them up would not reveal it.
    std::swap(swapped[0], swapped[1]);
    auto shifted = truth;
    // One byte moves from the second piece to the first. The total and every later position stay
    // right, and only the cut between these two is wrong.
    shifted[0] += 1;
    shifted[1] -= 1;
    auto zero = truth;
    zero.back() = 0;
    auto grown = truth;
    // One byte more than a full piece takes when it is stored without compression, so no piece can
    // honestly have this length.
    grown[0] = pieces::stored_size(pieces::PIECE_SIZE) + 1;
    const std::vector<Lie> lies = {
        {"one piece fewer", c.blob.size(), fewer},
        {"one piece more", c.blob.size(), more},
        {"two lengths swapped", c.blob.size(), swapped},
        {"a cut a byte late", c.blob.size(), shifted},
        {"a piece of no bytes", c.blob.size(), zero},
        {"longer than stored", c.blob.size(), grown},
        {"another blob length", c.blob.size() - 1, truth},
        {"far more blob than pieces", std::uint64_t{1} << 50, truth},
        {"data after the trailer", c.blob.size(), truth, true},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        SecureBytes stream = stream_with_table(c, lie.blob_size, lie.sizes);
        if (lie.trailing) {
            // The table is true in this case; the extra byte comes after a complete stream and
            // must still be refused.
            stream.push_back(0);
        }
        // A table that names this nonce but does not fit is an error; the reader must not quietly
        // fall back to reading without it.
        EXPECT_THROW((void)testing::read_payload_stream(stream, kNonce), pieces::TableMismatch);
        // The same stream under another nonce is not this table's write: read the other way.
        if (!lie.trailing) {
            const auto other = testing::read_payload_stream(stream, Bytes(12, 7));
            ASSERT_TRUE(other.has_value());
            EXPECT_FALSE(other->from_table);
        }
    }
}

TEST(PieceTableReader, AVaultWhoseTableLiesIsRefusedAsDamaged) {
    testing::TempDir dir;
    const auto path = dir / "forged.vault";
    const testing::ImageSealer sealer("pw-forged");
    const Content c = sample();
    auto sizes = true_sizes(c);
    // The sum stays the same, so only the boundary between the first two pieces is false. Sealing
    // under kNonce below makes the table name its own write; otherwise it would be ignored as
    // stale and never checked.
    sizes[0] += 1;
    sizes[1] -= 1;
    testing::write_bytes(path, sealer.seal_with_nonce(stream_with_table(c, c.blob.size(), sizes),
                                                      sealer.header(true), kNonce));
    VaultContainer container(path);
    OpenContainer open(container);
    try {
        (void)container.load("pw-forged");
        ADD_FAILURE() << "a forged table was followed";
    } catch (const ContainerError& e) {
        // The low-level mismatch has to reach the caller as a ContainerError that carries the
        // reason, so both the text and the reason are checked.
        EXPECT_STREQ(e.what(), pieces::TABLE_MISMATCH);
        EXPECT_EQ(e.reason(), ErrorReason::damaged);
    }
}

TEST(PieceTableReader, ATableLeftByAnotherProgramsSaveIsIgnoredAndReplaced) {
    testing::TempDir dir;
    const auto path = dir / "stale.vault";
    const testing::ImageSealer sealer("pw-stale");
    const Content c = sample();
    // Our stream, sealed again by another program under a nonce of its own: the table it kept
    // names the earlier write.
    testing::write_bytes(
        path, sealer.seal(stream_with_table(c, c.blob.size(), true_sizes(c)), sealer.header(true)));
    VaultContainer container(path);
    OpenContainer open(container);
    auto [metadata, blob] = container.load("pw-stale");
    EXPECT_FALSE(metadata.contains(pieces::TABLE_MEMBER));
    EXPECT_EQ(metadata, c.metadata);
    EXPECT_TRUE(blob.copy(0, blob.size()) == c.blob);
    // Read by access points, not by the table: no piece lies whole where the table says.
    EXPECT_EQ(blob.whole_piece(0, pieces::PIECE_SIZE), nullptr);
    // The blob returned by the save describes the file just written, with a table under the new
    // nonce, so the first piece can now be found whole. The blob must be replaced by it, since the
    // old one describes the earlier layout.
    blob = container.save(metadata, blob);
    EXPECT_NE(blob.whole_piece(0, pieces::PIECE_SIZE), nullptr);
}

TEST(PieceTableWriter, PiecesBeyondTheBudgetAreDeflatedTwiceToTheSameStream) {
    const Content c = sample();
    const StoredBlob blob(SecureBytes(c.blob.begin(), c.blob.end()));
    const auto cuts = pieces::blob_cuts(index_schema::entry_ranges(c.metadata), c.blob.size());
    const SecureBytes head = Access::serialize_head(c.metadata);
    TaskPool pool(2);
    const auto stream_of = [&](pieces::StreamWriter& w) {
        SecureBytes out;
        (void)w.write(head,
                      [&](ByteView part) { out.insert(out.end(), part.begin(), part.end()); });
        return out;
    };
    pieces::StreamWriter kept(blob, cuts, pool);
    std::size_t planned = 0;
    // With no budget, the writer records the length of each deflated piece but keeps none of the
    // bytes, so write has to deflate them a second time. The callback counts the bytes finished
    // during this planning.
    pieces::StreamWriter again(
        blob, cuts, pool, [&](std::size_t n) { planned += n; },
        /*budget=*/0);
    EXPECT_GT(kept.kept_count(), 0u);
    EXPECT_EQ(kept.again_count(), 0u);
    EXPECT_EQ(again.kept_count(), 0u);
    // Exactly the pieces that the first writer kept must be the ones made again.
    EXPECT_EQ(again.again_count(), kept.kept_count());
    // The table goes out in the head, ahead of the pieces, so the planned lengths must not depend
    // on the budget.
    EXPECT_EQ(again.deflated_sizes(), kept.deflated_sizes());
    // The second stream is built by a lambda called on the spot, because this write also needs a
    // progress callback that stream_of does not pass.
    EXPECT_TRUE(stream_of(kept) == [&] {
        // Each byte counted once: the parts deflated again when they are written.
        std::size_t written = 0;
        SecureBytes out;
        (void)again.write(
            head, [&](ByteView part) { out.insert(out.end(), part.begin(), part.end()); },
            [&](std::size_t n) { written += n; });
        // Progress over both passes adds up to the head plus the blob. Counting a piece when
        // planned and again when written would overshoot this total.
        EXPECT_EQ(planned + written, head.size() + c.blob.size());
        EXPECT_LT(planned, c.blob.size() / 2);  // only the stored part, of random bytes
        return out;
    }());
}

TEST(PieceTableWriter, ASourceThatChangesBetweenThePassesFailsTheSave) {
    const Content c = sample();
    const auto cuts = pieces::blob_cuts(index_schema::entry_ranges(c.metadata), c.blob.size());
    const SecureBytes head = Access::serialize_head(c.metadata);
    TaskPool pool(1);
    // At the first byte of text deflated again, and of random bytes stored.
    for (const std::size_t at : {std::size_t{10}, pieces::PIECE_SIZE + 4000 + 10}) {
        SCOPED_TRACE(at);
        const StoredBlob blob(SecureBytes(c.blob.begin(), c.blob.end()));
        // The writer must be built before the byte is changed, since that is when it plans the
        // pieces. A change made earlier would simply be saved as the content.
        pieces::StreamWriter writer(blob, cuts, pool, {}, /*budget=*/0);
        // The bytes in memory stand for a file that is read at save time and changed meanwhile.
        auto* bytes = const_cast<std::uint8_t*>(blob.memory_spans().front().data());
        bytes[at] ^= 0x01;
        // The sink discards its input because only the error matters: write must notice that the
        // content no longer matches the plan.
        EXPECT_EQ(
            testing::message_of<ContainerError>([&] { (void)writer.write(head, [](ByteView) {}); }),
            pieces::CHANGED_WHILE_SAVED);
    }
}

}  // namespace
}  // namespace dolbrix
