// A larger file added to a vault is not held in memory: the save (or an extraction before it)
// reads it again from where it lies, and only if it is still the very file read at the add, with
// the same bytes. Anything else refuses that save or extraction, leaves the vault file as it was
// and the model unsaved, so that the user can take the file out of the list and save the rest.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vfs/vfs.h"
#include "support/child_memory.h"
#include "support/piece_content.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "support/vfs_memory.h"
#include "support/vfs_unprivileged.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using Access = VirtualFileSystemTestAccess;
using testing::read_file;

constexpr const char* kPassword = "source pw";
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Text and noise, so that a save both deflates and stores; not a whole number of chunks.
std::string mixed_bytes(std::size_t size, unsigned seed) {
    const std::size_t noise = size / 3;
    return testing::as_string(testing::random_bytes(noise, seed)) +
           testing::as_string(testing::text_bytes(size - noise, seed + 1));
}

struct timespec modified_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtim;
}

void set_modified(const fs::path& path, const struct timespec& when) {
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string error_of(const std::function<void()>& action, ErrorReason* reason = nullptr) {
    try {
        action();
    } catch (const Error& e) {
        if (reason != nullptr) {
            *reason = e.reason();
        }
        return e.what();
    }
    return "<no error>";
}

class AddedSource : public ::testing::Test {
  protected:
    void SetUp() override {
        vfs_ = testing::make_fast_vault(dir_, kPassword, {{"/kept.txt", "kept bytes"}});
    }
    std::string extracted(const std::shared_ptr<VirtualFileSystem>& vfs, const std::string& name) {
        const fs::path out = dir_ / "out" / name.substr(1);
        fs::create_directories(out.parent_path());
        vfs->extract_file(name, out);
        return read_file(out);
    }

    testing::TempDir dir_;
    fs::path vault_ = dir_ / "test.vault";
    std::shared_ptr<VirtualFileSystem> vfs_;
};

TEST_F(AddedSource, ALargeFileIsReadBackAtTheSaveAndStoredWhole) {
    const std::string big = mixed_bytes(40 * kMiB + 12345, 7);
    const std::string other = mixed_bytes(2 * kMiB + 77, 9);
    vfs_->add_file(dir_.write("first.bin", mixed_bytes(3 * kMiB + 5, 3)), "/first.bin");
    vfs_->add_file(dir_.write("big.bin", big), "/big.bin");
    vfs_->add_file(dir_.write("small.txt", "small"), "/small.txt");
    vfs_->add_file(dir_.write("other.bin", other), "/other.bin");
    // Only the small file is in memory; the others are where they lie.
    EXPECT_EQ(Access::file_data(*vfs_).memory_held(), 5u);
    // Before the save, straight from the source.
    EXPECT_EQ(extracted(vfs_, "/big.bin"), big);
    // The bytes behind a removed source move down: the chunks of the ones after still match.
    vfs_->remove_file("/first.bin");
    vfs_->save();

    const auto reopened = testing::peek_vault_file(vault_, kPassword);
    EXPECT_EQ(reopened->list_files(),
              (std::vector<std::string>{"/kept.txt", "/big.bin", "/small.txt", "/other.bin"}));
    EXPECT_EQ(extracted(reopened, "/big.bin"), big);
    EXPECT_EQ(extracted(reopened, "/other.bin"), other);
    EXPECT_EQ(extracted(reopened, "/small.txt"), "small");
    EXPECT_EQ(extracted(reopened, "/kept.txt"), "kept bytes");
    EXPECT_EQ(reopened->audit(), std::vector<std::string>{});
}

TEST_F(AddedSource, SmallFilesAreHeldSoThatTheSaveOpensNoneOfThem) {
    // Up to 64 KiB each is held in memory: gone from the disk before the save, they are saved.
    const std::string largest(64 * 1024, 'm');
    vfs_->add_file(dir_.write("largest.txt", largest), "/largest.txt");
    vfs_->add_file(dir_.write("tiny.txt", "t"), "/tiny.txt");
    EXPECT_EQ(Access::file_data(*vfs_).memory_held(), largest.size() + 1);
    fs::remove(dir_ / "largest.txt");
    fs::remove(dir_ / "tiny.txt");
    vfs_->save();
    const auto reopened = testing::peek_vault_file(vault_, kPassword);
    EXPECT_EQ(extracted(reopened, "/largest.txt"), largest);
    EXPECT_EQ(extracted(reopened, "/tiny.txt"), "t");
}

TEST_F(AddedSource, AReplacingAddOfALargeFileTakesTheOldOnesPlace) {
    const std::string second = mixed_bytes(kMiB + 999, 5);
    vfs_->add_file(dir_.write("a.bin", mixed_bytes(kMiB + 1, 4)), "/a.bin");
    vfs_->add_file(dir_.write("b.bin", second), "/a.bin", VirtualFileSystem::ExistingFile::replace);
    vfs_->save();
    EXPECT_EQ(extracted(testing::peek_vault_file(vault_, kPassword), "/a.bin"), second);
}

// Each change to the source after its add, done so that only one of the checks can see it.
struct Change {
    const char* name;
    std::function<void(const fs::path&)> make;
};

class ChangedSource : public AddedSource, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedSource, RefusesTheSaveAndTheExtractionAndLeavesTheVaultAsItWas) {
    const fs::path source = dir_.write("big.bin", mixed_bytes(3 * kMiB + 100, 11));
    vfs_->add_file(source, "/big.bin");
    vfs_->add_file(dir_.write("small.txt", "small"), "/small.txt");
    const std::string before = read_file(vault_);
    GetParam().make(source);

