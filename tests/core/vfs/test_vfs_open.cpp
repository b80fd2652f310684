// The engine's ways in from above: a create that holds the vault it made and reads it back under
// the key it derived, the opens of an existing vault by what the caller means to do, the header
// a vault tells without a password, and what lies at the place chosen for a new vault.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "core/crypto/crypto.h"
#include "core/vfs/new_vault.h"
#include "core/vfs/vault_info.h"
#include "core/vfs/vfs.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_unprivileged.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;

// The letters outside ASCII make every create and open with this password pass multi-byte text to
// the key derivation.
constexpr const char* PASSWORD = "korrekt häst batteri";
// `new_file` refuses a path where something already lies, and `true` asks for the fast derivation,
// which the tests read back as `fast_mode`.
constexpr NewVault FAST{NewVaultTarget::new_file, true};

// The kind and reason of what `run` throws; none when it throws nothing.
struct Failure {
    // Empty means that nothing was thrown. `reason` cannot tell this, since its default,
    // `unknown`, is a value an error might carry too.
    std::optional<ErrorKind> kind;
    ErrorReason reason = ErrorReason::unknown;
    std::string message;
};

// Catches `Error` only, so an exception of another type leaves this function and fails the test.
// What `run` returns is dropped, and a file system it opened as a temporary is closed again before
// this returns.
template <class Run>
Failure failure_of(const Run& run) {
    try {
        run();
    } catch (const Error& e) {
        return {e.kind(), e.reason(), e.what()};
    }
    return {};
}

TEST(VfsCreate, HoldsTheNewVaultAndReadsItBackWithOneDerivation) {
    testing::TempDir dir;
    const fs::path vault = dir / "nytt.vault";
    // The counter is shared by the whole process, so the tests compare differences and not totals
    // that depend on which tests ran earlier.
    const std::uint64_t before = CryptoManager::derivations_started();
    auto made = VirtualFileSystem::create(vault, PASSWORD, FAST);
    // Held from its making on: nobody takes the new vault before the open that follows.
    EXPECT_EQ(failure_of([&] { VirtualFileSystem::open(vault, OpenIntent::read); }).kind,
              ErrorKind::vault_in_use);
    // Takes no password: the key derived by `create` is still held, which is why the count below
    // stays at one.
    made->load();
    EXPECT_EQ(CryptoManager::derivations_started() - before, 1U);
    EXPECT_EQ(made->get_file_count(), 0u);
    EXPECT_FALSE(made->is_read_only());
    // The mask drops the file type bits, leaving only the permissions to compare.
    EXPECT_EQ(testing::mode_of(vault) & 0777, 0600u);

    // Saved under the kept key, and then a vault like any other.
    made->add_file(dir.write("a.txt", "A"), "/a.txt");
    made->save();
    EXPECT_EQ(CryptoManager::derivations_started() - before, 1U);
    // Ends the hold on the vault. Without it the open below would meet `vault_in_use`, as the one
    // above did.
    made.reset();
    EXPECT_TRUE(read_vault_info(vault).fast_mode) << "the derivation asked for";
    EXPECT_EQ(VirtualFileSystem::open(vault, PASSWORD, OpenIntent::read)->list_files(),
              std::vector<std::string>{"/a.txt"});
}

TEST(VfsCreate, NeverReplacesAVaultNorAFileThatWasNotGivenUp) {
    testing::TempDir dir;
    const fs::path vault = dir / "huvud.vault";
    testing::create_fast_vault_file(vault, "det gamla");
    const std::string image = testing::read_file(vault);
    const Failure over_vault = failure_of([&] {
        // `replace_other_file` gives up a file of another kind only. A vault stays even then, and
        // even though its password differs from the one given here.
        VirtualFileSystem::create(vault, PASSWORD, {NewVaultTarget::replace_other_file, true});
    });
    EXPECT_EQ(over_vault.kind, ErrorKind::container);
    EXPECT_EQ(over_vault.message, "Refusing to replace the existing vault " + vault.string());
    EXPECT_NE(failure_of([&] { VirtualFileSystem::create(vault, PASSWORD, FAST); }).kind,
              std::nullopt);
    // The whole content is compared, so a refused create that had truncated or partly written the
    // vault would show.
    EXPECT_EQ(testing::read_file(vault), image);

    const fs::path other = dir.write("nytt.vault", "någon annans fil");
    EXPECT_NE(failure_of([&] { VirtualFileSystem::create(other, PASSWORD, FAST); }).kind,
              std::nullopt);
    EXPECT_EQ(testing::read_file(other), "någon annans fil");
}

