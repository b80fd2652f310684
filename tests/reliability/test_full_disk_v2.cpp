// A format-2 append that fails part way (the disk full at any byte of it, a sync that fails)
// throws a clear error, leaves the vault file exactly as its last commit left it, and the next
// save, once the disk has room again, commits the change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/format/v2/layout.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPassword = "full-disk-lösen";

// The real calls, except that pwrite finds only `room` bytes free, or when `commit_room` is set,
// only that much once it is handed a commit frame (a write beyond the room is cut short, and the
// retry of its rest fails with ENOSPC); and the `failing_sync`-th fdatasync fails with EIO.
class FullDiskOps : public FileOps {
  public:
    std::optional<std::size_t> room;
    std::optional<std::size_t> commit_room;
    int failing_sync = 0;
    Bytes last;  // what the last pwrite was given

    ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        last.assign(bytes, bytes + size);
        if (commit_room && is_commit(last)) {
            room = commit_room;
            commit_room.reset();
        }
        if (room) {
            if (*room == 0) {
                errno = ENOSPC;
                return -1;
            }
            size = std::min(size, *room);
        }
        const ssize_t n = FileOps::pwrite(fd, data, size, offset);
        if (n > 0 && room) {
            *room -= static_cast<std::size_t>(n);
        }
        return n;
    }
    static bool is_commit(const Bytes& frame) {
        return frame.size() == v2::COMMIT_FRAME &&
               std::equal(v2::COMMIT_MARK, v2::COMMIT_MARK + v2::COMMIT_MARK_SIZE, frame.begin());
    }
    int fdatasync(int fd) override {
        if (failing_sync > 0 && --failing_sync == 0) {
            errno = EIO;
            return -1;
        }
        return FileOps::fdatasync(fd);
    }
};

std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245U + 12345U;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

const std::string kKeep = noise(5000, 1);
const std::string kNew = noise(30000, 2);

struct Vault {
    fs::path path;
    std::unique_ptr<VirtualFileSystem> vfs;
    std::shared_ptr<FullDiskOps> ops = std::make_shared<FullDiskOps>();
};

// A format-2 vault holding /keep.txt, committed, with /new.bin added but not saved.
Vault vault_with_change(const testing::TempDir& dir, const std::string& name) {
    Vault vault;
    vault.path = dir / name;
    vault.vfs =
        VirtualFileSystem::create(vault.path, kPassword, NewVault{.fast_mode = true, .format = 2});
    vault.vfs->load();
    vault.vfs->add_file(dir.write(name + "-sources/keep.txt", kKeep), "/keep.txt");
    vault.vfs->save();
    vault.vfs->add_file(dir.write(name + "-sources/new.bin", kNew), "/new.bin");
    VaultContainerTestAccess::set_file_ops(VirtualFileSystemTestAccess::container(*vault.vfs),
                                           vault.ops);
    return vault;
}

// The files of the vault at `path`, opened as the next session would, read from a copy (the
// original's lock is held); fails the test on warnings.
std::map<std::string, std::string> files_of(const fs::path& path, const testing::TempDir& dir) {
    const fs::path copy = dir / "copy.vault";
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    const auto vfs = VirtualFileSystem::open(copy, kPassword, OpenIntent::read);
    EXPECT_TRUE(vfs->load_warnings().empty());
    std::map<std::string, std::string> files;
    const SecureBytes blob = VirtualFileSystemTestAccess::blob(*vfs);
    for (const std::string& name : vfs->list_files()) {
        const auto info = *vfs->get_file_info(name);
        files[name] = std::string(
            blob.begin() + static_cast<std::ptrdiff_t>(info["offset"].get<std::size_t>()),
            blob.begin() + static_cast<std::ptrdiff_t>(info["offset"].get<std::size_t>() +
                                                       info["size"].get<std::size_t>()));
    }
    return files;
}

struct Fault {
    std::string name;
    std::optional<std::size_t> room;         // free bytes for the append
    std::optional<std::size_t> commit_room;  // free bytes once the commit is written
    int failing_sync;
    ErrorReason reason;
    const char* message;
};

class FullDisk : public ::testing::Test {
  protected:
    void run(const Fault& fault) {
        SCOPED_TRACE(fault.name);
        Vault vault = vault_with_change(dir_, fault.name + ".vault");
        const Bytes before = testing::read_bytes(vault.path);
        vault.ops->room = fault.room;
        vault.ops->commit_room = fault.commit_room;
        vault.ops->failing_sync = fault.failing_sync;
        try {
            vault.vfs->save();
            ADD_FAILURE() << "the save went through";
        } catch (const Error& e) {
            EXPECT_EQ(e.reason(), fault.reason) << e.what();
            EXPECT_STREQ(e.what(), fault.message);
        }
        // The file is as the last commit left it, and opens so.
        EXPECT_EQ(testing::read_bytes(vault.path), before);
        EXPECT_EQ(files_of(vault.path, dir_),
                  (std::map<std::string, std::string>{{"/keep.txt", kKeep}}));
        EXPECT_TRUE(vault.vfs->is_dirty());

        // With room again, the next save commits the change.
        vault.ops->room.reset();
        vault.ops->commit_room.reset();
        vault.ops->failing_sync = 0;
        vault.vfs->save();
        EXPECT_FALSE(vault.vfs->is_dirty());
        EXPECT_EQ(files_of(vault.path, dir_),
                  (std::map<std::string, std::string>{{"/keep.txt", kKeep}, {"/new.bin", kNew}}));
    }

    testing::TempDir dir_;
};

TEST_F(FullDisk, AFailedAppendLeavesTheLastCommitAndTheNextSaveCommits) {
    // The append writes the new file's chunk (stored: it does not compress), the record, and
    // the commit last.
    Vault measured = vault_with_change(dir_, "measured.vault");
    measured.vfs->save();
    ASSERT_TRUE(FullDiskOps::is_commit(measured.ops->last));
    measured.vfs.reset();
    const std::size_t chunk = v2::DATA_FRAME_OVERHEAD + 1 + kNew.size();

    const auto full = [](const std::string& where, std::optional<std::size_t> room,
                         std::optional<std::size_t> commit_room = std::nullopt) {
        return Fault{"the disk full " + where,
                     room,
                     commit_room,
                     0,
                     ErrorReason::disk_full,
                     "Failed to save vault: Failed to write vault file: No space left on device"};
    };
    const std::vector<Fault> faults = {
        full("at once", 0),
        full("after a byte", 1),
        full("inside the chunk", 4096),
        full("at the record", chunk),
        full("inside the record", chunk + 100),
        full("at the commit", std::nullopt, 0),
        full("inside the commit", std::nullopt, 40),
        {"the sync before the commit fails", std::nullopt, std::nullopt, 1, ErrorReason::unknown,
         "Failed to save vault: Failed to write vault file: Input/output error"},
        {"the sync after the commit fails", std::nullopt, std::nullopt, 2, ErrorReason::unknown,
         "Failed to save vault: Failed to write vault file: Input/output error"},
    };
    for (const Fault& fault : faults) {
        run(fault);
    }
}

}  // namespace
}  // namespace dolbrix
