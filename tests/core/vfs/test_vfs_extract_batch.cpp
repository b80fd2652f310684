// Many files extracted in batches: written first, synced together, then named in order. Whatever
// step of the nth file of a batch fails (its write, its sync, its name), the files before it are
// named with their bytes, and nothing of it or after it is left, under any name; a batch never
// holds more descriptors than the process may open.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>

#include "core/io/extract_batch.h"
#include "core/io/unnamed_file.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::vfs_error_of;

// prefix followed by i; built by appending, as GCC 12 warns falsely (-Wrestrict) of
// "literal" + std::to_string(i).
std::string numbered(const char* prefix, int i) {
    std::string text = prefix;
    text += std::to_string(i);
    return text;
}

struct Shape {
    int files;     // below io::kFileSystemSyncFiles: synced file by file; above: by syncfs
    bool unnamed;  // false: a file system without unnamed files, so named temporary files
};

class VfsExtractBatch : public testing::MemoryVaultTest,
                        public ::testing::WithParamInterface<Shape> {
  protected:
    void SetUp() override {
        MemoryVaultTest::SetUp();
        io::allow_unnamed_files(GetParam().unnamed);
        for (int i = 0; i < files(); ++i) {
            store(key(i), content(i));
        }
    }
    void TearDown() override {
        io::set_sync_fault_hook({});
        io::allow_unnamed_files(true);
    }
    static int files() { return GetParam().files; }
    static std::string key(int i) { return numbered("/d", i % 3) + numbered("/f", i); }
    static std::string content(int i) { return numbered("bytes of file ", i); }
    void store(const std::string& key, const std::string& bytes) {
        VirtualFileSystemTestAccess::metadata(vfs)["files"][std::string_view(key)] = {
            {"offset", VirtualFileSystemTestAccess::file_data(vfs).size()}, {"size", bytes.size()}};
        VirtualFileSystemTestAccess::file_data(vfs).append(as_bytes(bytes));
    }
    std::vector<VirtualFileSystem::Extraction> all(io::ExistingEntry existing) const {
        std::vector<VirtualFileSystem::Extraction> list;
        for (int i = 0; i < files(); ++i) {
            list.push_back({key(i), out / key(i).substr(1), existing, out});
        }
        return list;
    }
    // Every entry below `out` but its folders, as paths relative to it.
    std::set<std::string> entries() const {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (!fs::is_directory(fs::symlink_status(entry.path()))) {
                found.insert(entry.path().lexically_relative(out).string());
            }
        }
        return found;
    }

    const fs::path out = dir / "out";
};

TEST_P(VfsExtractBatch, TheNthFileFailingAtAnyStepLeavesExactlyTheFilesBeforeIt) {
    struct Case {
        const char* what;
        // Spoils file `at` of `list`; returns the error expected.
        std::function<std::string(std::vector<VirtualFileSystem::Extraction>&, std::size_t)> spoil;
    };
    const std::vector<Case> cases = {
        {"write",
         [](auto& list, std::size_t at) {
             list[at].vault_path = "/missing";
             return std::string("File not found in vault: /missing");
         }},
        {"sync",
         [](auto& list, std::size_t at) {
             io::set_sync_fault_hook([to = list[at].extract_path](const fs::path& file) {
                 return file == to ? EIO : 0;
             });
             return "Failed to extract file: cannot write " + list[at].extract_path.string() +
                    ": Input/output error";
         }},
        {"name",
         [this](auto& list, std::size_t at) {
             dir.write(list[at].extract_path.lexically_relative(dir.path()), "the user's file");
             return "Failed to extract file: " + list[at].extract_path.string() + " already exists";
         }},
    };
    const auto n = static_cast<std::size_t>(files());
    for (const Case& c : cases) {
        for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            SCOPED_TRACE(std::string(c.what) + " fails at " + std::to_string(at));
            fs::remove_all(out);
            fs::create_directories(out);
            auto list = all(io::ExistingEntry::keep);
            const std::string expected_error = c.spoil(list, at);
            std::vector<std::size_t> placed;
            EXPECT_EQ(vfs_error_of([&] {
                          vfs.extract_files(list, {}, [&, at](std::size_t i) {
                              placed.push_back(i);
                              // Named one after the other: the next has no name yet.
                              EXPECT_TRUE(fs::exists(list[i].extract_path)) << i;
                              if (i + 1 < list.size() && i + 1 != at) {
                                  EXPECT_FALSE(fs::exists(list[i + 1].extract_path)) << i + 1;
                              }
                          });
                      }),
                      expected_error);
            io::set_sync_fault_hook({});

            std::set<std::string> expected;
            for (std::size_t i = 0; i < at; ++i) {
                ASSERT_LT(i, placed.size());
                EXPECT_EQ(placed[i], i);
                EXPECT_EQ(read_file(list[i].extract_path), content(static_cast<int>(i)));
                expected.insert(key(static_cast<int>(i)).substr(1));
            }
            EXPECT_EQ(placed.size(), at);
            if (std::string(c.what) == "name") {
                EXPECT_EQ(read_file(list[at].extract_path), "the user's file");
                expected.insert(key(static_cast<int>(at)).substr(1));
            }
            // No file, temporary or not, of it or of any after it.
            EXPECT_EQ(entries(), expected);
        }
    }
}