TEST(VfsCreate, AFileGivenUpBecomesTheVaultForItsOwnerOnly) {
    testing::TempDir dir;
    const fs::path path = dir.write("anteckningar.vault", "inköpslista");
    // Starts wider than a vault's mode, so that 0600 below proves the old permissions were not
    // carried over to the new vault.
    fs::permissions(path, fs::perms(0644));
    auto made =
        VirtualFileSystem::create(path, PASSWORD, {NewVaultTarget::replace_other_file, true});
    EXPECT_EQ(testing::mode_of(path) & 0777, 0600u);
    made->load();
    EXPECT_EQ(made->get_file_count(), 0u);
    EXPECT_TRUE(testing::vault_opens_with(path, PASSWORD));
}

TEST(VfsOpen, TheIntentChoosesReadingOrWriting) {
    testing::TempDir dir;
    const fs::path vault = dir / "valv.vault";
    testing::create_fast_vault_file(vault, PASSWORD);
    // Each file system here is a temporary that dies with its statement. The order needs this: a
    // reader still open would make the `change` on the next line fail with `vault_in_use`.
    EXPECT_TRUE(VirtualFileSystem::open(vault, OpenIntent::read)->is_read_only());
    EXPECT_FALSE(VirtualFileSystem::open(vault, OpenIntent::change)->is_read_only());
    EXPECT_FALSE(VirtualFileSystem::open(vault, OpenIntent::as_allowed)->is_read_only());
    // Readers sit beside each other; a writer holds the vault alone.
    const auto reader = VirtualFileSystem::open(vault, OpenIntent::read);
    // Opened while `reader` is still held, so this succeeds only if readers share the vault.
    EXPECT_TRUE(VirtualFileSystem::open(vault, OpenIntent::read));
    EXPECT_EQ(failure_of([&] { VirtualFileSystem::open(vault, OpenIntent::change); }).kind,
              ErrorKind::vault_in_use);
}

TEST(VfsOpen, AVaultThatCannotBeSavedOpensReadOnlyWhereAllowed) {
    testing::TempDir dir;
    const fs::path vault = dir / "valv.vault";
    testing::create_fast_vault_file(vault, PASSWORD);
    // Leaves the owner reading and nothing else, so saving is what the new owner is denied.
    fs::permissions(vault, fs::perms(0400));
    // File and folder change hands because the superuser is not bound by mode bits: run as root,
    // the open for change would succeed.
    testing::give_to_unprivileged(vault.string());
    testing::give_to_unprivileged(dir.path().string());
    // The findings come back as one text and are compared outside the unprivileged run.
    const std::string seen = testing::run_unprivileged([&] {
        const bool read_only =
            VirtualFileSystem::open(vault, OpenIntent::as_allowed)->is_read_only();
        // The `as_allowed` file system above is already closed, so what refuses this open is the
        // permission and not a hold on the vault.
        const Failure change =
            failure_of([&] { VirtualFileSystem::open(vault, OpenIntent::change); });
        return std::string(read_only ? "read-only" : "writable") + " " +
               (change.reason == ErrorReason::no_permission ? "refused" : "opened");
    });
    EXPECT_EQ(seen, "read-only refused");
}

TEST(VfsOpen, ALoadWithoutPasswordNeedsTheKeyOfThisVerySalt) {
    testing::TempDir dir;
    const fs::path vault = dir / "valv.vault";
    testing::create_fast_vault_file(vault, PASSWORD);
    // An open by intent alone gives no key. It succeeds, and the failure comes first from `load`.
    const Failure keyless =
        failure_of([&] { VirtualFileSystem::open(vault, OpenIntent::read)->load(); });
    EXPECT_EQ(keyless.kind, ErrorKind::vfs);
    EXPECT_EQ(keyless.message, "Failed to load vault: No key: the vault was not loaded");

    // A salt changed in place: the kept key is not the header's, and no key is derived to say so.
    auto made = VirtualFileSystem::create(dir / "nytt.vault", PASSWORD, FAST);
    {
        // `in` together with `out` keeps the content, where `out` alone would truncate the file.
        // The inner block closes the stream, so the bytes are written before `load` reads them.
        std::fstream file(dir / "nytt.vault", std::ios::in | std::ios::out | std::ios::binary);
        // The salt is the 16 bytes from offset 10, after the magic and the two version bytes.
        // Bytes 10 and 11 are overwritten and the file keeps its length.
        file.seekp(10);
        file.put('\x5A');
        file.put('\x5A');
    }
    // Taken after `create`, whose own derivation must not count. The difference of zero then shows
    // that `load` compared salts and did not derive a key from the changed one.
    const std::uint64_t before = CryptoManager::derivations_started();
    const Failure changed = failure_of([&] { made->load(); });
    EXPECT_EQ(changed.kind, ErrorKind::vfs);
    EXPECT_EQ(changed.reason, ErrorReason::changed_on_disk);
    EXPECT_EQ(CryptoManager::derivations_started() - before, 0U);
}

