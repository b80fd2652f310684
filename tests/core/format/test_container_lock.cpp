// One writer at a time: the lock beside the vault, read-only opens, and vaults that this process
// may read but not write (mode 0400, a folder without write permission), checked in a child that
// has given up root.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "support/temp_dir.h"
#include "support/test_text.h"
#include "support/vault_fixture.h"
#include "support/vfs_memory.h"
#include "support/vfs_unprivileged.h"

namespace dolbrix {
namespace {

using testing::message_of;

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr const char* kPw = "lås-lösen";
constexpr const char* kInUse = "Vault is in use by another program";

const char* mode_name(OpenMode mode) {
    switch (mode) {
        case OpenMode::read_write:
            return "read_write";
        case OpenMode::read_only:
            return "read_only";
        case OpenMode::new_file:
            return "new_file";
    }
    return "?";
}

class VaultLock : public ::testing::Test {
  protected:
    void SetUp() override { testing::create_fast_vault_file(vault, kPw); }

    TempDir dir;
    fs::path vault = dir / "lås.vault";
    fs::path lock = dir / ".lås.vault.lock";
};

TEST_F(VaultLock, AWriterExcludesEveryoneWhileReadersShare) {
    struct Case {
        OpenMode first;
        OpenMode second;
        bool shared;
    };
    const Case cases[] = {
        {OpenMode::read_write, OpenMode::read_write, false},
        {OpenMode::read_write, OpenMode::read_only, false},
        {OpenMode::read_only, OpenMode::read_write, false},
        {OpenMode::read_only, OpenMode::read_only, true},
    };
    const std::string image = read_file(vault);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(mode_name(c.first)) + " then " + mode_name(c.second));
        VaultContainer first(vault);
        VaultContainer second(vault);
        first.open(c.first);
        if (c.shared) {
            EXPECT_NO_THROW(second.open(c.second));
            EXPECT_TRUE(second.is_open());
        } else {
            // Refused at once (the lock is tried, never waited for), as a container error.
            EXPECT_EQ(message_of<VaultInUseError>([&] { second.open(c.second); }), kInUse);
            EXPECT_EQ(message_of<ContainerError>([&] { second.open(c.second); }), kInUse);
            EXPECT_FALSE(second.is_open());
            // Once the first lets go, the second gets in.
            first.close();
            EXPECT_NO_THROW(second.open(c.second));
        }
    }
    EXPECT_EQ(read_file(vault), image);
}

// The lock lives on a file of its own: a save renames a new vault file over the old one, and the
// writer keeps the vault through every save. The lock file is never removed.
TEST_F(VaultLock, TheLockOutlivesEverySaveAndGoesWithTheLastHolder) {
    auto writer = testing::open_vault_file(vault, kPw);
    const auto inode = [this] {
        struct stat st {};
        ::stat(vault.c_str(), &st);
        return st.st_ino;
    };
    const auto before = inode();
    writer->add_file(dir.write("a.txt", "A"), "/a.txt");
    writer->save(kPw);
    ASSERT_NE(inode(), before);  // a new file has the vault's name

    VaultContainer other(vault);
    EXPECT_EQ(message_of<VaultInUseError>([&] { other.open(OpenMode::read_only); }), kInUse);
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600U);

    writer.reset();  // the last holder of the file system: its container closes
    EXPECT_NO_THROW(other.open(OpenMode::read_write));
    EXPECT_TRUE(fs::exists(lock));
}

// A link put where the lock file belongs is not followed: the writer is refused and the file
// the link points to is neither created nor locked.
TEST_F(VaultLock, ALinkInPlaceOfTheLockFileIsRefused) {
    const fs::path target = dir / "elsewhere";
    fs::remove(lock);  // left by the vault's creation
    fs::create_symlink(target, lock);
    VaultContainer c(vault);
    const std::string message = message_of<ContainerError>([&] { c.open(); });
    EXPECT_EQ(message.rfind("Failed to open vault file: cannot lock .lås.vault.lock: ", 0), 0U)
        << message;
    EXPECT_FALSE(c.is_open());
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(VaultLock, AReadOnlyOpenNeverCreatesOrWritesTheVault) {
    const fs::path missing = dir / "saknas.vault";
    VaultContainer absent(missing);
    EXPECT_EQ(message_of<ContainerError>([&] { absent.open(OpenMode::read_only); }),
              "Failed to open vault file: No such file or directory");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(dir / ".saknas.vault.lock"));

    const std::string image = read_file(vault);
    auto container = std::make_unique<VaultContainer>(vault);
    container->open(OpenMode::read_only);
    EXPECT_TRUE(container->is_read_only());
    VaultContainer& c = *container;
    const std::string refused = "Vault was opened read-only";
    EXPECT_EQ(message_of<VaultReadOnlyError>([&] { c.create_new(kPw, true); }), refused);
    EXPECT_EQ(message_of<VaultReadOnlyError>([&] { c.save(kPw, IndexJson::object(), {}); }),
              refused);

    // Through the file system: loaded, changed in memory, refused at the save and kept dirty.
    VirtualFileSystem vfs(std::move(container));
    vfs.load(kPw);
    vfs.add_file(dir.write("b.txt", "B"), "/b.txt");
    EXPECT_EQ(testing::vfs_error_of([&] { vfs.save(kPw); }),
              "Failed to save vault: Vault was opened read-only");
    EXPECT_TRUE(vfs.is_dirty());
    EXPECT_EQ(read_file(vault), image);
}