    const std::string expected = source.string() + " changed since it was added";
    ErrorReason reason = ErrorReason::unknown;
    EXPECT_EQ(error_of([&] { vfs_->save(); }, &reason), "Failed to save vault: " + expected);
    EXPECT_EQ(reason, ErrorReason::source_changed);
    EXPECT_EQ(error_of([&] { vfs_->save(kPassword); }), "Failed to save vault: " + expected);
    EXPECT_EQ(read_file(vault_), before);
    EXPECT_TRUE(vfs_->is_dirty());
    EXPECT_TRUE(vfs_->file_exists("/big.bin"));

    const fs::path out = dir_ / "out.bin";
    EXPECT_EQ(error_of([&] { vfs_->extract_file("/big.bin", out); }, &reason),
              "Failed to extract file: " + expected);
    EXPECT_EQ(reason, ErrorReason::source_changed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(out)));

    // Taken out of the list, the rest is saved.
    vfs_->remove_file("/big.bin");
    vfs_->save();
    const auto reopened = testing::peek_vault_file(vault_, kPassword);
    EXPECT_EQ(reopened->list_files(), (std::vector<std::string>{"/kept.txt", "/small.txt"}));
    EXPECT_EQ(extracted(reopened, "/small.txt"), "small");
}

// Writes `bytes` over the file at `at`, its modification time put back.
void overwrite_keeping_time(const fs::path& path, std::uint64_t at, const std::string& bytes) {
    const struct timespec when = modified_of(path);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    set_modified(path, when);
}

