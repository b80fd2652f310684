// The blob of an opened vault, partly still in its file and partly in memory, behaves as one
// sequence of bytes: appending, cutting ranges (inside a piece, across pieces and memory, many
// at once) and reading any range give what the same steps give on a plain buffer, whether the
// bytes are in memory, in the file or in source files added, and only the pieces left whole are
// offered to a save as they stand.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/format/stored_blob.h"
#include "support/piece_content.h"

namespace dolbrix {
namespace {

using pieces::PIECE_SIZE;
using testing::content_of;
using testing::random_bytes;
using testing::text_bytes;

class StoredBlobTest : public testing::PieceVaultTest {
  protected:
    void SetUp() override {
        PieceVaultTest::SetUp();
        content_ = content_of({text_bytes(PIECE_SIZE * 2 + 700, 1), SecureBytes{},
                               random_bytes(150000, 2), text_bytes(333, 3), text_bytes(9000, 4)});
        dolbrix::testing::save_bytes(container_, content_.metadata, content_.blob);
        VaultContainer fresh(path_);
        container_.close();
        fresh.open();
        auto loaded = fresh.load(kPassword);
        blob_ = std::move(loaded.second);
        ASSERT_NE(blob_.file(), nullptr);
        ASSERT_EQ(blob_.memory_size(), 0u);
    }
    void expect_same(const SecureBytes& model) const {
        ASSERT_EQ(blob_.size(), model.size());
        EXPECT_TRUE(blob_.copy(0, blob_.size()) == model);
    }

    testing::Content content_;
    StoredBlob blob_;
};

TEST_F(StoredBlobTest, EveryStepGivesWhatItGivesOnAPlainBuffer) {
    SecureBytes model = content_.blob;
    expect_same(model);
    std::mt19937_64 rng(20261217);
    const auto below = [&](std::uint64_t n) { return n == 0 ? 0 : rng() % n; };
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        switch (rng() % 4) {
            case 0: {  // append, now and then a source file of a few chunks
                if (step % 3 == 0) {
                    const SecureBytes bytes =
                        text_bytes(below(3 * SourceFile::CHUNK), static_cast<unsigned>(step));
                    const std::string name = "source" + std::to_string(step);
                    blob_.append(
                        SourceFile::read_from(dir_.write(name, testing::as_string(bytes))));
                    model.insert(model.end(), bytes.begin(), bytes.end());
                    break;
                }
                const SecureBytes bytes = random_bytes(below(5000), static_cast<unsigned>(step));
                const ByteView kept = blob_.append(bytes);
                EXPECT_TRUE(std::equal(kept.begin(), kept.end(), bytes.begin(), bytes.end()));
                model.insert(model.end(), bytes.begin(), bytes.end());
                break;
            }
            case 1: {  // one cut, of any length up to a piece and more
                const std::uint64_t at = below(model.size() + 1);
                const std::uint64_t size =
                    below(std::min<std::uint64_t>(model.size() - at, PIECE_SIZE + 9) + 1);
                blob_.cut(at, size);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at),
                            model.begin() + static_cast<std::ptrdiff_t>(at + size));
                break;
            }
            case 2: {  // several at once, as removing many files does
                std::vector<std::uint64_t> marks;
                for (int i = 0; i < 6; ++i) {
                    marks.push_back(below(model.size() + 1));
                }
                std::sort(marks.begin(), marks.end());
                std::vector<StoredBlob::Range> ranges;
                for (std::size_t i = 0; i + 1 < marks.size(); i += 2) {
                    ranges.push_back({marks[i], marks[i + 1] - marks[i]});
                }
                blob_.cut_all(ranges);
                for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(it->at),
                                model.begin() + static_cast<std::ptrdiff_t>(it->at + it->size));
                }
                break;
            }
            default: {  // read a range
                const std::uint64_t at = below(model.size() + 1);
                const std::uint64_t size = below(model.size() - at + 1);
                const SecureBytes read = blob_.copy(at, size);
                EXPECT_TRUE(std::equal(read.begin(), read.end(),
                                       model.begin() + static_cast<std::ptrdiff_t>(at),
                                       model.begin() + static_cast<std::ptrdiff_t>(at + size)));
                break;
            }
        }
        ASSERT_EQ(blob_.size(), model.size());
        if (step % 25 == 0) {
            expect_same(model);
        }
    }
    expect_same(model);
}

