// What every open must do, run over every kind of stream a vault may hold: one this program
// writes now (with its piece table), one of an earlier version (the same layout, no table),
// another writer's single zlib stream, and the published vectors. The index and the bytes are
// checked against an independent reading: the image decrypted whole and inflated by zlib.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "core/format/piece_table.h"
#include "core/format/stream_writer.h"
#include "core/format/vault_header.h"
#include "core/memory/task_pool.h"
#include "support/container_access.h"
#include "support/piece_content.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using Access = VaultContainerTestAccess;
using testing::Content;

// Each test here runs once for every kind of vault. The fixture's SetUp has make_vault write one
// in a fresh directory and keeps the password that opens it. A test then loads the vault through
// VaultContainer and holds the result against oracle(), which decrypts and inflates the same file
// in one go, without the container's reading path. oracle() borrows the key that the container
// keeps, so a load has to come first. The damage tests write altered images over the same file,
// and the last test saves and opens again.
enum class Input { current, earlier, foreign, published };

constexpr const char* kPw = "pw-inputs";
constexpr const char* kVectorPw = "Vektör-lösen 2026";

const testing::ImageSealer& sealer() {
    static const testing::ImageSealer s(kPw);
    return s;
}

// Files across a piece's length, that deflate can and cannot shrink, an empty one and tiny ones.
Content sample() {
    using testing::random_bytes;
    using testing::text_bytes;
    return testing::content_of({text_bytes(pieces::PIECE_SIZE + 300000, 1), random_bytes(90000, 2),
                                SecureBytes{}, text_bytes(17, 3), text_bytes(2 * 65536 + 5, 4)});
}

// Today's layout of `c`, without the table: what an earlier version wrote.
SecureBytes earlier_stream(const Content& c) {
    // The blob and the pool are declared ahead of the writer built from them, so they are
    // destroyed after it.
    const StoredBlob blob(SecureBytes(c.blob.begin(), c.blob.end()));
    TaskPool pool(1);
    // The cuts come from the index's own file ranges, so the pieces follow the files just as the
    // index lists them.
    pieces::StreamWriter writer(
        blob, pieces::blob_cuts(index_schema::entry_ranges(c.metadata), c.blob.size()), pool);
    // The head goes in as the plain index and the result of write() is dropped, so no table gets
    // into this stream. The parts are appended in the order they arrive.
    SecureBytes stream;
    (void)writer.write(Access::serialize_head(c.metadata), [&stream](ByteView part) {
        stream.insert(stream.end(), part.begin(), part.end());
    });
    return stream;
}

// Writes the input's vault at `path` and gives its password.
std::string make_vault(Input input, const fs::path& path) {
    const Content c = sample();
    switch (input) {
        case Input::current: {
            // This first image holds the head with no blob behind it. It only gives the container
            // a vault to open; save_bytes then puts the index and the blob in through the
            // program's own save, which is where the table comes from.
            testing::write_bytes(path, sealer().seal_payload(Access::serialize_head(c.metadata)));
            VaultContainer maker(path);
            OpenContainer open(maker);
            testing::save_bytes(*open, kPw, c.metadata, c.blob);
            return kPw;
        }
        case Input::earlier:
            testing::write_bytes(path, sealer().seal(earlier_stream(c), sealer().header(true)));
            return kPw;
        case Input::foreign: {
            // Head and blob are joined into one run of bytes before sealing, so nothing about the
            // files' edges reaches the stream.
            const SecureBytes head = Access::serialize_head(c.metadata);
            SecureBytes payload(head.begin(), head.end());
            payload.insert(payload.end(), c.blob.begin(), c.blob.end());
            testing::write_bytes(path, sealer().seal_payload(payload));
            return kPw;
        }
        case Input::published:
            // Without an overwrite option copy_file fails if the target exists, so `path` must be
            // new. This vault has its own content and password; sample() plays no part in it.
            fs::copy_file(fs::path(DOLBRIX_TEST_DATA) / "vectors" / "valid-non-ascii-names.vault",
                          path);
            return kVectorPw;
    }
    return {};
}

struct Oracle {
    IndexJson metadata;  // without the table
    SecureBytes blob;
    Bytes nonce;
    bool has_table = false;
};

