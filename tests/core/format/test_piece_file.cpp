// Reading single pieces back from a sealed vault file: each piece decrypts and inflates alone to
// its part of the content, and a file changed on disk since it was opened (a flipped byte in a
// piece, a file cut short, another file renamed over it) is refused for the pieces it touches.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/crypto/gcm_stream.h"
#include "core/format/piece_file.h"
#include "core/format/pieces.h"
#include "core/format/vault_header.h"
#include "support/piece_content.h"

namespace dolbrix {
namespace {

using pieces::PIECE_SIZE;
using testing::content_of;
using testing::random_bytes;
using testing::text_bytes;

// Seals one vault per test, decrypts it by hand to learn where each piece lies in the stream, then
// reads those pieces through PieceFile straight from the sealed file. The key, nonce and locations
// taken in SetUp describe that first save only. The tests then damage, shorten or replace the file
// at the same path and use the old locations to see which pieces are still accepted.
constexpr std::size_t kMaxSize = std::size_t{1} << 30;

SecureBytes read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return SecureBytes(std::istreambuf_iterator<char>(in), {});
}

class PieceFileTest : public testing::PieceVaultTest {
  protected:
    // The order matters: the save must finish before the image is read, because the nonce, the key
    // and the locations all have to belong to that same write.
    void SetUp() override {
        PieceVaultTest::SetUp();
        content_ = content_of({text_bytes(PIECE_SIZE + 5000, 1), SecureBytes{},
                               random_bytes(200000, 2), text_bytes(777, 3)});
        dolbrix::testing::save_bytes(container_, content_.metadata, content_.blob);
        const SecureBytes image = read_all(path_);
        nonce_.assign(image.begin() + VaultHeader::NONCE_OFFSET,
                      image.begin() + VaultHeader::PAYLOAD_OFFSET);
        key_.assign(container_.kept_key()->key.begin(), container_.kept_key()->key.end());
        // The sealed stream sits between the payload offset and the closing tag, so both ends are
        // trimmed here; the tag and the header, which is authenticated but not encrypted, are
        // passed to the decryption separately.
        SecureBytes stream(image.begin() + VaultHeader::PAYLOAD_OFFSET,
                           image.end() - CryptoManager::TAG_SIZE);
        gcm_open_in_place(nonce_, stream, ByteView(image).last(CryptoManager::TAG_SIZE), key_,
                          ByteView(image).first(VaultHeader::SIZE));
        auto located = dolbrix::testing::read_payload_stream(stream, nonce_, kMaxSize);
        ASSERT_TRUE(located.has_value());
        locations_ = std::move(located->locations);
        // The tests index pieces directly, up to number 2, and need others around it, so too few
        // pieces must stop the test here.
        ASSERT_GE(locations_.size(), 4u);
    }
    // Each call opens the path afresh, so the result reads whatever file lies there at that
    // moment, but with the key and nonce of the first save.
    PieceFile file() const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return PieceFile(UniqueFd(fd), key_, nonce_);
    }
    // inflate writes into a bare pointer, so the buffer must already hold piece.size bytes.
    bool reads_back(const PieceFile& f, const pieces::Location& piece) const {
        SecureBytes out(piece.size);
        f.inflate(piece, out.data());
        return std::equal(out.begin(), out.end(), content_.blob.begin() + piece.blob_at);
    }
    void flip_byte_at(std::uint64_t at) const {
        std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(static_cast<std::streamoff>(at));
        const int c = f.get();
        // Reading the byte moved the file position past it, so it must be set back or the next
        // byte would be overwritten instead.
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(c ^ 0x04));
    }

    testing::Content content_;
    SecureBytes key_;
    Bytes nonce_;
    std::vector<pieces::Location> locations_;
};

TEST_F(PieceFileTest, EveryPieceReadsBackAloneInAnyOrder) {
    const PieceFile f = file();
    // Going backwards shows that no piece relies on an earlier one having been read. The index is
    // unsigned, so it is tested before it is lowered and the loop ends after piece 0.
    for (std::size_t i = locations_.size(); i-- > 0;) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(reads_back(f, locations_[i]));
    }
    // Another key reads nothing: the bytes it gives are not the recorded ones.
    SecureBytes other_key = key_;
    other_key[0] ^= 1;
    const PieceFile wrong(UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)), other_key, nonce_);
    EXPECT_THROW((void)wrong.deflated(locations_[0]), ContainerError);
}

TEST_F(PieceFileTest, AChangedPieceIsRefusedAndTheOthersStillRead) {
    const PieceFile f = file();
    const std::size_t changed = 2;
    const pieces::Location& piece = locations_[changed];
    // Locations count from the start of the encrypted stream, so the header's length is added to
    // get a file position. Half the deflated size lands inside this piece and leaves its
    // neighbours untouched.
    flip_byte_at(VaultHeader::PAYLOAD_OFFSET + piece.stream_at + piece.deflated_size / 2);
    try {
        (void)f.deflated(piece);
        ADD_FAILURE() << "a changed piece was read";
    } catch (const ContainerError& e) {
        EXPECT_STREQ(e.what(), "Vault file changed on disk since it was opened");
    }
    for (std::size_t i = 0; i < locations_.size(); ++i) {
        if (i != changed) {
            EXPECT_TRUE(reads_back(f, locations_[i])) << i;
        }
    }
}

TEST_F(PieceFileTest, AFileCutShortOrReplacedIsRefused) {
    const PieceFile f = file();
    const pieces::Location& last = locations_.back();
    // Leaves a single byte of the last piece, while the first piece still lies whole before the
    // cut and must go on reading.
    std::filesystem::resize_file(path_, VaultHeader::PAYLOAD_OFFSET + last.stream_at + 1);
    EXPECT_THROW((void)f.deflated(last), ContainerError);
    EXPECT_TRUE(reads_back(f, locations_.front()));

    // The same content saved again under a fresh nonce lies elsewhere in other bytes.
    VaultContainer again(path_);
    // The old file is closed and removed before a new one is created at the same path; file() must
    // be called after the new save to reach it.
    container_.close();
    std::filesystem::remove(path_);
    again.open(OpenMode::new_file);
    again.create_new(kPassword, true);
    dolbrix::testing::save_bytes(again, content_.metadata, content_.blob);
    const PieceFile g = file();
    for (const pieces::Location& piece : locations_) {
        EXPECT_THROW((void)g.deflated(piece), ContainerError);
    }
}

}  // namespace
}  // namespace dolbrix