TEST_F(StoredBlobTest, ManyPiecesGoOutInOrderAndASinkFailureStopsTheRead) {
    // Enough large pieces for several batches read ahead, then bytes in memory and a source file
    // that must wait behind them.
    const SecureBytes big = text_bytes(PIECE_SIZE * 7 + 11, 8);
    auto content = content_of({big, random_bytes(200000, 9)});
    VaultContainer other(dir_ / "many.vault");
    other.open();
    other.create_new(kPassword, /*fast_mode=*/true);
    dolbrix::testing::save_bytes(other, content.metadata, content.blob);
    auto blob = other.load(kPassword).second;
    const SecureBytes tail = text_bytes(3000, 10);
    blob.append(tail);
    const SecureBytes from_source = text_bytes(2 * SourceFile::CHUNK + 5, 11);
    blob.append(SourceFile::read_from(dir_.write("tail.bin", testing::as_string(from_source))));
    SecureBytes model = content.blob;
    model.insert(model.end(), tail.begin(), tail.end());
    model.insert(model.end(), from_source.begin(), from_source.end());
    ASSERT_EQ(blob.size(), model.size());
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{PIECE_SIZE / 3}}) {
        SCOPED_TRACE(at);
        std::uint64_t pos = at;
        bool same = true;
        blob.read(at, blob.size() - at, [&](ByteView span) {
            same = same && std::equal(span.begin(), span.end(),
                                      model.begin() + static_cast<std::ptrdiff_t>(pos));
            pos += span.size();
        });
        EXPECT_TRUE(same);
        EXPECT_EQ(pos, model.size());
    }
    int spans = 0;
    EXPECT_THROW(blob.read(0, blob.size(),
                           [&](ByteView) {
                               if (++spans == 4) {
                                   throw std::runtime_error("sink full");
                               }
                           }),
                 std::runtime_error);
    EXPECT_EQ(spans, 4);
    EXPECT_TRUE(blob.copy(0, blob.size()) == model);
}

TEST_F(StoredBlobTest, OnlyPiecesLeftWholeAreOfferedAsTheyStand) {
    // The file of two pieces and more: its first piece is whole, a range across two is not.
    const pieces::Location* first = blob_.whole_piece(0, PIECE_SIZE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->blob_at, 0u);
    EXPECT_EQ(blob_.whole_piece(0, PIECE_SIZE - 1), nullptr);
    EXPECT_EQ(blob_.whole_piece(1, PIECE_SIZE), nullptr);
    EXPECT_EQ(blob_.whole_piece(PIECE_SIZE / 2, PIECE_SIZE), nullptr);
    // A cut inside the first piece leaves its rest in two runs, neither whole; the second piece
    // moves down and stays whole.
    blob_.cut(10, 20);
    EXPECT_EQ(blob_.whole_piece(0, PIECE_SIZE - 20), nullptr);
    const pieces::Location* second = blob_.whole_piece(PIECE_SIZE - 20, PIECE_SIZE);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->blob_at, PIECE_SIZE);
    // Bytes appended are in memory, never a piece of the file.
    const std::uint64_t end = blob_.size();
    blob_.append(text_bytes(100, 5));
    EXPECT_EQ(blob_.whole_piece(end, 100), nullptr);
    EXPECT_EQ(blob_.memory_size(), 100u);
}

TEST_F(StoredBlobTest, WipingZeroesTheBytesInMemoryWhereTheyAreAndForgetsTheFile) {
    const SecureBytes added = text_bytes(4000, 6);
    blob_.append(added);
    blob_.cut(blob_.size() - 1000, 500);  // split in two runs sharing one buffer
    const std::vector<ByteView> before = blob_.memory_spans();
    ASSERT_EQ(before.size(), 1u);
    blob_.wipe();
    const std::vector<ByteView> after = blob_.memory_spans();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].data(), before[0].data());
    EXPECT_EQ(after[0].size(), before[0].size());
    EXPECT_TRUE(
        std::all_of(after[0].begin(), after[0].end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(blob_.file(), nullptr);
    EXPECT_EQ(blob_.size(), 3500u);
}

TEST_F(StoredBlobTest, WipingForgetsTheSourceFilesWithTheirPathsAndTags) {
    const auto source = SourceFile::read_from(dir_.write("added.bin", std::string(70000, 'a')));
    blob_.append(source);
    blob_.append(text_bytes(10, 7));
    EXPECT_EQ(blob_.memory_held(), 10u);
    EXPECT_EQ(blob_.size(), content_.blob.size() + 70010);
    blob_.wipe();
    EXPECT_EQ(blob_.size(), 10u);
    EXPECT_EQ(source->size(), 0u);  // whoever still holds it can read nothing of it
}

}  // namespace
}  // namespace dolbrix