TEST(VaultInfoOf, TellsTheHeaderWithoutAPassword) {
    testing::TempDir dir;
    const fs::path vault = dir / "valv.vault";
    testing::create_fast_vault_file(vault, PASSWORD);
    const std::string image = testing::read_file(vault);
    const VaultInfo info = read_vault_info(vault);
    EXPECT_EQ(info.format_version, 1);
    // Compared with the raw bytes of the file, so the check does not lean on the parser it tests.
    EXPECT_EQ(std::string(info.salt.begin(), info.salt.end()), image.substr(10, 16));
    EXPECT_EQ(info.time_cost, 2u);
    // The unit is KiB: 64 * 1024 = 65536 KiB, which is 64 MiB.
    EXPECT_EQ(info.memory_cost_kib, 64u * 1024);
    EXPECT_EQ(info.parallelism, 2u);
    EXPECT_TRUE(info.fast_mode);
    // Header, nonce and tag.
    EXPECT_EQ(VaultInfo::FRAME_BYTES, 38u + 12 + 16);

    // 60 bytes are fewer than the 66 of `FRAME_BYTES`, yet the message speaks of the magic bytes
    // and not of the length.
    const Failure junk =
        failure_of([&] { read_vault_info(dir.write("skräp.vault", std::string(60, 'x'))); });
    EXPECT_EQ(junk.reason, ErrorReason::not_a_vault);
    EXPECT_EQ(junk.message, "Invalid vault file: wrong magic bytes");
}

// `content` is a `std::string` and no literal, as one case carries a whole vault image with zero
// bytes in it.
struct Case {
    const char* name;
    std::string content;
    TargetFile expected;
};

TEST(TargetFileAt, TellsVaultsFromOtherFilesByTheHeaderCheck) {
    testing::TempDir dir;
    testing::create_fast_vault_file(dir / "valv.vault", "lösen");
    std::string other_version = testing::read_file(dir / "valv.vault");
    // The version was 1 with a high byte of 0, so it now reads 9. Such a file still counts as a
    // vault and is not offered for replacement.
    other_version[9] = 9;  // the version field's low byte
    // Covers content shorter than the 38-byte header, down to nothing at all, and content long
    // enough but without the magic. The eight bytes of `kort.vault` are too few for a header,
    // whatever they spell.
    const Case cases[] = {
        {"text.vault", "hej", TargetFile::other},
        {"tom.vault", "", TargetFile::other},
        {"kort.vault", "ZQVAULT2", TargetFile::other},
        {"lång-text.vault", std::string(4096, 'x'), TargetFile::other},
        {"annan-version.vault", other_version, TargetFile::vault},
    };
    EXPECT_EQ(target_file_at(dir / "valv.vault"), TargetFile::vault);
    EXPECT_EQ(target_file_at(dir / "inget.vault"), TargetFile::none);
    for (const Case& c : cases) {
        EXPECT_EQ(target_file_at(dir.write(c.name, c.content)), c.expected) << c.name;
    }
}

TEST(TargetFileAt, AFolderOrAFifoIsNoFileToReplace) {
    testing::TempDir dir;
    fs::create_directory(dir / "mapp.vault");
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
    // The check must therefore settle the file type without such an open, or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo.vault").c_str(), 0600), 0);
    // The link is followed: what counts is the folder it leads to.
    fs::create_symlink(dir / "mapp.vault", dir / "länk.vault");
    EXPECT_EQ(target_file_at(dir / "mapp.vault"), TargetFile::not_a_file);
    EXPECT_EQ(target_file_at(dir / "fifo.vault"), TargetFile::not_a_file);
    EXPECT_EQ(target_file_at(dir / "länk.vault"), TargetFile::not_a_file);
}

}  // namespace
}  // namespace dolbrix