TEST_P(VfsExtractBatch, AFileInsideAnEarlierDestinationWaitsUntilThatHasItsName) {
    // One file after the other: "d0/f0" becomes a file, so the second finds no folder there.
    fs::create_directories(out);
    const fs::path first = out / "d0" / "f0";
    const std::vector<VirtualFileSystem::Extraction> list = {{key(0), first, {}, out},
                                                             {key(1), first / "inner", {}, out}};
    std::vector<std::size_t> placed;
    const std::string error = vfs_error_of(
        [&] { vfs.extract_files(list, {}, [&](std::size_t i) { placed.push_back(i); }); });
    EXPECT_EQ(error,
              "Failed to extract file: cannot open folder " + first.string() + ": Not a directory");
    EXPECT_EQ(placed, std::vector<std::size_t>{0});
    EXPECT_EQ(read_file(first), content(0));
    EXPECT_EQ(entries(), std::set<std::string>{"d0/f0"});
}

INSTANTIATE_TEST_SUITE_P(Extraction, VfsExtractBatch,
                         ::testing::Values(Shape{6, true}, Shape{6, false}, Shape{40, true},
                                           Shape{40, false}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return std::to_string(info.param.files) + "Files" +
                                    (info.param.unnamed ? "Unnamed" : "NamedTemporary");
                         });

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

void lower_descriptor_limit(std::size_t to) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = to;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::cerr << "setrlimit failed";
        std::_Exit(2);
    }
}

TEST(ExtractBatchLimit, FollowsTheDescriptorsTheProcessMayStillOpen) {
    // In a child, so that the test's own process keeps its limit.
    EXPECT_EXIT(
        {
            const std::size_t open = open_descriptors();
            lower_descriptor_limit(open + 64 + 4 * 10);
            const std::size_t ten = io::batch_file_limit();
            lower_descriptor_limit(open + 8);
            const std::size_t starved = io::batch_file_limit();
            lower_descriptor_limit(open + 64 + 4 * io::kBatchFiles + 100);
            const std::size_t plenty = io::batch_file_limit();
            std::cerr << ten << " " << starved << " " << plenty;
            std::_Exit(ten == 10 && starved == 1 && plenty == io::kBatchFiles ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class VfsExtractManyDescriptors : public testing::MemoryVaultTest {};

TEST_F(VfsExtractManyDescriptors, ExtractingFarMoreFilesThanDescriptorsSucceeds) {
    constexpr int kFiles = 700;
    for (int i = 0; i < kFiles; ++i) {
        const std::string key = numbered("/many/f", i);
        const std::string bytes = numbered("file ", i);
        VirtualFileSystemTestAccess::metadata(vfs)["files"][std::string_view(key)] = {
            {"offset", VirtualFileSystemTestAccess::file_data(vfs).size()}, {"size", bytes.size()}};
        VirtualFileSystemTestAccess::file_data(vfs).append(as_bytes(bytes));
    }
    const fs::path out = dir / "out";
    fs::create_directories(out);
    std::vector<VirtualFileSystem::Extraction> list;
    for (int i = 0; i < kFiles; ++i) {
        list.push_back({numbered("/many/f", i), out / numbered("f", i), {}, out});
    }
    // Two descriptors a file for all of them at once would need twice what is left.
    EXPECT_EXIT(
        {
            lower_descriptor_limit(open_descriptors() + 64 + kFiles);
            std::size_t placed = 0;
            const std::string error =
                vfs_error_of([&] { vfs.extract_files(list, {}, [&](std::size_t) { ++placed; }); });
            std::cerr << error << " " << placed;
            std::_Exit(error == "<no error>" && placed == kFiles ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Each landed where it was named, with its bytes (the child's work is on disk).
    for (int i = 0; i < kFiles; i += 97) {
        EXPECT_EQ(read_file(out / numbered("f", i)), numbered("file ", i));
    }
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) {
        ++count;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace dolbrix