INSTANTIATE_TEST_SUITE_P(
    EveryChange, ChangedSource,
    ::testing::Values(Change{"ByteFlipped",
                             [](const fs::path& path) {
                                 // In the second chunk, size, inode and time as they were: only the
                                 // tag sees it.
                                 const std::string bytes = read_file(path);
                                 const std::size_t at = kMiB + 4321;
                                 overwrite_keeping_time(
                                     path, at, std::string(1, static_cast<char>(bytes[at] ^ 0x01)));
                             }},
                      Change{"ByteFlippedInTheShortLastChunk",
                             [](const fs::path& path) {
                                 const std::string bytes = read_file(path);
                                 const std::size_t at = bytes.size() - 1;
                                 overwrite_keeping_time(
                                     path, at, std::string(1, static_cast<char>(bytes[at] ^ 0x80)));
                             }},
                      Change{"SizeChanged",
                             [](const fs::path& path) {
                                 const struct timespec when = modified_of(path);
                                 fs::resize_file(path, fs::file_size(path) + 1);
                                 set_modified(path, when);
                             }},
                      Change{"ModificationTimeTouched",
                             [](const fs::path& path) {
                                 struct timespec when = modified_of(path);
                                 when.tv_sec += 1;
                                 set_modified(path, when);
                             }},
                      Change{"ReplacedByRename",
                             [](const fs::path& path) {
                                 // The same bytes and time in another file: only its identity
                                 // differs.
                                 const fs::path copy = path.string() + ".new";
                                 std::ofstream(copy, std::ios::binary) << read_file(path);
                                 set_modified(copy, modified_of(path));
                                 fs::rename(copy, path);
                             }},
                      Change{"Removed", [](const fs::path& path) { fs::remove(path); }},
                      Change{"ReplacedByAFifo",
                             [](const fs::path& path) {
                                 fs::remove(path);
                                 ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                             }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

TEST(AddedSourceUnreadable, ASourceMadeUnreadableRefusesTheSave) {
    testing::TempDir dir;
    testing::give_to_unprivileged(dir.path().string());
    // Run without root, whom no permission stops.
    const std::string result = testing::run_unprivileged([&]() -> std::string {
        const auto vfs = testing::make_fast_vault(dir, kPassword, {});
        const fs::path source = dir.write("big.bin", mixed_bytes(kMiB + 10, 2));
        vfs->add_file(source, "/big.bin");
        fs::permissions(source, fs::perms::none);
        const std::string before = read_file(dir / "test.vault");
        const std::string error = error_of([&] { vfs->save(); });
        return error + (read_file(dir / "test.vault") == before ? "" : " (vault changed)") +
               (vfs->is_dirty() ? "" : " (clean)");
    });
    EXPECT_EQ(result, "Failed to save vault: " + (dir / "big.bin").string() +
                          " changed since it was added");
}

TEST_F(AddedSource, ASaveOfManyAddedFilesHoldsNoDescriptorForEach) {
    // Far more added files than descriptors the process may have open.
    struct Report {
        bool saved = false;
        char error[256] = {};
    };
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%d.bin", i);
        vfs_->add_file(dir_.write(name, mixed_bytes(70 * 1024 + static_cast<std::size_t>(i),
                                                    static_cast<unsigned>(i))),
                       std::string("/") + name);
    }
    const auto run = testing::run_in_child<Report>([&](Report& report) {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        const std::string error = error_of([&] { vfs_->save(); });
        report.saved = error == "<no error>";
        std::strncpy(report.error, error.c_str(), sizeof report.error - 1);
    });
    ASSERT_TRUE(run.reported);
    EXPECT_TRUE(run.report.saved) << run.report.error;
}

TEST_F(AddedSource, AddingAndSavingALargeFileStaysWithinABoundOfMemory) {
    // 256 MiB, mostly a hole, with stretches of noise: read at the add and again at the save.
    const fs::path source = dir_ / "large.bin";
    {
        std::ofstream(source, std::ios::binary).flush();
        fs::resize_file(source, 256 * kMiB);
        const std::string noise = mixed_bytes(kMiB, 1);
        const int fd = ::open(source.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (std::size_t at = 0; at < 256 * kMiB; at += 32 * kMiB) {
            ASSERT_EQ(::pwrite(fd, noise.data(), noise.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(noise.size()));
        }
        ::close(fd);
    }
    struct Report {
        bool saved = false;
    };
    const auto run = testing::run_in_child<Report>([&](Report& report) {
        report.saved = error_of([&] {
                           vfs_->add_file(source, "/large.bin");
                           vfs_->save();
                       }) == "<no error>";
    });
    ASSERT_TRUE(run.reported);
    EXPECT_TRUE(run.report.saved);
    // Holding the file would cost 256 MiB at the add alone; a save's parts in flight far less.
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's quarantine keeps every freed part's memory for a while: the growth is
    // not the program's own there (the add and the save still run, and are checked, above).
#else
    EXPECT_LT(run.growth_kib, 128 * 1024);
#endif
    EXPECT_EQ(testing::peek_vault_file(vault_, kPassword)->get_file_size("/large.bin"), 256 * kMiB);
}

}  // namespace
}  // namespace dolbrix
