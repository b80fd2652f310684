// Faults injected into saving through the file system, and a secure deletion that fails part way.
//
// The container's own tests make each step of the crash-safe rewrite fail beneath `save`; here
// the same steps fail beneath VirtualFileSystem::save, the call the interface makes, and the
// test follows what the user is left with: the message, the vault on disk, the unsaved model,
// and the next save once the disk works again.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/io/secure_delete.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::FailingFileOps;
using testing::FileStep;
using testing::read_file;

constexpr const char* kPassword = "fault-lösen";

// The names in `dir` (the vault's lock leaves none of its own).
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The stored files of the vault on disk, as a new session would find them. Read from the file's
// bytes: the model under test holds the vault's lock meanwhile.
std::map<std::string, std::string> on_disk(const fs::path& vault,
                                           const char* password = kPassword) {
    const auto vfs = testing::peek_vault_file(vault, password);
    std::map<std::string, std::string> files;
    const SecureBytes blob = VirtualFileSystemTestAccess::blob(*vfs);
    for (const auto& path : vfs->list_files()) {
        const auto info = *vfs->get_file_info(path);
        files[path] = std::string(
            reinterpret_cast<const char*>(blob.data()) + info["offset"].get<std::size_t>(),
            info["size"].get<std::size_t>());
    }
    return files;
}

struct FaultCase {
    const char* name;
    FileStep step;
    int error;
    std::size_t partial_bytes;  // a failing write first writes this much for real
};

// Every step of a save, with the failures a full or broken disk gives.
const FaultCase kFaults[] = {
    {"create temp: no permission", FileStep::CreateTemp, EACCES, 0},
    {"first write: disk full", FileStep::Write, ENOSPC, 0},
    {"write: disk full after the header", FileStep::Write, ENOSPC, 38},
    {"write: disk full part way", FileStep::Write, ENOSPC, 150},
    {"write: I/O error", FileStep::Write, EIO, 10},
    {"fchmod", FileStep::Fchmod, EPERM, 0},
    {"fsync: I/O error", FileStep::Fsync, EIO, 0},
    {"fsync: disk full on flush", FileStep::Fsync, ENOSPC, 0},
    {"link: disk full", FileStep::Link, ENOSPC, 0},
    {"rename: read-only file system", FileStep::Rename, EROFS, 0},
};

TEST(SaveFaults, EachFailingStepKeepsTheOldVaultTheUnsavedModelAndALaterSaveSucceeds) {
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kPassword, {{"/first.txt", "first content"}});
    const fs::path vault = dir / "test.vault";
    std::map<std::string, std::string> expected = {{"/first.txt", "first content"}};

    int n = 0;
    for (const auto& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        const std::string name = "/added-" + std::to_string(n++) + ".txt";
        const std::string content(200 + 37 * n, static_cast<char>('a' + n));
        vfs->add_file(dir.write("sources/" + name.substr(1), content), name);
        const std::string old_image = read_file(vault);

        auto ops = std::make_shared<FailingFileOps>(fault.step, fault.error, fault.partial_bytes);
        VaultContainerTestAccess::set_file_ops(VirtualFileSystemTestAccess::container(*vfs), ops);
        try {
            vfs->save(kPassword);
            ADD_FAILURE() << "the save did not fail";
        } catch (const VfsError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Failed to save vault: Failed to write vault file: ", 0), 0U)
                << message;
            EXPECT_NE(message.find(std::strerror(fault.error)), std::string::npos) << message;
        }
        EXPECT_EQ(ops->failures, 1);
        // The old vault, byte for byte, and nothing beside it.
        EXPECT_EQ(read_file(vault), old_image);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"sources", "test.vault"}));
        EXPECT_EQ(on_disk(vault), expected);
        // The model still holds the unsaved file and knows it is unsaved.
        EXPECT_TRUE(vfs->is_dirty());
        EXPECT_TRUE(vfs->file_exists(name));

        VaultContainerTestAccess::set_file_ops(VirtualFileSystemTestAccess::container(*vfs),
                                               default_file_ops());
        vfs->save(kPassword);
        EXPECT_FALSE(vfs->is_dirty());
        expected[name] = content;
    }
    // Every file, once the disk works again, is in the vault.
    EXPECT_EQ(on_disk(vault), expected);
}

// The folder sync comes after the rename: the new vault is then complete on disk, but the save
// is reported failed (the rename may not be durable yet) and the model stays unsaved, so the
// next save writes it once more.
TEST(SaveFaults, AFailingFolderSyncLeavesTheCompleteNewVaultAndTheModelUnsaved) {
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kPassword, {{"/first.txt", "first"}});
    const fs::path vault = dir / "test.vault";
    vfs->add_file(dir.write("sources/second.txt", "second"), "/second.txt");
    VaultContainerTestAccess::set_file_ops(
        VirtualFileSystemTestAccess::container(*vfs),
        std::make_shared<FailingFileOps>(FileStep::FsyncDir, EIO));
    try {
        vfs->save(kPassword);
        ADD_FAILURE() << "the save did not fail";
    } catch (const VfsError& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to save vault: Failed to write vault file: cannot sync folder: "
                     "Input/output error");
    }
    const std::map<std::string, std::string> both = {{"/first.txt", "first"},
                                                     {"/second.txt", "second"}};
    EXPECT_EQ(on_disk(vault), both);
    EXPECT_TRUE(vfs->is_dirty());
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"sources", "test.vault"}));
    VaultContainerTestAccess::set_file_ops(VirtualFileSystemTestAccess::container(*vfs),
                                           default_file_ops());
    vfs->save(kPassword);
    EXPECT_FALSE(vfs->is_dirty());
    EXPECT_EQ(on_disk(vault), both);
}

