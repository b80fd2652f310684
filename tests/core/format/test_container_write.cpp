// The mended fault of issue 2: the crash-safe rewrite of the vault file. Through the file-writing
// seam each step fails in turn; the vault on disk must stay exactly as it was, still open with its
// old content, with no temporary file left, and the next save must succeed.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/format/container.h"
#include "core/io/atomic_file.h"
#include "support/container_access.h"
#include "support/piece_content.h"
#include "support/temp_dir.h"
#include "support/test_text.h"

namespace dolbrix {
namespace {

using testing::text_of;

using Access = VaultContainerTestAccess;
using Json = IndexJson;
using testing::FailingFileOps;
using testing::FileStep;
using testing::mode_of;
using testing::read_bytes;
using testing::write_bytes;

constexpr const char* kPw = "pw-write";

// The names in `dir` (the vault's lock leaves none of its own).
std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct stat stat_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// True when the container's handle is the file that `path` names now.
bool handle_is(const VaultContainer& c, const std::filesystem::path& path) {
    struct stat by_fd {};
    if (::fstat(Access::fd(c), &by_fd) != 0) {
        return false;
    }
    const struct stat by_path = stat_of(path);
    return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

Json metadata_with(const std::string& name, std::size_t size = 3) {
    Json metadata = Json::object();
    metadata["timestamp"] = 1.5;
    metadata["files"] = Json::object();
    metadata["files"][std::string_view(name)] = {{"offset", 0}, {"size", size}};
    return metadata;
}

// The name of the one file that the vault holds now, read back through the container.
std::string stored_name(VaultContainer& c) {
    const auto [metadata, blob] = dolbrix::testing::load_bytes(c, kPw);
    const auto& files = metadata.at("files");
    return files.size() == 1 ? std::string(files.begin().key())
                             : "<" + std::to_string(files.size()) + " files>";
}

class CrashSafeSave : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(dir); }

    testing::TempDir tmp;
    std::filesystem::path dir = tmp / "vaults";
    std::filesystem::path vault = dir / "my.vault";
};

TEST(TempFileName, IsHiddenBesideTheVaultAndWithinTheNameLimit) {
    EXPECT_EQ(temp_path_template("/a/b/my.vault"), "/a/b/.my.vault.tmp-XXXXXX");
    EXPECT_EQ(temp_path_template("my.vault"), "./.my.vault.tmp-XXXXXX");
    const std::string long_name(255, 'n');
    const std::filesystem::path tmpl = temp_path_template("/a/" + long_name);
    EXPECT_EQ(tmpl.parent_path(), "/a");
    EXPECT_EQ(tmpl.filename().string().size(), 255U);
    EXPECT_EQ(tmpl.filename().string().substr(0, 3), ".nn");
    EXPECT_EQ(tmpl.filename().string().substr(255 - 11), ".tmp-XXXXXX");
}

TEST_F(CrashSafeSave, SaveReplacesTheFileKeepsItsModeAndRepointsTheHandle) {
    VaultContainer c(vault);
    c.open();
    c.create_new(kPw, true);
    EXPECT_EQ(mode_of(vault), 0600U);  // created by open for its owner only
    EXPECT_EQ(names_in(dir), std::set<std::string>{"my.vault"});

    ::chmod(vault.c_str(), 0640);
    const ino_t before = stat_of(vault).st_ino;
    dolbrix::testing::save_bytes(c, kPw, metadata_with("/ny fil.txt"), as_bytes("abc"));
    EXPECT_NE(stat_of(vault).st_ino, before);  // a new file took the name
    EXPECT_TRUE(handle_is(c, vault));
    EXPECT_EQ(mode_of(vault), 0640U);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"my.vault"});

    // Later calls go through the re-pointed handle.
    const auto [metadata, blob] = dolbrix::testing::load_bytes(c, kPw);
    EXPECT_EQ(metadata.dump(), metadata_with("/ny fil.txt").dump());
    EXPECT_EQ(text_of(blob), "abc");
}

TEST_F(CrashSafeSave, EveryModeIsKept) {
    VaultContainer c(vault);
    c.open();
    c.create_new(kPw, true);
    for (mode_t mode : {0600, 0644, 0640, 0400, 0444, 0660, 0700}) {
        SCOPED_TRACE(mode);
        ::chmod(vault.c_str(), mode);
        const std::string name = "/for mode " + std::to_string(mode);
        dolbrix::testing::save_bytes(c, kPw, metadata_with(name), as_bytes("abc"));
        EXPECT_EQ(mode_of(vault), mode);
        EXPECT_TRUE(handle_is(c, vault));
        EXPECT_EQ(stored_name(c), name);
    }
    EXPECT_EQ(names_in(dir), std::set<std::string>{"my.vault"});
}

