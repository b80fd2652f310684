// Another writer's vault holds one ordinary zlib stream, with no pieces that decode on their own.
// Opened, its blob stays in the file: any range read back (across the access points kept while it
// was read at open) is the stream's own bytes, a save writes this program's layout from it, a
// byte changed on disk since is refused, a damaged stream is refused as before, and opening and
// reading a large one costs memory for its access points only.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "core/format/pieces_points.h"
#include "support/child_memory.h"
#include "support/container_access.h"
#include "support/piece_content.h"

namespace dolbrix {
namespace {

using pieces::SPACING;
using testing::Content;
using testing::content_of;
using testing::random_bytes;
using testing::text_bytes;

constexpr const char* kPw = testing::PieceVaultTest::kPassword;

const testing::ImageSealer& sealer() {
    static const testing::ImageSealer s(kPw);
    return s;
}

// How another writer might deflate: level, window and strategy.
struct Writer {
    const char* name;
    int level;
    int window_bits;
    int strategy;
    int between_parts = Z_NO_FLUSH;  // a flush after the head, as some writers make
};

// One zlib stream of the parts one after the other, deflated as `how` says, a MiB at a time.
Bytes deflate_parts(const std::vector<ByteView>& parts, const Writer& how) {
    z_stream strm{};
    EXPECT_EQ(deflateInit2(&strm, how.level, Z_DEFLATED, how.window_bits, 8, how.strategy), Z_OK);
    Bytes out;
    std::uint8_t buffer[1 << 16];
    const auto run = [&](ByteView in, int flush) {
        strm.next_in = const_cast<Bytef*>(in.data());
        strm.avail_in = static_cast<uInt>(in.size());
        do {
            strm.next_out = buffer;
            strm.avail_out = sizeof buffer;
            ASSERT_NE(deflate(&strm, flush), Z_STREAM_ERROR);
            out.insert(out.end(), buffer, buffer + (sizeof buffer - strm.avail_out));
        } while (strm.avail_out == 0 || strm.avail_in != 0);
    };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const ByteView part = parts[i];
        for (std::size_t at = 0; at < part.size(); at += 1 << 20) {
            run(part.subspan(at, std::min<std::size_t>(1 << 20, part.size() - at)), Z_NO_FLUSH);
        }
        if (how.between_parts != Z_NO_FLUSH && i + 1 < parts.size()) {
            run({}, how.between_parts);
        }
    }
    run({}, Z_FINISH);
    deflateEnd(&strm);
    return out;
}

SecureBytes head_of(const IndexJson& metadata) {
    SecureBytes text;
    codec::append_json(metadata, text);
    const Bytes len = pack_uint32(static_cast<std::uint32_t>(text.size()));
    SecureBytes head(len.begin(), len.end());
    head.insert(head.end(), text.begin(), text.end());
    return head;
}

class ForeignStream : public ::testing::Test {
  protected:
    void write_foreign(const Content& c, const Writer& how) {
        const SecureBytes head = head_of(c.metadata);
        const Bytes stream = deflate_parts({head, c.blob}, how);
        testing::write_bytes(path_, sealer().seal(stream, sealer().header(true)));
    }
    // The blob as a fresh open gives it: left in the file.
    std::pair<IndexJson, StoredBlob> open_stored(VaultContainer& c) {
        c.open();
        auto loaded = c.load(kPw);
        EXPECT_NE(loaded.second.file(), nullptr);
        EXPECT_EQ(loaded.second.memory_size(), 0u);
        return loaded;
    }