// A password change that fails at any step before the rename leaves the old vault under the old
// password, the old key kept and the model unsaved; one that fails at the folder sync, after the
// rename, leaves the new vault under the new password, and the kept key follows it so that later
// saves go on under the new password.
TEST(SaveFaults, AFailedPasswordChangeLeavesTheOldVaultUnderTheOldPasswordOrTheNewUnderTheNew) {
    constexpr const char* kNewPassword = "nytt fault-lösen";
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kPassword, {{"/first.txt", "first content"}});
    const fs::path vault = dir / "test.vault";
    VaultContainer& container = VirtualFileSystemTestAccess::container(*vfs);
    vfs->add_file(dir.write("sources/unsaved.txt", "unsaved"), "/unsaved.txt");
    const std::map<std::string, std::string> saved = {{"/first.txt", "first content"}};
    const Bytes old_salt = vfs->kept_key()->salt;

    for (const auto& fault : kFaults) {
        SCOPED_TRACE(fault.name);
        const std::string old_image = read_file(vault);
        auto ops = std::make_shared<FailingFileOps>(fault.step, fault.error, fault.partial_bytes);
        VaultContainerTestAccess::set_file_ops(container, ops);
        try {
            vfs->change_password(kPassword, kNewPassword);
            ADD_FAILURE() << "the change did not fail";
        } catch (const VfsError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("Failed to change password: Failed to write vault file: ", 0),
                      0U)
                << message;
        }
        EXPECT_EQ(ops->failures, 1);
        EXPECT_EQ(read_file(vault), old_image);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"sources", "test.vault"}));
        EXPECT_EQ(on_disk(vault), saved);
        EXPECT_EQ(vfs->kept_key()->salt, old_salt);
        EXPECT_TRUE(vfs->is_dirty());
    }

    VaultContainerTestAccess::set_file_ops(
        container, std::make_shared<FailingFileOps>(FileStep::FsyncDir, EIO));
    try {
        vfs->change_password(kPassword, kNewPassword);
        ADD_FAILURE() << "the change did not fail";
    } catch (const VfsError& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to change password: Failed to write vault file: cannot sync folder: "
                     "Input/output error");
    }
    const std::map<std::string, std::string> both = {{"/first.txt", "first content"},
                                                     {"/unsaved.txt", "unsaved"}};
    EXPECT_EQ(on_disk(vault, kNewPassword), both);
    EXPECT_THROW(on_disk(vault), TagMismatch);
    EXPECT_NE(vfs->kept_key()->salt, old_salt);
    EXPECT_TRUE(vfs->is_dirty());

    // The next save seals under the new key, without being refused as a foreign file.
    VaultContainerTestAccess::set_file_ops(container, default_file_ops());
    vfs->save();
    EXPECT_FALSE(vfs->is_dirty());
    EXPECT_EQ(on_disk(vault, kNewPassword), both);
}

// A batch of deletions in which some fail part way: each path is reported once, in order, and
// nothing but the files asked for is removed or changed: not their neighbours, not the content
// of a folder asked for, not a second name met twice.
TEST(SecureDeleteFaults, FailuresPartWayAreReportedAndTouchNothingElse) {
    testing::TempDir dir;
    const fs::path a = dir.write("batch/a.txt", "delete me");
    const fs::path b = dir.write("batch/b.txt", "and me");
    const fs::path folder = dir / "batch" / "folder";
    dir.write("batch/folder/inside.txt", "inside a folder asked for");
    const fs::path missing = dir / "batch" / "missing.txt";
    const fs::path fifo = dir / "batch" / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path nul_name = fs::path((dir / "batch" / "neighbour.txt").string() + '\0' + "x");
    const std::map<std::string, std::string> bystanders = {
        {"batch/neighbour.txt", "a neighbour"},
        {"batch/a.txt.bak", "similar name"},
        {"batch/folder/inside.txt", "inside a folder asked for"},
        {"elsewhere/a.txt", "same name, other folder"}};
    for (const auto& [name, content] : bystanders) {
        dir.write(name, content);
    }

    const std::vector<fs::path> paths = {a, missing, folder, fifo, nul_name, b, a};
    const DeletionReport report = SecureDelete::secure_delete_multiple(paths);

    EXPECT_EQ(report.success, (std::vector<std::string>{a.string(), b.string()}));
    std::vector<std::string> failed;
    for (const auto& f : report.failed) {
        failed.push_back(f.path);
        EXPECT_FALSE(f.error.empty()) << f.path;
    }
    EXPECT_EQ(failed, (std::vector<std::string>{missing.string(), folder.string(), fifo.string(),
                                                nul_name.string(), a.string()}));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(folder));
    for (const auto& [name, content] : bystanders) {
        EXPECT_EQ(read_file(dir / name), content) << name;
    }
}

}  // namespace
}  // namespace dolbrix
