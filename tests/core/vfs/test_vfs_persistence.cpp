// Loading and saving through a real (fast-mode) vault file.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

#include "core/crypto/crypto.h"
#include "support/container_access.h"
#include "support/vault_fixture.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::vfs_error_of;

// Vaults here are created with this password; tests that need a failing one pass a literal such as
// "wrong" instead.
constexpr const char* kPassword = "correct horse";

// Returns the contents of the stored files joined in blob order. The size is passed explicitly, so
// a zero byte would not cut the string short.
std::string blob_of(const VirtualFileSystem& vfs) {
    const SecureBytes bytes = VirtualFileSystemTestAccess::blob(vfs);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Seals `metadata` and `blob` into an existing fast-mode vault, as another program might have.
void seal(const fs::path& path, const IndexJson& metadata, std::string_view blob) {
    VaultContainer container(path);
    OpenContainer open(container);
    // The index and blob bypass VirtualFileSystem, so a test can store an index that the model
    // would later refuse to load.
    dolbrix::testing::save_bytes(*open, kPassword, metadata, as_bytes(blob));
}

// Opens the container but leaves load() to the caller, so a test can watch the load itself fail
// and then look at the model.
std::shared_ptr<VirtualFileSystem> unloaded(const fs::path& path) {
    auto container = std::make_unique<VaultContainer>(path);
    container->open();
    return std::make_shared<VirtualFileSystem>(std::move(container));
}

// Identity of a file on disk. The modification time is kept beside the bytes because a rewrite
// with equal bytes would otherwise go unnoticed.
struct FileStamp {
    std::string bytes;
    timespec mtime{};
};

FileStamp stamp(const fs::path& path) {
    struct stat info {};
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has one to
    // return. If stat fails, info stays zeroed.
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return {read_file(path), info.st_mtim};
}

void expect_same(const FileStamp& a, const FileStamp& b) {
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.mtime.tv_sec, b.mtime.tv_sec);
    EXPECT_EQ(a.mtime.tv_nsec, b.mtime.tv_nsec);
}

TEST(VfsPersistence, SavedContentLoadsBackClean) {
    TempDir dir;
    // The second name has no leading slash and is listed as "/b.bin". Being empty, it adds nothing
    // to the blob, which is therefore just "AAAAA".
    auto saved =
        testing::make_fast_vault(dir, kPassword, {{"/docs/a.txt", "AAAAA"}, {"b.bin", ""}});
    EXPECT_FALSE(saved->is_dirty());
    const IndexJson saved_metadata = VirtualFileSystemTestAccess::metadata(*saved);
    saved.reset();  // its lock would keep the second opener out

    auto reopened = testing::open_vault_file(dir / "test.vault", kPassword);
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(*reopened), saved_metadata);
    EXPECT_EQ(reopened->list_files(), (std::vector<std::string>{"/docs/a.txt", "/b.bin"}));
    EXPECT_EQ(blob_of(*reopened), "AAAAA");
    EXPECT_FALSE(reopened->is_dirty());
}

TEST(VfsPersistence, UnknownMembersSurviveALoadAndASave) {
    TempDir dir;
    const fs::path path = dir / "foreign.vault";
    // The entries are deliberately not in alphabetical order, and both levels carry extra members.
    // Any sorting or dropping on the way through load and save would alter the dumped text.
    const IndexJson original = IndexJson::parse(R"({
        "timestamp": 1700000000.25,
        "zeta": {"z": 1, "a": [true, null, "åäö", 2.5e-7]},
        "files": {
            "/x.txt": {"offset": 0, "size": 2, "created": "2024-01-02 03:04:05",
                       "modified": "2024-01-02 03:04:05", "mime_type": "text/plain",
                       "tag": "keep me", "checksum": {"b": 2, "a": 1}},
            "/a.txt": {"offset": 2, "size": 1, "owner": "someone"}
        },
        "alpha": 42
    })");
    testing::create_fast_vault_file(path, kPassword);
    // The blob matches the offsets above: bytes 0 and 1 ("xx") are /x.txt and byte 2 ("a") is
    // /a.txt. The file added later is appended at offset 3.
    seal(path, original, "xxa");

    auto vfs = testing::open_vault_file(path, kPassword);
    vfs->add_file(dir.write("new.txt", "new"), "/new.txt");
    vfs->save(kPassword);
    vfs.reset();
    auto reloaded = testing::open_vault_file(path, kPassword);

    IndexJson without_new = VirtualFileSystemTestAccess::metadata(*reloaded);
    // With the added entry gone, everything else must match, including the top-level timestamp, so
    // the save must leave that as it was loaded.
    without_new["files"].erase("/new.txt");
    // The text compares member order too.
    EXPECT_EQ(without_new.dump(), original.dump());
    EXPECT_EQ(reloaded->list_files(), (std::vector<std::string>{"/x.txt", "/a.txt", "/new.txt"}));
    EXPECT_EQ(blob_of(*reloaded), "xxanew");
}

