// Extraction writes exactly the file it names, and nothing else: names that are no file name,
// links and hard links at the destination, failed writes, and the mode of what it writes.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::vfs_error_of;

// Stored keys are put into the index directly: adding refuses most of the names used here.
class VfsExtractTarget : public testing::MemoryVaultTest {
  protected:
    void SetUp() override {
        MemoryVaultTest::SetUp();
        fs::create_directories(out);
        fs::create_directories(outside);
        dir.write("outside/victim", "victim");
    }
    void store(const std::string& key, const std::string& bytes) {
        VirtualFileSystemTestAccess::metadata(vfs)["files"][std::string_view(key)] = {
            {"offset", VirtualFileSystemTestAccess::file_data(vfs).size()}, {"size", bytes.size()}};
        VirtualFileSystemTestAccess::file_data(vfs).append(as_bytes(bytes));
    }
    // The destination the window and dolbrix-cli use: the chosen folder and the text after the
    // key's last "/".
    fs::path destination_of(const std::string& key) const {
        return fs::path(out.string() + "/" + key.substr(key.rfind('/') + 1));
    }
    std::set<std::string> names_in(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // The file outside the chosen folder is as it was, and alone there.
    void expect_outside_untouched() const {
        EXPECT_EQ(read_file(outside / "victim"), "victim");
        EXPECT_EQ(names_in(outside), std::set<std::string>{"victim"});
    }

    const fs::path out = dir / "out";
    const fs::path outside = dir / "outside";
};

TEST_F(VfsExtractTarget, NamesThatAreNoFileNameAreRefusedAndNothingIsWritten) {
    const std::vector<std::string> keys = {"/.", "/..", "/x/.", "",
                                           std::string("/").append(300, 'n')};
    for (const std::string& key : keys) {
        store(key, "bytes of " + key);
    }
    for (const std::string& key : keys) {
        SCOPED_TRACE(key.size() > 20 ? key.substr(0, 20) + "..." : key);
        const fs::path destination = destination_of(key);
        EXPECT_EQ(vfs_error_of([&] { vfs.extract_file(key, destination); }),
                  "Unsafe extraction path: " + destination.string());
    }
    EXPECT_TRUE(names_in(out).empty());
    expect_outside_untouched();

    // ".." inside a key is no concern: only the last component is written.
    store("/../up/x.txt", "x");
    vfs.extract_file("/../up/x.txt", destination_of("/../up/x.txt"));
    EXPECT_EQ(names_in(out), std::set<std::string>{"x.txt"});
    EXPECT_EQ(read_file(out / "x.txt"), "x");
}

TEST_F(VfsExtractTarget, AKeyWithABackslashCannotWriteThroughALinkBesideItsTwin) {
    store("/evil", "inside");
    store("/evil\\", "through the link");
    fs::create_symlink(outside / "victim", out / "evil\\");

    // As the window extracts a selection: each listed key under its own last component.
    std::vector<std::string> errors;
    for (const std::string& key : vfs.list_files()) {
        errors.push_back(vfs_error_of([&] { vfs.extract_file(key, destination_of(key)); }));
    }

    EXPECT_EQ(errors, (std::vector<std::string>{
                          "<no error>", "Unsafe extraction path: " + (out / "evil\\").string()}));
    EXPECT_EQ(read_file(out / "evil"), "inside");
    EXPECT_TRUE(fs::is_symlink(out / "evil\\"));
    expect_outside_untouched();

    // Without a link there either, the key still does not hand out its twin's bytes.
    fs::remove(out / "evil\\");
    EXPECT_EQ(vfs_error_of([&] { vfs.extract_file("/evil\\", destination_of("/evil\\")); }),
              "Unsafe extraction path: " + (out / "evil\\").string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "evil\\")));
}

TEST_F(VfsExtractTarget, ALinkAtTheDestinationIsReplacedNotWrittenThrough) {
    store("/name", "extracted");
    dir.write("out/other", "other file");
    fs::create_symlink("other", out / "name");  // stays inside the folder, so it is allowed

    vfs.extract_file("/name", out / "name");

    EXPECT_FALSE(fs::is_symlink(out / "name"));
    EXPECT_EQ(read_file(out / "name"), "extracted");
    EXPECT_EQ(read_file(out / "other"), "other file");
}

TEST_F(VfsExtractTarget, AHardLinkAtTheDestinationIsReplacedNotTruncated) {
    store("/name", "extracted");
    fs::create_hard_link(outside / "victim", out / "name");

    vfs.extract_file("/name", out / "name");

    EXPECT_EQ(read_file(out / "name"), "extracted");
    EXPECT_EQ(fs::hard_link_count(out / "name"), 1u);
    expect_outside_untouched();
}

// Keeping what is there: whatever holds the name when the file would take it stays, links
// included, and no temporary file is left behind. A free name is written as usual.
TEST_F(VfsExtractTarget, KeepingAnExistingEntryRefusesTheNameAndLeavesIt) {
    store("/name", "extracted");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
    };
    for (const Case& c : std::vector<Case>{
             {"a file", [&] { dir.write("out/name", "the user's file"); },
              [&] { EXPECT_EQ(read_file(out / "name"), "the user's file"); }},
             {"a dangling link", [&] { fs::create_symlink("nowhere", out / "name"); },
              [&] { EXPECT_EQ(fs::read_symlink(out / "name"), "nowhere"); }},
             {"a folder", [&] { fs::create_directory(out / "name"); },
              [&] { EXPECT_TRUE(fs::is_directory(out / "name")); }},
         }) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        c.make();
        EXPECT_EQ(
            vfs_error_of([&] { vfs.extract_file("/name", out / "name", io::ExistingEntry::keep); }),
            "Failed to extract file: " + (out / "name").string() + " already exists");
        c.check();
        EXPECT_EQ(names_in(out), std::set<std::string>{"name"});
    }

    fs::remove_all(out);
    vfs.extract_file("/name", out / "name", io::ExistingEntry::keep);
    EXPECT_EQ(read_file(out / "name"), "extracted");
    EXPECT_EQ(names_in(out), std::set<std::string>{"name"});
}

TEST_F(VfsExtractTarget, FilesAreWrittenWithModeSixHundred) {
    store("/new", "new file");
    store("/old", "replaces");
    dir.write("out/old", "an older, readable file");
    ::chmod((out / "old").c_str(), 0644);
    const mode_t saved = ::umask(022);

    vfs.extract_file("/new", out / "new");
    vfs.extract_file("/old", out / "old");
    ::umask(saved);

    for (const char* name : {"new", "old"}) {
        EXPECT_EQ(testing::mode_of(out / name), 0600u) << name;
    }
    EXPECT_EQ(read_file(out / "old"), "replaces");
}

TEST_F(VfsExtractTarget, AWriteThatFailsHalfwayLeavesTheOldFileAndNoTemporaryFile) {
    store("/big", std::string(64 * 1024, 'b'));
    dir.write("out/big", "the old content");

    // Past this size a write fails with EFBIG, as it would on a full disk or quota.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = vfs_error_of([&] { vfs.extract_file("/big", out / "big"); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(message.rfind("Failed to extract file: ", 0), 0u) << message;
    EXPECT_EQ(read_file(out / "big"), "the old content");
    EXPECT_EQ(names_in(out), std::set<std::string>{"big"});
}

}  // namespace
}  // namespace dolbrix
