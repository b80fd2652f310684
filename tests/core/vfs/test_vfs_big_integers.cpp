// A vault whose index holds integers beyond 64 bits, as another program may write them: they
// survive a load and a save digit for digit, whichever way the payload is read, and the readers
// of the index take them for what they are, numbers that are no 64-bit integers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/codec/json_numbers.h"
#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/pieces.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using Access = VirtualFileSystemTestAccess;
using testing::TempDir;

constexpr const char* kPassword = "correct horse";
const std::string k400Digits = "1" + std::string(399, '7');

// The index as another program wrote it, compact as this program writes it too.
const std::string kIndex =
    R"({"timestamp":1700000000.5,"serial":18446744073709551616,"files":{)"
    R"("/a.txt":{"offset":0,"size":2,"created":"c","modified":"m","mime_type":"text/plain",)"
    R"("inode":-9223372036854775809,"parts":[1,)" +
    k400Digits +
    R"(,{"x":[-99999999999999999999]}]},)"
    R"("/huge":{"offset":2,"size":18446744073709551616,"created":"c",)"
    R"("modified":"m","mime_type":{"v":[18446744073709551617]}}},"tail":[)" +
    k400Digits + "]}";

std::string text_of(const IndexJson& metadata) {
    SecureBytes out;
    codec::append_json(metadata, out);
    return std::string(out.begin(), out.end());
}

// The decrypted zlib stream of a fast-mode vault file.
SecureBytes stream_of(const fs::path& vault) {
    const Bytes image = testing::read_bytes(vault);
    const ByteView all(image);
    CryptoManager crypto;
    const SecureBytes key = crypto.derive_key(kPassword, all.subspan(10, 16), true);
    return crypto.decrypt(all.subspan(38, 12), all.subspan(50), key, all.first(38));
}

class VfsBigIntegers : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::write_bytes(path_, testing::ImageSealer(kPassword).seal_payload(
                                        testing::make_payload(kIndex, "ab")));
    }
    TempDir dir_;
    fs::path path_ = dir_ / "foreign.vault";
};

TEST_F(VfsBigIntegers, SurviveLoadAndSaveOnBothReadingPaths) {
    auto vfs = testing::open_vault_file(path_, kPassword);
    EXPECT_EQ(text_of(Access::metadata(*vfs)), kIndex);
    vfs->add_file(dir_.write("n.txt", "n"), "/n.txt");
    vfs->save(kPassword);
    vfs.reset();

    // This program's own stream: the streamed reader and the ordinary one read the same index.
    const SecureBytes stream = stream_of(path_);
    const Bytes image = testing::read_bytes(path_);
    const Bytes nonce(image.begin() + VaultHeader::NONCE_OFFSET,
                      image.begin() + VaultHeader::PAYLOAD_OFFSET);
    const auto streamed = testing::read_payload_stream(stream, nonce, std::size_t{1} << 20);
    ASSERT_TRUE(streamed.has_value());
    EXPECT_TRUE(streamed->from_table);
    auto [ordinary, blob] = VaultContainerTestAccess::deserialize_payload(
        codec::decompress(stream, std::size_t{1} << 20));
    ASSERT_TRUE(ordinary.contains(pieces::TABLE_MEMBER));
    ordinary.erase(pieces::TABLE_MEMBER);
    EXPECT_EQ(streamed->metadata, ordinary);
    EXPECT_EQ(std::string(blob.begin(), blob.end()), "abn");

    auto reloaded = testing::open_vault_file(path_, kPassword);
    IndexJson without_new = Access::metadata(*reloaded);
    without_new["files"].erase("/n.txt");
    EXPECT_EQ(text_of(without_new), kIndex);
    EXPECT_EQ(text_of(ordinary), text_of(Access::metadata(*reloaded)));
}

TEST_F(VfsBigIntegers, ReadersSeeANumberThatIsNoInteger) {
    auto vfs = testing::open_vault_file(path_, kPassword);
    const auto files = vfs->files();
    ASSERT_EQ(files.size(), 2u);
    const FileInfo& huge = files[1];
    ASSERT_TRUE(huge.size && huge.mime);
    EXPECT_EQ(huge.size->text, "18446744073709551616");
    EXPECT_FALSE(huge.size->is_text);
    EXPECT_EQ(huge.mime->text, R"({"v":[18446744073709551617]})");
    EXPECT_FALSE(huge.bytes.has_value());
    EXPECT_EQ(files[0].bytes, 2u);

    // A size of 2^64 is refused as any size that is no integer of 0 or more.
    EXPECT_EQ(testing::vfs_error_of([&] { vfs->extract_file("/huge", dir_ / "out"); }),
              "Failed to extract file: file entry /huge: 'size' is not an integer of 0 or more");
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    const auto problems = vfs->audit();
    EXPECT_NE(std::find(problems.begin(), problems.end(), "/huge: 'size' is not a whole number"),
              problems.end());
}

}  // namespace
}  // namespace dolbrix