TEST_F(CrashSafeSave, EachFailingStepLeavesTheVaultAsItWas) {
    VaultContainer c(vault);
    c.open();
    c.create_new(kPw, true);
    dolbrix::testing::save_bytes(c, kPw, metadata_with("/old.txt"), as_bytes("old"));
    ::chmod(vault.c_str(), 0640);
    const Bytes old_image = read_bytes(vault);
    // What a failing rewrite tries to put there: bytes that deflate cannot shrink, so the image
    // is longer than the 4999 bytes that the longest partial write lets through.
    const SecureBytes big_blob = testing::random_bytes(5000, 1);
    const Json big_metadata = metadata_with("/new.bin", big_blob.size());

    struct Case {
        const char* name;
        FileStep step;
        int error;
        std::size_t partial_bytes;  // a write that succeeds this far first
        const char* message;
    };
    const Case cases[] = {
        {"create temp", FileStep::CreateTemp, EACCES, 0,
         "cannot create temporary file: Permission denied"},
        {"disk full at once", FileStep::Write, ENOSPC, 0,
         "cannot write temporary file: No space left on device"},
        {"disk full part way", FileStep::Write, ENOSPC, 1234,
         "cannot write temporary file: No space left on device"},
        {"write I/O error", FileStep::Write, EIO, 4999,
         "cannot write temporary file: Input/output error"},
        {"permissions", FileStep::Fchmod, EPERM, 0,
         "cannot set permissions of temporary file: Operation not permitted"},
        {"fsync", FileStep::Fsync, EIO, 0, "cannot sync temporary file: Input/output error"},
        {"rename", FileStep::Rename, EXDEV, 0,
         "cannot replace vault file: Invalid cross-device link"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        auto ops = std::make_shared<FailingFileOps>(t.step, t.error, t.partial_bytes);
        Access::set_file_ops(c, ops);
        try {
            dolbrix::testing::save_bytes(c, kPw, big_metadata, big_blob);
            ADD_FAILURE() << "the rewrite did not fail";
        } catch (const ContainerError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Failed to write vault file: ") + t.message);
        }
        EXPECT_EQ(ops->failures, 1);
        EXPECT_EQ(read_bytes(vault), old_image);
        EXPECT_EQ(mode_of(vault), 0640U);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"my.vault"});  // no temporary file left
        for (const auto& temp : ops->temp_paths) {
            EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
        }
        EXPECT_TRUE(c.is_open());
        EXPECT_TRUE(handle_is(c, vault));
    }

    // The same through save itself, with the disk filling up part way.
    Access::set_file_ops(c, std::make_shared<FailingFileOps>(FileStep::Write, ENOSPC, 100));
    EXPECT_THROW(dolbrix::testing::save_bytes(c, kPw, metadata_with("/new.txt"), as_bytes("new")),
                 ContainerError);
    EXPECT_EQ(read_bytes(vault), old_image);

    // The old vault still opens with its old content, through this handle and a new one.
    const auto [metadata, blob] = dolbrix::testing::load_bytes(c, kPw);
    EXPECT_EQ(metadata.dump(), metadata_with("/old.txt").dump());
    EXPECT_EQ(text_of(blob), "old");

    // With the file system working again, the next save succeeds.
    Access::set_file_ops(c, default_file_ops());
    dolbrix::testing::save_bytes(c, kPw, metadata_with("/new.txt"), as_bytes("new"));
    EXPECT_EQ(names_in(dir), std::set<std::string>{"my.vault"});
    EXPECT_EQ(mode_of(vault), 0640U);
    c.close();  // its lock would keep the other container out
    VaultContainer other(vault);
    OpenContainer open(other);
    const auto [new_metadata, new_blob] = dolbrix::testing::load_bytes(*open, kPw);
    EXPECT_EQ(new_metadata.dump(), metadata_with("/new.txt").dump());
    EXPECT_EQ(text_of(new_blob), "new");
}

// The folder sync comes after the rename, which cannot be undone: the vault then holds the
// complete new image (never a mix), the handle follows it, and the failure is still reported.
TEST_F(CrashSafeSave, AFailingFolderSyncReportsTheFailureWithTheNewImageInPlace) {
    VaultContainer c(vault);
    c.open();
    c.create_new(kPw, true);
    dolbrix::testing::save_bytes(c, kPw, metadata_with("/old.txt"), as_bytes("old"));
    auto ops = std::make_shared<FailingFileOps>(FileStep::FsyncDir, EIO);
    Access::set_file_ops(c, ops);
    try {
        dolbrix::testing::save_bytes(c, kPw, metadata_with("/new.txt"), as_bytes("new"));
        ADD_FAILURE() << "the rewrite did not fail";
    } catch (const ContainerError& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to write vault file: cannot sync folder: Input/output error");
    }
    EXPECT_TRUE(handle_is(c, vault));
    EXPECT_EQ(names_in(dir), std::set<std::string>{"my.vault"});
    EXPECT_EQ(stored_name(c), "/new.txt");
    Access::set_file_ops(c, default_file_ops());
    dolbrix::testing::save_bytes(c, kPw, metadata_with("/next.txt"), as_bytes("nxt"));
    EXPECT_EQ(stored_name(c), "/next.txt");
    c.close();  // a new container, from the path, finds the same
    VaultContainer other(vault);
    OpenContainer open(other, OpenMode::read_only);
    EXPECT_EQ(stored_name(*open), "/next.txt");
}

