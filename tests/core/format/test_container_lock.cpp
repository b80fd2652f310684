// One writer at a time: the lock on the vault file, whatever name reaches it, read-only opens, and
// vaults that this process may read but not write (mode 0400, a folder without write permission),
// checked in a child that has given up root.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/mount.h>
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

// Every name in the vault's folder other than the vault itself.
std::vector<std::string> beside(const fs::path& vault) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(vault.parent_path())) {
        if (entry.path() != vault) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// The lock lives on the vault file: a save renames a new file over the old one, locked before
// it takes the name, and the writer keeps the vault through every save. Nothing of the lock is
// left on disk, while the vault is open or after.
TEST_F(VaultLock, TheLockFollowsEverySaveAndLeavesNothingBeside) {
    auto writer = testing::open_vault_file(vault, kPw);
    const auto inode = [this] {
        struct stat st {};
        ::stat(vault.c_str(), &st);
        return st.st_ino;
    };
    const fs::path source = dir.write("a.txt", "A");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto before = inode();
        writer->add_file(source, "/a" + std::to_string(round) + ".txt");
        writer->save(kPw);
        ASSERT_NE(inode(), before);  // a new file has the vault's name

        VaultContainer other(vault);
        EXPECT_EQ(message_of<VaultInUseError>([&] { other.open(OpenMode::read_only); }), kInUse);
        EXPECT_EQ(message_of<VaultInUseError>([&] { other.open(OpenMode::read_write); }), kInUse);
    }
    EXPECT_EQ(beside(vault), std::vector<std::string>{"a.txt"});

    writer.reset();  // the last holder of the file system: its container closes
    VaultContainer other(vault);
    EXPECT_NO_THROW(other.open(OpenMode::read_write));
    other.close();
    EXPECT_EQ(beside(vault), std::vector<std::string>{"a.txt"});
}

// One file, several ways to it: a hard link, a symbolic link, a second hard link in another
// folder. Whichever name the first took, a writer through any other is refused, and a reader
// beside a reader is not.
TEST_F(VaultLock, EveryNameOfTheFileSharesOneLock) {
    const fs::path other_folder = dir / "annan";
    fs::create_directories(other_folder);
    const fs::path hard = other_folder / "w.vault";
    const fs::path soft = dir / "länk.vault";
    fs::create_hard_link(vault, hard);
    fs::create_symlink(vault, soft);
    const std::string image = read_file(vault);
    for (const fs::path& first : {vault, hard, soft}) {
        for (const fs::path& second : {vault, hard, soft}) {
            SCOPED_TRACE(first.filename().string() + " then " + second.filename().string());
            VaultContainer a(first);
            VaultContainer b(second);
            a.open(OpenMode::read_write);
            EXPECT_EQ(message_of<VaultInUseError>([&] { b.open(OpenMode::read_write); }), kInUse);
            EXPECT_EQ(message_of<VaultInUseError>([&] { b.open(OpenMode::read_only); }), kInUse);
            a.close();
            a.open(OpenMode::read_only);
            EXPECT_NO_THROW(b.open(OpenMode::read_only));
            EXPECT_EQ(message_of<VaultInUseError>([&] {
                          VaultContainer c(second);
                          c.open(OpenMode::read_write);
                      }),
                      kInUse);
        }
    }
    EXPECT_EQ(read_file(vault), image);
    EXPECT_EQ(beside(hard), std::vector<std::string>{});
}

// The vault's folder bound at a second place (root only; skipped where no mount can be made):
// the same file through two mounts is locked once, before and after a save through either.
TEST_F(VaultLock, AFolderBoundAtASecondPlaceSharesTheLock) {
    const fs::path folder = dir / "valv";
    const fs::path bound = dir / "bunden";
    fs::create_directories(folder);
    fs::create_directories(bound);
    fs::rename(vault, folder / "lås.vault");
    if (::mount(folder.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{bound};
    auto writer = testing::open_vault_file(folder / "lås.vault", kPw);
    VaultContainer other(bound / "lås.vault");
    EXPECT_EQ(message_of<VaultInUseError>([&] { other.open(OpenMode::read_write); }), kInUse);
    writer->add_file(dir.write("a.txt", "A"), "/a.txt");
    writer->save(kPw);
    EXPECT_EQ(message_of<VaultInUseError>([&] { other.open(OpenMode::read_only); }), kInUse);
    writer.reset();
    EXPECT_NO_THROW(other.open(OpenMode::read_write));
    EXPECT_EQ(beside(bound / "lås.vault"), std::vector<std::string>{});
}

// A save through one hard link gives that name a new file; the other name keeps the old file,
// which from then on is a vault of its own that nobody holds. The link count tells it before.
TEST_F(VaultLock, ASaveThroughOneHardLinkSeparatesTheNames) {
    const fs::path other = dir / "w.vault";
    fs::create_hard_link(vault, other);
    const std::string image = read_file(vault);
    auto writer = testing::open_vault_file(vault, kPw);
    {
        VaultContainer probe(other);
        EXPECT_EQ(message_of<VaultInUseError>([&] { probe.open(OpenMode::read_write); }), kInUse);
        VaultContainer single(dir / "ensam.vault");
        single.open(OpenMode::new_file);
        EXPECT_EQ(single.link_count(), 1u);
        EXPECT_EQ(VaultContainer(vault).link_count(), 0u);  // closed
    }
    EXPECT_EQ(writer->vault_link_count(), 2u);
    writer->add_file(dir.write("a.txt", "A"), "/a.txt");
    writer->save(kPw);
    EXPECT_EQ(writer->vault_link_count(), 1u);
    EXPECT_EQ(read_file(other), image);
    VaultContainer old_file(other);
    EXPECT_NO_THROW(old_file.open(OpenMode::read_write));  // nobody holds the old file
    EXPECT_EQ(old_file.link_count(), 1u);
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
    testing::give_to_unprivileged(folder.string());
    const std::string image = read_file(copy);

    EXPECT_EQ(seen_by_child(copy),
              "not writable | Failed to open vault file: Permission denied | read 0 file(s)");
    EXPECT_EQ(beside(copy), std::vector<std::string>{});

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

// In a folder without write permission (as on a backup medium) a reader still takes the lock,
// which is the file's own: beside a writer it is refused, beside another reader it is not.
TEST_F(VaultPermissions, WithoutAWritableFolderAReaderStillLocks) {
    const fs::path folder = dir / "arkiv";  // root's, 0755
    const fs::path readable = copy_in(folder, 0444);
    const std::string refused_writer =
        "not writable | Failed to open vault file: Permission denied";
    EXPECT_EQ(seen_by_child(readable), refused_writer + " | read 0 file(s)");
    {
        VaultContainer writer(readable);  // root may write the file
        writer.open();
        EXPECT_EQ(seen_by_child(readable), refused_writer + " | read failed: " + kInUse);
    }
    VaultContainer reader(readable);
    reader.open(OpenMode::read_only);
    EXPECT_EQ(seen_by_child(readable), refused_writer + " | read 0 file(s)");
    EXPECT_EQ(beside(readable), std::vector<std::string>{});
}

}  // namespace
}  // namespace dolbrix