// ---- Vaults this process may read but not write ----

class VaultPermissions : public VaultLock {
  protected:
    void SetUp() override {
        VaultLock::SetUp();
        ::chmod(dir.path().c_str(), 0755);  // the unprivileged child walks through it
    }

    // A copy of the vault in `folder`, with `mode`, owned by the unprivileged user.
    fs::path copy_in(const fs::path& folder, mode_t mode) {
        fs::create_directories(folder);
        const fs::path copy = folder / "kopia.vault";
        fs::copy_file(vault, copy);
        ::chmod(copy.c_str(), mode);
        testing::give_to_unprivileged(copy.string());
        return copy;
    }

    // What the child sees of `path`: whether it could be saved, how a read-write open ends, and
    // the file count a read-only open loads (or its failure).
    static std::string seen_by_child(const fs::path& path) {
        return testing::run_unprivileged([&] {
            std::string seen = VaultContainer::is_writable(path) ? "writable" : "not writable";
            VaultContainer rw(path);
            seen += " | " + message_of<ContainerError>([&] { rw.open(); });
            try {
                auto ro = std::make_unique<VaultContainer>(path);
                ro->open(OpenMode::read_only);
                VirtualFileSystem vfs(std::move(ro));
                vfs.load(kPw);
                seen += " | read " + std::to_string(vfs.get_file_count()) + " file(s)";
            } catch (const std::exception& e) {
                seen += std::string(" | read failed: ") + e.what();
            }
            return seen;
        });
    }
};

TEST_F(VaultPermissions, AVaultWithMode0400IsReadBesideOtherReadersButNeverByAWriter) {
    const fs::path folder = dir / "egen";
    const fs::path copy = copy_in(folder, 0400);
    testing::give_to_unprivileged(folder.string());  // its own folder: the lock file can be made
    const std::string image = read_file(copy);

    EXPECT_EQ(seen_by_child(copy),
              "not writable | Failed to open vault file: Permission denied | read 0 file(s)");
    EXPECT_TRUE(fs::is_regular_file(folder / ".kopia.vault.lock"));

    // With a writer at work the reader is refused; beside another reader it is not.
    {
        VaultContainer writer(copy);
        writer.open();
        EXPECT_EQ(seen_by_child(copy),
                  std::string("not writable | Failed to open vault file: Permission denied | "
                              "read failed: ") +
                      kInUse);
    }
    VaultContainer reader(copy);
    reader.open(OpenMode::read_only);
    EXPECT_EQ(seen_by_child(copy),
              "not writable | Failed to open vault file: Permission denied | read 0 file(s)");
    EXPECT_EQ(read_file(copy), image);
}

// Where no lock file can be made (a folder without write permission, as on a backup medium) a
// reader goes on without one, and a writer, whose save could not replace the file anyway, is
// refused.
TEST_F(VaultPermissions, WithoutAWritableFolderAReaderGoesOnWithoutALock) {
    const fs::path folder = dir / "arkiv";  // root's, 0755
    const fs::path readable = copy_in(folder, 0444);
    EXPECT_EQ(seen_by_child(readable),
              "not writable | Failed to open vault file: Permission denied | read 0 file(s)");

    fs::remove(readable);
    const fs::path writable = copy_in(folder, 0666);
    EXPECT_EQ(seen_by_child(writable),
              "not writable | Failed to open vault file: cannot lock .kopia.vault.lock: "
              "Permission denied | read 0 file(s)");
    EXPECT_FALSE(fs::exists(folder / ".kopia.vault.lock"));
}

}  // namespace
}  // namespace dolbrix