// The vault decrypted whole and inflated the ordinary way, with the key that `container` keeps.
Oracle oracle(const fs::path& path, const VaultContainer& container) {
    const Bytes image = testing::read_bytes(path);
    Oracle o;
    o.nonce.assign(image.begin() + VaultHeader::NONCE_OFFSET,
                   image.begin() + VaultHeader::PAYLOAD_OFFSET);
    const Bytes sealed(image.begin() + VaultHeader::PAYLOAD_OFFSET, image.end());
    // kept_key() is dereferenced unchecked, so `container` must already have loaded this vault.
    const SecureBytes stream = CryptoManager().decrypt(o.nonce, sealed, container.kept_key()->key,
                                                       ByteView(image).first(VaultHeader::SIZE));
    auto [metadata, blob] = Access::deserialize_payload(codec::decompress(stream, SIZE_MAX / 2));
    // Noted before the erase below, which would otherwise hide it. The table is taken out because
    // a load hands back the index without it, and the two are compared for equality.
    o.has_table = metadata.contains(pieces::TABLE_MEMBER);
    metadata.erase(pieces::TABLE_MEMBER);
    o.metadata = std::move(metadata);
    o.blob = std::move(blob);
    return o;
}

class EveryInput : public ::testing::TestWithParam<Input> {
  protected:
    void SetUp() override { password_ = make_vault(GetParam(), path_); }
    bool has_table() const { return GetParam() == Input::current; }

    // Members are initialised in the order they are declared, so dir_ must stay above path_, which
    // is built from it.
    testing::TempDir dir_;
    fs::path path_ = dir_ / "input.vault";
    std::string password_;
};

TEST_P(EveryInput, GivesTheIndexAndEveryRangeOfBytesAsZlibReadsThem) {
    VaultContainer c(path_);
    OpenContainer open(c);
    const auto [metadata, blob] = c.load(password_);
    const Oracle o = oracle(path_, c);
    // This checks the vault itself: only the current input may carry a table, or the piece checks
    // below would test the wrong thing.
    EXPECT_EQ(o.has_table, has_table());
    EXPECT_EQ(metadata, o.metadata);
    // An ASSERT, because the ranges below are computed from blob.size() and used to index o.blob.
    ASSERT_EQ(blob.size(), o.blob.size());
    EXPECT_TRUE(blob.copy(0, blob.size()) == o.blob);
    // Every file's range, and spans across the pieces' edges.
    std::vector<StoredBlob::Range> ranges;
    for (const auto& range : index_schema::entry_ranges(metadata)) {
        ranges.push_back({range.begin, range.end - range.begin});
    }
    // The length is cut to what is left: the last start, two bytes before the end, gives a range
    // of 2, not 70000. The blob must hold at least two bytes, or the unsigned subtraction wraps.
    for (const std::uint64_t at : {blob.size() / 3, blob.size() / 2, blob.size() - 2}) {
        ranges.push_back({at, std::min<std::uint64_t>(70000, blob.size() - at)});
    }
    for (const auto& r : ranges) {
        SCOPED_TRACE(std::to_string(r.at) + "+" + std::to_string(r.size));
        const SecureBytes got = blob.copy(r.at, r.size);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), o.blob.begin() + r.at));
    }
    // Only a table says where each file's piece lies whole.
    for (const auto& range : index_schema::entry_ranges(metadata)) {
        const std::uint64_t size = range.end - range.begin;
        // Empty files have no piece, and one longer than PIECE_SIZE cannot lie whole in a single
        // piece; the sample's first file, 300000 bytes over, is skipped here.
        if (size > 0 && size <= pieces::PIECE_SIZE) {
            // This is checked both ways: the earlier layout is cut into pieces too, yet must give
            // null because no table names them.
            EXPECT_EQ(blob.whole_piece(range.begin, size) != nullptr, has_table());
        }
    }
}

