// The key kept while a vault is open: a save seals under the key the vault was loaded with
// instead of deriving it again, writes what a derivation would have written, and the key goes
// when the container closes.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/crypto/gcm_stream.h"
#include "core/format/container.h"
#include "core/format/vault_header.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

using testing::message_of;
using testing::read_bytes;
using testing::text_of;

// Checks that a container holds on to the key from a successful load, creation or password save,
// and that a save without a password seals under it. Derivations are counted around each step, so
// reuse shows as 0 and a fresh derivation as 1. The fixture puts an empty vault on disk; each test
// opens containers of its own, and a load or a password save has to come before a save without
// one. Results are checked by reading the file back.
constexpr const char* kPw = "pw-kept-key";

IndexJson index_with(const std::string& name, std::size_t size) {
    IndexJson index = IndexJson::object();
    index["timestamp"] = 1.5;
    index["files"] = IndexJson::object();
    IndexJson entry = IndexJson::object();
    entry["offset"] = 0;
    entry["size"] = size;
    index["files"][std::string_view(name)] = std::move(entry);
    return index;
}

// The zlib stream a vault image seals, opened with a key derived from `password` here.
SecureBytes sealed_stream(const Bytes& image, std::string_view password) {
    const VaultHeader header = VaultHeader::parse(ByteView(image).first(VaultHeader::SIZE));
    CryptoManager crypto;
    // Salt and cost come from the image's own header, so the result does not depend on a key that
    // some container keeps.
    const SecureBytes key = crypto.derive_key(password, header.salt, header.kdf_cost());
    return crypto.decrypt(ByteView(image).subspan(VaultHeader::NONCE_OFFSET, 12),
                          ByteView(image).subspan(VaultHeader::PAYLOAD_OFFSET), key,
                          ByteView(image).first(VaultHeader::SIZE));
}

// The counter is shared by all CryptoManager objects, so the difference includes derivations by
// every container used inside `step`.
std::uint64_t derivations_during(const std::function<void()>& step) {
    const std::uint64_t before = CryptoManager::derivations_started();
    step();
    return CryptoManager::derivations_started() - before;
}

class KeptKey : public ::testing::Test {
  protected:
    // `open` closes the container at the end of the scope, which frees the vault's lock for the
    // test body.
    void SetUp() override {
        VaultContainer maker(path);
        OpenContainer open(maker);
        open->create_new(kPw, true);
    }
    testing::TempDir dir;
    const std::filesystem::path path = dir.path() / "kept.vault";
    const std::string content = std::string(3000, 'k') + "end";
    const IndexJson index = index_with("/a.txt", content.size());
    // A view into `content`, not a copy: `content` has to be declared before it and stay
    // unchanged. Its length is 3000 + 3 = 3003 bytes, the size `index` records.
    const ByteView blob{reinterpret_cast<const std::uint8_t*>(content.data()), content.size()};
};

TEST_F(KeptKey, SaveAfterLoadDerivesNothingAndWritesWhatADerivationWould) {
    VaultContainer c(path);
    OpenContainer open(c);
    EXPECT_EQ(derivations_during([&] { (void)dolbrix::testing::load_bytes(c, kPw); }), 1U);
    ASSERT_NE(c.kept_key(), nullptr);

    EXPECT_EQ(derivations_during([&] { dolbrix::testing::save_bytes(c, index, blob); }), 0U);
    const Bytes kept = read_bytes(path);
    EXPECT_EQ(derivations_during([&] { dolbrix::testing::save_bytes(c, kPw, index, blob); }), 1U);
    const Bytes derived = read_bytes(path);

    // Same header; only the nonce and what depends on it differ (the length too, by the few
    // bytes the nonce in the piece table deflates to).
    ASSERT_NEAR(static_cast<double>(kept.size()), static_cast<double>(derived.size()), 4.0);
    EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + VaultHeader::SIZE, derived.begin()));
    EXPECT_NE(
        Bytes(kept.begin() + VaultHeader::NONCE_OFFSET, kept.begin() + VaultHeader::PAYLOAD_OFFSET),
        Bytes(derived.begin() + VaultHeader::NONCE_OFFSET,
              derived.begin() + VaultHeader::PAYLOAD_OFFSET));
    // The streams differ only in the nonce their piece tables name.
    const auto without_table = [](const SecureBytes& stream) {
        auto [metadata, bytes] = VaultContainerTestAccess::deserialize_payload(
            codec::decompress(stream, std::size_t{1} << 20));
        EXPECT_TRUE(metadata.contains(pieces::TABLE_MEMBER));
        metadata.erase(pieces::TABLE_MEMBER);
        return text_of(metadata.dump()) + text_of(bytes);
    };
    EXPECT_EQ(without_table(sealed_stream(kept, kPw)), without_table(sealed_stream(derived, kPw)));

    // Both open with the password in a container that knows no key.
    c.close();
    VaultContainer reader(path);
    OpenContainer reading(reader, OpenMode::read_only);
    EXPECT_EQ(text_of(dolbrix::testing::load_bytes(reader, kPw).second), content);
}