    testing::TempDir dir_;
    std::filesystem::path path_ = dir_ / "foreign.vault";
};

// Text that deflate shrinks, random bytes it cannot, tiny files and an empty one, across several
// access points: every range, those that cross a point included, is read back as it was written,
// whatever the writer's level, window, block kinds and flushes.
TEST_F(ForeignStream, EveryRangeReadsBackAsWrittenForEveryWriter) {
    const Content c =
        content_of({text_bytes(2 * SPACING + 12345, 1), random_bytes(SPACING + 999, 2),
                    text_bytes(333, 3), SecureBytes{}, text_bytes(3 * SPACING, 4)});
    const Writer writers[] = {
        {"default", Z_DEFAULT_COMPRESSION, MAX_WBITS, Z_DEFAULT_STRATEGY},
        {"fastest, small window", 1, 9, Z_DEFAULT_STRATEGY},
        {"best", 9, MAX_WBITS, Z_DEFAULT_STRATEGY},
        {"fixed codes", 6, MAX_WBITS, Z_FIXED},
        {"stored blocks", 0, MAX_WBITS, Z_DEFAULT_STRATEGY},
        // The head ends where a piece of this program's layout could begin, but the blob after
        // it refers back into the head and has no pieces: read a second time, into points.
        {"synced after the head", Z_DEFAULT_COMPRESSION, MAX_WBITS, Z_DEFAULT_STRATEGY,
         Z_SYNC_FLUSH},
        {"fully flushed after the head", Z_DEFAULT_COMPRESSION, MAX_WBITS, Z_DEFAULT_STRATEGY,
         Z_FULL_FLUSH},
    };
    std::mt19937_64 rng(20270103);
    for (const Writer& how : writers) {
        SCOPED_TRACE(how.name);
        write_foreign(c, how);
        VaultContainer container(path_);
        const auto [metadata, blob] = open_stored(container);
        EXPECT_EQ(metadata, c.metadata);
        ASSERT_EQ(blob.size(), c.blob.size());
        EXPECT_TRUE(blob.copy(0, blob.size()) == c.blob);
        // No span of it is offered to a save as it stands: none decodes on its own.
        EXPECT_EQ(blob.whole_piece(0, 2 * SPACING + 12345), nullptr);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        for (std::uint64_t k = 1; k * SPACING < c.blob.size(); ++k) {
            ranges.emplace_back(k * SPACING - 7, 70000);  // around where points may lie
        }
        for (int i = 0; i < 20; ++i) {
            const std::uint64_t at = rng() % c.blob.size();
            ranges.emplace_back(at, rng() % std::min<std::uint64_t>(c.blob.size() - at, 3 << 20));
        }
        ranges.emplace_back(c.blob.size() - 1, 1);
        for (auto [at, size] : ranges) {
            size = std::min(size, c.blob.size() - at);
            const SecureBytes got = blob.copy(at, size);
            ASSERT_TRUE(std::equal(got.begin(), got.end(), c.blob.begin() + at))
                << "at " << at << " size " << size;
        }
    }
}

// A save takes the bytes through the bounded path and writes this program's own layout, whose
// pieces a later open reads back on their own.
TEST_F(ForeignStream, SaveWritesOurLayoutFromTheStream) {
    const Content c = content_of({text_bytes(SPACING + 5000, 5), random_bytes(70000, 6)});
    write_foreign(c, {"default", Z_DEFAULT_COMPRESSION, MAX_WBITS, Z_DEFAULT_STRATEGY});
    {
        VaultContainer container(path_);
        const auto [metadata, blob] = open_stored(container);
        (void)container.save(metadata, blob);
    }
    VaultContainer again(path_);
    const auto [metadata, blob] = open_stored(again);
    EXPECT_EQ(metadata, c.metadata);
    EXPECT_TRUE(blob.copy(0, blob.size()) == c.blob);
    EXPECT_NE(blob.whole_piece(SPACING + 5000, 70000), nullptr);
}

// The stream's bytes are checked again at every read-back: a byte changed in the file since the
// open is refused, never handed on.
TEST_F(ForeignStream, AByteChangedOnDiskSinceTheOpenIsRefused) {
    const Content c = content_of({random_bytes(3 * SPACING, 7)});
    write_foreign(c, {"default", Z_DEFAULT_COMPRESSION, MAX_WBITS, Z_DEFAULT_STRATEGY});
    VaultContainer container(path_);
    const auto [metadata, blob] = open_stored(container);
    const int fd = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const off_t at = static_cast<off_t>(std::filesystem::file_size(path_) / 2);
    std::uint8_t byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
    byte ^= 0x01;
    ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
    ::close(fd);
    try {
        (void)blob.copy(0, blob.size());
        ADD_FAILURE() << "the changed byte was read back";
    } catch (const ContainerError& e) {
        EXPECT_STREQ(e.what(), ContainerError::CHANGED_ON_DISK);
    }
}

// The trailer's last byte changed. Out of line: inlined, the compiler cannot see that the
// stream is never empty here and warns of a write before its start.
[[gnu::noinline]] Bytes with_last_byte_flipped(Bytes stream) {
    if (!stream.empty()) {
        stream.back() ^= 1;
    }
    return stream;
}

// A stream sealed intact but damaged inside is refused with the ordinary way's messages.
TEST_F(ForeignStream, ADamagedStreamIsRefusedAsBefore) {
    const Content c = content_of({text_bytes(100000, 8)});
    const Bytes good = deflate_parts({head_of(c.metadata), c.blob},
                                     {"default", Z_DEFAULT_COMPRESSION, MAX_WBITS, 0});
    ASSERT_GT(good.size(), 16u);
    const Bytes bad_checksum = with_last_byte_flipped(good);
    Bytes trailing = good;
    trailing.push_back(0);
    const Bytes truncated(good.begin(), good.end() - 9);
    for (const Bytes& stream : {bad_checksum, trailing, truncated}) {
        testing::write_bytes(path_, sealer().seal(stream, sealer().header(true)));
        VaultContainer container(path_);
        container.open();
        try {
            (void)container.load(kPw);
            ADD_FAILURE() << "a damaged stream was opened";
        } catch (const DecompressionError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Failed to decompress vault payload: ", 0), 0u)
                << e.what();
        }
    }
}

struct Cost {
    bool ok = false;
    std::uint64_t size = 0;
};

// Opens the vault and reads every byte of its one file, in a child: what that costs.
// The key comes derived, so that only the payload's cost is measured.
testing::ChildRun<Cost> open_and_read(const std::filesystem::path& path, const DerivedKey& key) {
    return testing::run_in_child<Cost>([&](Cost& cost) {
        try {
            VaultContainer container(path);
            container.open(OpenMode::read_only);
            const auto [metadata, blob] = container.load(kPw, &key);
            std::uint64_t seen = 0;
            blob.read(0, blob.size(), [&](ByteView bytes) { seen += bytes.size(); });
            cost.ok = seen == blob.size();
            cost.size = seen;
        } catch (...) {
        }
    });
}

// 256 MiB of another writer's stream (a few hundred KiB in the file) opens and reads in little
// more memory than an empty one: not the stream's size.
TEST_F(ForeignStream, OpeningAndReadingALargeStreamNeedsNotItsSize) {
    const std::uint64_t large = std::uint64_t{256} << 20;
    const SecureBytes zeros(1 << 20);
    const auto vault = [&](std::uint64_t size, const std::filesystem::path& path) {
        IndexJson metadata = IndexJson::object();
        metadata["files"] = IndexJson::object();
        IndexJson entry = IndexJson::object();
        entry["offset"] = 0;
        entry["size"] = size;
        metadata["files"]["/big"] = entry;
        const SecureBytes head = head_of(metadata);
        // The head once, then the zeros a MiB at a time.
        z_stream strm{};
        ASSERT_EQ(deflateInit(&strm, Z_DEFAULT_COMPRESSION), Z_OK);
        Bytes out;
        std::uint8_t buffer[1 << 16];
        const auto run = [&](ByteView in, int flush) {
            strm.next_in = const_cast<Bytef*>(in.data());
            strm.avail_in = static_cast<uInt>(in.size());
            do {
                strm.next_out = buffer;
                strm.avail_out = sizeof buffer;
                deflate(&strm, flush);
                out.insert(out.end(), buffer, buffer + (sizeof buffer - strm.avail_out));
            } while (strm.avail_out == 0 || strm.avail_in != 0);
        };
        run(head, Z_NO_FLUSH);
        for (std::uint64_t done = 0; done < size; done += zeros.size()) {
            run(zeros, Z_NO_FLUSH);
        }
        run({}, Z_FINISH);
        deflateEnd(&strm);
        testing::write_bytes(path, sealer().seal(out, sealer().header(true)));
    };
    vault(0, dir_ / "empty.vault");
    vault(large, dir_ / "large.vault");
    ASSERT_LT(std::filesystem::file_size(dir_ / "large.vault"), std::uintmax_t{4} << 20);
    VaultContainer first(dir_ / "empty.vault");
    first.open(OpenMode::read_only);
    (void)first.load(kPw);
    const DerivedKey key = *first.kept_key();
    first.close();
    const auto empty = open_and_read(dir_ / "empty.vault", key);
    const auto big = open_and_read(dir_ / "large.vault", key);
    ASSERT_TRUE(empty.reported && big.reported);
    ASSERT_TRUE(empty.report.ok && big.report.ok);
    EXPECT_EQ(big.report.size, large);
    // Its access points' windows and a few spans being read: some MiB, where holding the stream
    // would take 256.
    EXPECT_LT(big.growth_kib - empty.growth_kib, 32 * 1024)
        << "empty " << empty.growth_kib << " KiB, large " << big.growth_kib << " KiB";
}

}  // namespace
}  // namespace dolbrix