TEST_F(CrashSafeSave, CreateNewGoesTheSameWay) {
    VaultContainer c(vault);
    c.open();
    Access::set_file_ops(c, std::make_shared<FailingFileOps>(FileStep::Rename, EACCES));
    EXPECT_THROW(c.create_new(kPw, true), ContainerError);
    EXPECT_EQ(std::filesystem::file_size(vault), 0U);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"my.vault"});
    // A failed rewrite leaves the empty file; the next create succeeds over it.
    Access::set_file_ops(c, default_file_ops());
    c.create_new(kPw, true);
    EXPECT_GT(std::filesystem::file_size(vault), VaultContainer::HEADER_SIZE);
    EXPECT_EQ(mode_of(vault), 0600U);
    EXPECT_TRUE(dolbrix::testing::load_bytes(c, kPw).first.at("files").empty());
}

// Leftovers of killed saves are cleared by the next save, which holds the vault's lock, so none of
// them can belong to a save under way. Everything that is not exactly such a leftover stays.
TEST_F(CrashSafeSave, TheNextSaveRemovesStrayTemporaryFilesOfThisVaultOnly) {
    const std::vector<std::string> stale = {".my.vault.tmp-AAAAAA", ".my.vault.tmp-zzzzzz",
                                            ".my.vault.tmp-a1B2c3"};
    const std::set<std::string> others = {
        ".my.vault.tmp-",           // no random part
        ".my.vault.tmp-abcde",      // five characters
        ".my.vault.tmp-abcdefg",    // seven
        ".my.vault.tmp-ab.def",     // not mkstemp's alphabet
        "my.vault.tmp-abcdef",      // not hidden
        ".other.vault.tmp-abcdef",  // another vault's
        ".my.vaultx.tmp-abcdef",    // another vault's, sharing the start of the name
    };
    for (const auto& name : stale) {
        write_bytes(dir / name, as_bytes("half a vault"));
    }
    for (const auto& name : others) {
        write_bytes(dir / name, as_bytes("not ours"));
    }
    // Named like ours but no regular file: a link (to a file outside) and a folder.
    const auto outside = tmp.write("outside.txt", "outside");
    std::filesystem::create_symlink(outside, dir / ".my.vault.tmp-LINKED");
    std::filesystem::create_directory(dir / ".my.vault.tmp-FOLDER");

    VaultContainer c(vault);
    c.open();
    c.create_new(kPw, true);
    std::set<std::string> expected = others;
    expected.insert({"my.vault", ".my.vault.tmp-LINKED", ".my.vault.tmp-FOLDER"});
    EXPECT_EQ(names_in(dir), expected);
    for (const auto& name : others) {
        EXPECT_EQ(text_of(read_bytes(dir / name)), "not ours") << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".my.vault.tmp-LINKED"));
    EXPECT_EQ(text_of(read_bytes(outside)), "outside");

    // A save goes the same way; the leftovers of a killed save reappear and go again.
    write_bytes(dir / stale[0], as_bytes("half a vault"));
    dolbrix::testing::save_bytes(c, kPw, metadata_with("/x"), as_bytes("xyz"));
    EXPECT_EQ(names_in(dir), expected);
}

TEST_F(CrashSafeSave, AVaultReachedThroughALinkIsReplacedBehindTheLink) {
    std::filesystem::create_directories(tmp / "elsewhere");
    const auto real = tmp / "elsewhere" / "real.vault";
    const auto link = dir / "link.vault";
    std::filesystem::create_symlink(real, link);
    VaultContainer c(link);
    c.open();  // creates the file the link points to
    c.create_new(kPw, true);
    dolbrix::testing::save_bytes(c, kPw, metadata_with("/through the link"), as_bytes("abc"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_GT(std::filesystem::file_size(real), VaultContainer::HEADER_SIZE);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"link.vault"});
    EXPECT_EQ(names_in(tmp / "elsewhere"), std::set<std::string>{"real.vault"});
    EXPECT_TRUE(handle_is(c, real));
    c.close();
    VaultContainer by_real(real);
    OpenContainer open(by_real, OpenMode::read_only);
    EXPECT_EQ(stored_name(*open), "/through the link");
}

TEST_F(CrashSafeSave, ARelativeVaultPathSurvivesAChangeOfWorkingDirectory) {
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    VaultContainer c("rel.vault");
    c.open();
    std::filesystem::current_path(tmp.path());
    c.create_new(kPw, true);
    std::filesystem::current_path(saved);
    EXPECT_GT(std::filesystem::file_size(dir / "rel.vault"), VaultContainer::HEADER_SIZE);
    EXPECT_FALSE(std::filesystem::exists(tmp / "rel.vault"));
}

}  // namespace
}  // namespace dolbrix