TEST(VfsPersistence, AnAddedFileIsNeitherHeldNorCompressedBeforeTheSaveWritesIt) {
    TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kPassword, {{"/a.txt", "AAAAA"}});
    // One repeated character shrinks greatly under deflate, so the compressed form is the one
    // chosen and deflated_if_smaller below has a value.
    const std::string text(300000, 'q');
    vfs->add_file(dir.write("big.txt", text), "/big.txt");
    // Read once to be tagged, then left where it lies: the save compresses it.
    const StoredBlob& blob = VirtualFileSystemTestAccess::file_data(*vfs);
    EXPECT_EQ(blob.memory_size(), 0u);

    vfs->save();
    // The file is in the vault file now as one piece deflated on its own, read back from there.
    const pieces::Location* saved = blob.whole_piece(5, text.size());
    ASSERT_NE(saved, nullptr);
    const auto expected = pieces::deflated_if_smaller(as_bytes(text));
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(blob.file()->deflated(*saved) == *expected);
    EXPECT_EQ(blob.memory_size(), 0u);
    // The reference blob points into this model, so its last use has to come before the reset.
    vfs.reset();
    EXPECT_EQ(blob_of(*testing::open_vault_file(dir / "test.vault", kPassword)), "AAAAA" + text);
}

TEST(VfsPersistence, SavingACleanModelTouchesNothing) {
    TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kPassword, {{"/a.txt", "content"}});
    const fs::path path = dir / "test.vault";
    const FileStamp before = stamp(path);

    // A real save would seal the content under this wrong password and so rewrite the file:
    // that it stays byte for byte proves the container was not called and no key derived.
    EXPECT_NO_THROW(vfs->save("wrong password"));
    expect_same(stamp(path), before);
    EXPECT_FALSE(vfs->is_dirty());
    vfs.reset();

    // A model that was just loaded is as clean as one just saved, so the same wrong password must
    // be ignored here too.
    auto reopened = testing::open_vault_file(path, kPassword);
    EXPECT_NO_THROW(reopened->save("wrong password"));
    expect_same(stamp(path), before);
    reopened.reset();
    EXPECT_EQ(testing::open_vault_file(path, kPassword)->list_files(),
              std::vector<std::string>{"/a.txt"});
}

TEST(VfsPersistence, FailedSaveKeepsTheModelDirtyAndALaterSaveRetries) {
    TempDir dir;
    auto vfs = testing::make_fast_vault(dir, kPassword);
    const fs::path path = dir / "test.vault";
    vfs->add_file(dir.write("a.txt", "unsaved"), "/a.txt");
    const IndexJson metadata = VirtualFileSystemTestAccess::metadata(*vfs);
    const std::string image = read_file(path);
    // From here the step that puts the new image in place of the vault file fails with EACCES,
    // whose system text ends the expected message.
    VaultContainerTestAccess::set_file_ops(
        VirtualFileSystemTestAccess::container(*vfs),
        std::make_shared<testing::FailingFileOps>(testing::FileStep::Rename, EACCES));

    EXPECT_EQ(vfs_error_of([&] { vfs->save(kPassword); }),
              "Failed to save vault: Failed to write vault file: cannot replace vault file: "
              "Permission denied");
    EXPECT_TRUE(vfs->is_dirty());
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(*vfs), metadata);
    EXPECT_EQ(blob_of(*vfs), "unsaved");
    EXPECT_EQ(read_file(path), image);

    // Only the file operations are exchanged; the model and its unsaved entry stay, so the next
    // save retries the same change.
    VaultContainerTestAccess::set_file_ops(VirtualFileSystemTestAccess::container(*vfs),
                                           default_file_ops());
    vfs->save(kPassword);
    EXPECT_FALSE(vfs->is_dirty());
    vfs.reset();
    EXPECT_EQ(testing::open_vault_file(path, kPassword)->list_files(),
              std::vector<std::string>{"/a.txt"});
}

