// Changing the password of an open vault: the vault is sealed again under a new salt (a new key,
// not only a new nonce), only the new password opens the file afterwards, and a current password
// that is not the vault's changes nothing at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/crypto/crypto.h"
#include "core/format/container.h"
#include "core/format/vault_header.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr const char* kOld = "gammalt lösen";
constexpr const char* kNew = "nytt lösen 2";

VaultHeader header_of(const fs::path& vault) {
    const std::string image = read_file(vault);
    return VaultHeader::parse(
        ByteView(reinterpret_cast<const std::uint8_t*>(image.data()), VaultHeader::SIZE));
}

// The stored files of the vault file as a new session opening it with `password` finds them.
std::map<std::string, std::string> content_with(const fs::path& vault, const char* password) {
    const auto vfs = testing::peek_vault_file(vault, password);
    const SecureBytes blob = VirtualFileSystemTestAccess::blob(*vfs);
    std::map<std::string, std::string> files;
    for (const auto& path : vfs->list_files()) {
        const auto info = *vfs->get_file_info(path);
        files[path] = std::string(
            reinterpret_cast<const char*>(blob.data()) + info["offset"].get<std::size_t>(),
            info["size"].get<std::size_t>());
    }
    return files;
}

TEST(VfsPassword, TheVaultIsResealedUnderANewSaltAndOnlyTheNewPasswordOpensIt) {
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kOld, {{"/a.txt", "alfa"}, {"/b/c.bin", "charlie"}});
    const fs::path vault = dir / "test.vault";
    const VaultHeader before = header_of(vault);
    // An unsaved change goes out with the new key as well.
    vfs->add_file(dir.write("sources/d.txt", "delta"), "/d.txt");

    vfs->change_password(kOld, kNew);

    const VaultHeader after = header_of(vault);
    EXPECT_NE(after.salt, before.salt);
    EXPECT_EQ(after.version, before.version);
    EXPECT_EQ(after.costs.time_cost, before.costs.time_cost);
    EXPECT_EQ(after.costs.memory_cost, before.costs.memory_cost);
    EXPECT_EQ(after.costs.parallelism, before.costs.parallelism);
    EXPECT_FALSE(vfs->is_dirty());
    const std::map<std::string, std::string> all = {
        {"/a.txt", "alfa"}, {"/b/c.bin", "charlie"}, {"/d.txt", "delta"}};
    EXPECT_EQ(content_with(vault, kNew), all);
    EXPECT_FALSE(testing::vault_opens_with(vault, kOld));

    // The kept key is the new one: the next save seals under it without a password.
    ASSERT_NE(vfs->kept_key(), nullptr);
    EXPECT_TRUE(vfs->kept_key()->belongs_to(after.salt, after.kdf_cost()));
    vfs->add_file(dir.write("sources/e.txt", "echo"), "/e.txt");
    vfs->save();
    EXPECT_EQ(content_with(vault, kNew).at("/e.txt"), "echo");
    EXPECT_EQ(header_of(vault).salt, after.salt);
    EXPECT_FALSE(testing::vault_opens_with(vault, kOld));

    // And the old password is not the current one any more.
    EXPECT_THROW(vfs->change_password(kOld, "tredje"), WrongPasswordError);
    vfs->change_password(kNew, kOld);
    EXPECT_TRUE(testing::vault_opens_with(vault, kOld));
    EXPECT_FALSE(testing::vault_opens_with(vault, kNew));
}

TEST(VfsPassword, ACurrentPasswordThatIsNotTheVaultsChangesNothing) {
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kOld, {{"/a.txt", "alfa"}});
    const fs::path vault = dir / "test.vault";
    vfs->add_file(dir.write("sources/b.txt", "bravo"), "/b.txt");
    const std::string image = read_file(vault);
    const Bytes kept_salt = vfs->kept_key()->salt;

    for (const char* wrong : {"", "gammalt lösen ", "GAMMALT LÖSEN", kNew}) {
        SCOPED_TRACE(wrong);
        try {
            vfs->change_password(wrong, kNew);
            ADD_FAILURE() << "a wrong current password was taken";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::wrong_password);
            EXPECT_STREQ(e.what(), "The current password is not the vault's");
        }
        EXPECT_EQ(read_file(vault), image);
        EXPECT_TRUE(vfs->is_dirty());
        EXPECT_EQ(vfs->kept_key()->salt, kept_salt);
    }
    // The unsaved change still saves under the old password.
    vfs->save();
    EXPECT_EQ(content_with(vault, kOld),
              (std::map<std::string, std::string>{{"/a.txt", "alfa"}, {"/b.txt", "bravo"}}));
}

// What a change costs in key derivations, the slow step: a vault loaded a moment ago with the
// current password (as dolbrix-cli passwd does) costs the load's and the new key's, two in all;
// a vault open for a while checks the typed current password with one derivation, and a wrong
// one is refused after that one alone.
TEST(VfsPassword, AChangeDerivesTheNewKeyAndAtMostOneOtherOne) {
    testing::TempDir dir;
    testing::make_fast_vault(dir, kOld, {{"/a.txt", "alfa"}});
    const fs::path vault = dir / "test.vault";
    const auto load = [&](const char* password) {
        auto container = std::make_unique<VaultContainer>(vault);
        container->open(OpenMode::read_write);
        auto vfs = std::make_unique<VirtualFileSystem>(std::move(container));
        vfs->load(password);
        return vfs;
    };

    std::uint64_t before = CryptoManager::derivations_started();
    load(kOld)->change_loaded_password(kNew);
    EXPECT_EQ(CryptoManager::derivations_started() - before, 2U);
    EXPECT_EQ(content_with(vault, kNew).at("/a.txt"), "alfa");

    auto open = load(kNew);
    const std::string image = read_file(vault);
    before = CryptoManager::derivations_started();
    EXPECT_THROW(open->change_password(kOld, "tredje"), WrongPasswordError);
    EXPECT_EQ(CryptoManager::derivations_started() - before, 1U);
    EXPECT_EQ(read_file(vault), image);

    before = CryptoManager::derivations_started();
    open->change_password(kNew, kOld);
    EXPECT_EQ(CryptoManager::derivations_started() - before, 2U);
    open.reset();
    EXPECT_TRUE(testing::vault_opens_with(vault, kOld));
    EXPECT_FALSE(testing::vault_opens_with(vault, kNew));
}

// The refusals of every save hold for a change as well: nothing is written over a vault that
// another program replaced since it was opened, nor into a vault opened for reading only.
TEST(VfsPassword, AChangeIsRefusedLikeASaveWhereASaveWouldBe) {
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kOld, {{"/a.txt", "alfa"}});
    const fs::path vault = dir / "test.vault";
    const std::string image = read_file(vault);
    fs::remove(vault);
    dir.write("test.vault", image);  // the same bytes, another file
    try {
        vfs->change_password(kOld, kNew);
        ADD_FAILURE() << "the change went over a replaced file";
    } catch (const VfsError& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to change password: Vault file changed on disk since it was opened");
    }
    EXPECT_EQ(read_file(vault), image);
    EXPECT_TRUE(testing::vault_opens_with(vault, kOld));

    vfs.reset();  // its lock goes with it
    auto container = std::make_unique<VaultContainer>(vault);
    container->open(OpenMode::read_only);
    VirtualFileSystem reader(std::move(container));
    reader.load(kOld);
    EXPECT_THROW(reader.change_password(kOld, kNew), VfsError);
    EXPECT_EQ(read_file(vault), image);
}

}  // namespace
}  // namespace dolbrix