TEST_F(KeptKey, ASaveWithAnotherPasswordDerivesAndThatKeyIsKept) {
    VaultContainer c(path);
    OpenContainer open(c);
    (void)dolbrix::testing::load_bytes(c, kPw);
    EXPECT_EQ(derivations_during([&] { dolbrix::testing::save_bytes(c, "another", index, blob); }),
              1U);
    dolbrix::testing::save_bytes(c, index, blob);  // under the key of "another" now
    c.close();

    VaultContainer reader(path);
    OpenContainer reading(reader, OpenMode::read_only);
    EXPECT_THROW((void)dolbrix::testing::load_bytes(reader, kPw), TagMismatch);
    EXPECT_EQ(text_of(dolbrix::testing::load_bytes(reader, "another").second), content);
}

TEST_F(KeptKey, NoKeyIsKeptBeforeALoadAfterAFailedOneOrAfterClosing) {
    VaultContainer c(path);
    c.open();
    EXPECT_EQ(c.kept_key(), nullptr);
    EXPECT_EQ(message_of<ContainerError>([&] { dolbrix::testing::save_bytes(c, index, blob); }),
              "No key: the vault was not loaded");
    EXPECT_THROW((void)dolbrix::testing::load_bytes(c, "wrong"), TagMismatch);
    EXPECT_EQ(c.kept_key(), nullptr);

    (void)dolbrix::testing::load_bytes(c, kPw);
    ASSERT_NE(c.kept_key(), nullptr);
    EXPECT_THROW((void)dolbrix::testing::load_bytes(c, "wrong"), TagMismatch);
    EXPECT_EQ(c.kept_key(), nullptr) << "a failed load must not leave the earlier key usable";

    (void)dolbrix::testing::load_bytes(c, kPw);
    c.close();
    EXPECT_EQ(c.kept_key(), nullptr);
    c.open();
    EXPECT_THROW(dolbrix::testing::save_bytes(c, index, blob), ContainerError);
    c.close();
}

TEST_F(KeptKey, CreateKeepsItsKeyForTheOpenThatFollows) {
    const std::filesystem::path made = dir.path() / "made.vault";
    VaultContainer maker(made);
    std::optional<DerivedKey> key;
    EXPECT_EQ(derivations_during([&] {
                  OpenContainer open(maker, OpenMode::new_file);
                  open->create_new(kPw, true);
                  key = *open->kept_key();
              }),
              1U);
    EXPECT_EQ(maker.kept_key(), nullptr);

    VaultContainer opener(made);
    OpenContainer open(opener);
    EXPECT_EQ(derivations_during([&] { (void)dolbrix::testing::load_bytes(opener, kPw, &*key); }),
              0U);
    EXPECT_TRUE(dolbrix::testing::load_bytes(opener, kPw).first["files"].empty());

    // A key made for another vault's salt is not used: the password is derived instead.
    EXPECT_EQ(derivations_during([&] {
                  VaultContainer other(path);
                  OpenContainer opened(other, OpenMode::read_only);
                  (void)dolbrix::testing::load_bytes(other, kPw, &*key);
              }),
              1U);
}

TEST_F(KeptKey, ASaveUnderTheKeptKeyRefusesAVaultReplacedOnDisk) {
    VaultContainer c(path);
    OpenContainer open(c);
    (void)dolbrix::testing::load_bytes(c, kPw);
    // Another vault, with its own salt, renamed over ours.
    const std::filesystem::path other = dir.path() / "other.vault";
    {
        VaultContainer maker(other);
        OpenContainer making(maker);
        making->create_new(kPw, true);
    }
    std::filesystem::rename(other, path);
    const Bytes before = read_bytes(path);
    EXPECT_EQ(message_of<ContainerError>([&] { dolbrix::testing::save_bytes(c, index, blob); }),
              "Vault file changed on disk since it was opened");
    EXPECT_EQ(read_bytes(path), before);
}

}  // namespace
}  // namespace dolbrix