TEST(VfsPersistence, WrongPasswordIsATagMismatchAndChangesNothing) {
    TempDir dir;
    // The returned model is discarded at once, which releases the vault's lock before the file is
    // opened again below.
    testing::make_fast_vault(dir, kPassword, {{"/a.txt", "content"}});
    const fs::path path = dir / "test.vault";

    auto fresh = unloaded(path);
    try {
        fresh->load("wrong");
        FAIL() << "loaded with a wrong password";
    } catch (const TagMismatch& e) {
        // The empty text shows that a tag mismatch passes through as it is, without the "Failed to
        // load vault" prefix that container failures get.
        EXPECT_STREQ(e.what(), "");
    }
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(*fresh), IndexJson::object());
    EXPECT_TRUE(VirtualFileSystemTestAccess::file_data(*fresh).empty());
    EXPECT_FALSE(fresh->is_dirty());

    // A loaded model keeps what it has when a later load fails.
    fresh->load(kPassword);
    // This makes memory differ from disk: no files and dirty, against one file. Had the failed
    // load replaced the model, the count would be 1 again.
    fresh->remove_file("/a.txt");
    EXPECT_THROW(fresh->load("wrong"), TagMismatch);
    EXPECT_EQ(fresh->get_file_count(), 0u);
    EXPECT_TRUE(fresh->is_dirty());
}

TEST(VfsPersistence, ContainerFailuresAtLoadAreWrapped) {
    TempDir dir;
    // Nine bytes cannot hold even the header, nonce and tag (38 + 12 + 16). Opening accepts the
    // file; the size is refused only at load.
    const fs::path path = dir.write("short.vault", "too short");
    auto vfs = unloaded(path);
    EXPECT_EQ(vfs_error_of([&] { vfs->load(kPassword); }),
              "Failed to load vault: Invalid vault file: too small");
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(*vfs), IndexJson::object());
}

TEST(VfsPersistence, IndexWithoutAFilesObjectIsRefusedAtLoad) {
    TempDir dir;
    // An array, a string, an object lacking "files", and "files" as an array and as null. Nested
    // braces whose pairs begin with a string build a JSON object.
    const std::vector<IndexJson> cases = {
        IndexJson::array(),   IndexJson("text"),
        IndexJson::object(),  {{"timestamp", 1.5}, {"files", IndexJson::array()}},
        {{"files", nullptr}},
    };
    const fs::path path = dir / "odd.vault";
    testing::create_fast_vault_file(path, kPassword);
    for (const IndexJson& metadata : cases) {
        SCOPED_TRACE(metadata.dump());
        // Each round seals over the same file. The model of the previous round was destroyed at
        // the end of the loop body, so it no longer holds the vault.
        seal(path, metadata, "");
        auto vfs = unloaded(path);
        EXPECT_EQ(vfs_error_of([&] { vfs->load(kPassword); }),
                  "Failed to load vault: Invalid vault index: no 'files' object");
        EXPECT_EQ(VirtualFileSystemTestAccess::metadata(*vfs), IndexJson::object());
    }
}

TEST(VfsPersistence, ContainerHandleGoesWithTheLastHolder) {
    TempDir dir;
    testing::create_fast_vault_file(dir / "test.vault", kPassword);
    const auto open_fds = [] {
        // Listing the directory opens a descriptor of its own, which is counted in each call and
        // so cancels out when two counts are compared.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = open_fds();

    auto first = testing::open_vault_file(dir / "test.vault", kPassword);
    // Copying the pointer shares the one model instead of opening the vault twice, so the first
    // reset must not close the file.
    auto second = first;
    EXPECT_GT(open_fds(), before);
    first.reset();
    EXPECT_GT(open_fds(), before);
    second.reset();
    // Equality with the starting count shows that the last holder closed every descriptor the
    // vault had opened.
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
}  // namespace dolbrix