TEST_P(EveryInput, ReadsAndDecryptsThePayloadOnceWithoutHoldingTheBlob) {
    VaultContainer c(path_);
    OpenContainer open(c);
    std::vector<std::uint64_t> done;
    std::uint64_t total = 0;
    c.set_progress([&](std::uint64_t d, std::uint64_t t) {
        done.push_back(d);
        total = t;
    });
    const auto [metadata, blob] = c.load(password_);
    const std::uint64_t data_len =
        fs::file_size(path_) - VaultHeader::PAYLOAD_OFFSET - CryptoManager::TAG_SIZE;
    // One pass: the figure never starts again and ends at the sealed bytes, each counted once.
    ASSERT_FALSE(done.empty());
    // Equal neighbours pass, but a second pass that counted from zero again would make the figure
    // drop and fail here.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), data_len);
    EXPECT_EQ(total, data_len);
    EXPECT_EQ(blob.memory_size(), 0u);
}

TEST_P(EveryInput, RefusesABitFlippedAnywhereAfterTheHeader) {
    VaultContainer c(path_);
    OpenContainer open(c);
    (void)c.load(password_);
    // Copied out, so the key does not depend on what the container keeps through the failing loads
    // below.
    const DerivedKey key = *c.kept_key();
    const Bytes image = testing::read_bytes(path_);
    const std::size_t n = image.size();
    for (const std::size_t at : {std::size_t{38}, std::size_t{49}, std::size_t{50}, std::size_t{60},
                                 n / 4, n / 2, 3 * n / 4, n - 17, n - 16, n - 1}) {
        SCOPED_TRACE("offset " + std::to_string(at));
        // Each round starts from the intact image, so exactly one bit differs from the good vault.
        Bytes flipped = image;
        flipped[at] ^= 0x04;
        testing::write_bytes(path_, flipped);
        EXPECT_THROW((void)c.load(password_, &key), TagMismatch);
    }
}

TEST_P(EveryInput, RefusesATruncation) {
    VaultContainer c(path_);
    OpenContainer open(c);
    (void)c.load(password_);
    const DerivedKey key = *c.kept_key();
    const Bytes image = testing::read_bytes(path_);
    // Each size must be below the image's own, since first() cannot reach past the end. The last
    // one drops a single byte.
    for (const std::size_t size :
         {std::size_t{49}, std::size_t{50}, std::size_t{65}, image.size() / 2, image.size() - 1}) {
        SCOPED_TRACE("size " + std::to_string(size));
        testing::write_bytes(path_, ByteView(image).first(size));
        // Any kind of Error will do: a file cut very short may be refused before there is a tag to
        // compare.
        EXPECT_THROW((void)c.load(password_, &key), Error);
    }
}

TEST_P(EveryInput, ASaveReadsBackAndWritesATableThatTheNextOpenFollows) {
    Oracle before;
    {
        VaultContainer c(path_);
        OpenContainer open(c);
        auto [metadata, blob] = c.load(password_);
        // Taken before the save, which replaces the file that oracle() reads.
        before = oracle(path_, c);
        (void)c.save(metadata, blob);
    }
    VaultContainer c(path_);
    OpenContainer open(c);
    const auto [metadata, blob] = c.load(password_);
    const Oracle after = oracle(path_, c);
    // Holds for all four inputs, including the three that had no table before the save.
    EXPECT_TRUE(after.has_table);
    EXPECT_EQ(metadata, before.metadata);
    EXPECT_TRUE(blob.copy(0, blob.size()) == before.blob);
    // The table of the save was followed: every file lies whole, as its own piece.
    for (const auto& range : index_schema::entry_ranges(metadata)) {
        if (range.end > range.begin && range.end - range.begin <= pieces::PIECE_SIZE) {
            EXPECT_NE(blob.whole_piece(range.begin, range.end - range.begin), nullptr);
        }
    }
}

// A new Input needs an entry in this list, a name in the switch and a case in make_vault.
INSTANTIATE_TEST_SUITE_P(Inputs, EveryInput,
                         ::testing::Values(Input::current, Input::earlier, Input::foreign,
                                           Input::published),
                         [](const ::testing::TestParamInfo<Input>& info) -> std::string {
                             switch (info.param) {
                                 case Input::current:
                                     return "WrittenNow";
                                 case Input::earlier:
                                     return "EarlierVersion";
                                 case Input::foreign:
                                     return "AnotherWriter";
                                 case Input::published:
                                     return "PublishedVector";
                             }
                             // Not reached by the listed values. GoogleTest accepts only letters,
                             // digits and underscores in these names, and each must be unique.
                             return "?";
                         });

}  // namespace
}  // namespace dolbrix
