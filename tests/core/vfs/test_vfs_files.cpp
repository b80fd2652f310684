// Adding files from the outside file system and extracting them back out.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/vfs_memory.h"
#include "support/vfs_unprivileged.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::vfs_error_of;

using VfsAdd = testing::MemoryVaultTest;

// The three bytes of /x.bin come first so that the new entry's offset is 3, which tells a real
// offset from a default of 0. The vault path is given without its leading slash and looked up with
// it.
TEST_F(VfsAdd, RecordsTheEntryWithItsMembersInOrder) {
    add("/x.bin", "123");
    const auto src = source("notes.txt", "hello");
    vfs.add_file(src, "docs/notes.txt");

    const IndexJson entry = *vfs.get_file_info("/docs/notes.txt");
    std::vector<std::string> members;
    // Collects the keys by iteration, since looking them up by name would not show their order.
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        members.emplace_back(it.key());
    }
    EXPECT_EQ(members,
              (std::vector<std::string>{"offset", "size", "created", "modified", "mime_type"}));
    EXPECT_EQ(entry["offset"], 3);
    EXPECT_EQ(entry["size"], 5);
    EXPECT_EQ(entry["mime_type"], "text/plain");

    const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    const std::string created = entry["created"].get<std::string>();
    const std::string modified = entry["modified"].get<std::string>();
    EXPECT_TRUE(std::regex_match(created, stamp)) << created;
    EXPECT_TRUE(std::regex_match(modified, stamp)) << modified;
    // Comparing as text works because the fields run from largest to smallest and are padded with
    // zeros: 09:59:59 sorts before 10:00:00.
    EXPECT_LE(created, modified);
    EXPECT_EQ(stored("/docs/notes.txt"), "hello");
}

TEST_F(VfsAdd, GuessesTheMimeTypeFromTheNameOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "application/pdf"},
        {"photo.JPG", "image/jpeg"},
        {"page.html", "text/html"},
        {"no_extension", "application/octet-stream"},
        {"strange.zzqqxx", "application/octet-stream"},
        // The content would say PNG; only the name counts.
        {"fake.txt", "text/plain"},
    };
    // Every source gets the same bytes, so any difference in the result comes from the name. The
    // upper-case JPG shows that case does not matter there, and a missing or unknown extension
    // falls back to application/octet-stream.
    for (const auto& [name, mime] : cases) {
        const auto src = source(name, "\x89PNG\r\n\x1a\n");
        vfs.add_file(src, "/" + name);
        EXPECT_EQ((*vfs.get_file_info("/" + name))["mime_type"], mime) << name;
    }
}

TEST_F(VfsAdd, EmptyFileTakesNoBytesAndExtractsEmpty) {
    add("/a", "AAAA");
    add("/empty", "");
    // The offset is the blob's length after the four bytes of /a, although the empty file has no
    // byte there.
    EXPECT_EQ(offset_of("/empty"), 4u);
    EXPECT_EQ((*vfs.get_file_info("/empty"))["size"], 0);
    EXPECT_EQ(blob(), "AAAA");

    const auto out = dir / "out" / "empty";
    vfs.extract_file("/empty", out);
    // Stops the test if the file is missing, because the file_size call below would throw for a
    // path that does not exist.
    ASSERT_TRUE(fs::is_regular_file(out));
    EXPECT_EQ(fs::file_size(out), 0u);
}

// A dangling link is reported as missing because the check follows it, while /dev/null exists but
// is no regular file and so shares the message for folders.
TEST_F(VfsAdd, RefusesMissingPathsAndFoldersWithTheirOwnMessages) {
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // The part before the NUL names a file that exists, so a check that stopped at the NUL would
    // let the add succeed.
    const fs::path with_nul = fs::path(source("real.txt", "x").string() + std::string(1, '\0'));
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir / "missing.txt", "Source file does not exist: "},
        {dir / "dangling", "Source file does not exist: "},
        {dir / "folder", "Source path is not a file: "},
        {"/dev/null", "Source path is not a file: "},
    };
    for (const auto& [path, prefix] : cases) {
        EXPECT_EQ(vfs_error_of([&] { vfs.add_file(path, "/x"); }), prefix + path.string());
    }
    // A path with a NUL would reach another file through the C calls.
    EXPECT_EQ(vfs_error_of([&] { vfs.add_file(with_nul, "/x"); }).rfind("Source file", 0), 0u);
    // No refused add may leave an entry behind or mark the vault as changed.
    EXPECT_EQ(vfs.get_file_count(), 0u);
    EXPECT_FALSE(vfs.is_dirty());
}

TEST_F(VfsAdd, FollowsASymbolicLinkToAFile) {
    const auto target = source("target.txt", "through the link");
    fs::create_symlink(target, dir / "link.txt");
    vfs.add_file(dir / "link.txt", "/link.txt");
    // The entry holds the target's content, not the path stored in the link.
    EXPECT_EQ(stored("/link.txt"), "through the link");
}

TEST_F(VfsAdd, RefusesAVaultPathThatIsNotUtf8AndChangesNothing) {
    add("/kept", "kept");
    // A copy, not a reference, so it can be compared with the index after the failed adds.
    const IndexJson before = VirtualFileSystemTestAccess::metadata(vfs);
    VirtualFileSystemTestAccess::mark_clean(vfs);  // a failed add must not set the flag

    // Three ways to break UTF-8: a byte that never occurs in it, an overlong form of the slash,
    // and a three-byte sequence that lacks its last byte.
    for (const std::string bad : {"/bad\xff.txt", "/over\xc0\xaflong", "/cut\xe2\x82"}) {
        const auto src = source("ok.txt", "content");
        const std::string message = vfs_error_of([&] { vfs.add_file(src, bad); });
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the message begins with this prefix. The other tests use the same idiom.
        EXPECT_EQ(message.rfind("Failed to add file: ", 0), 0u) << message;
    }
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(vfs), before);
    EXPECT_EQ(blob(), "kept");
    EXPECT_FALSE(vfs.is_dirty());
}

TEST_F(VfsAdd, RefusesVaultPathsThatCouldNotComeBackOutAndChangesNothing) {
    add("/kept", "kept");
    const IndexJson before = VirtualFileSystemTestAccess::metadata(vfs);
    // Adding /kept has set the flag, so it is cleared here to show whether a refused add sets it.
    VirtualFileSystemTestAccess::mark_clean(vfs);

    const std::string unextractable = "the vault path cannot be extracted: ";
    const std::string folder_name = unextractable + "its file name \"..\" names a folder";
    const std::string dot_name = unextractable + "its file name \".\" names a folder";
    const std::string control = unextractable + "it holds a control character";
    // The strings with a NUL are given an explicit length, as the literal would otherwise end at
    // the NUL. In the file name a NUL has its own message; in a folder name it counts as a control
    // character. The name of 300 letters is over the limit of 255 bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", unextractable + "its file name is empty"},
        {"///", unextractable + "its file name is empty"},
        {"..", folder_name},
        {"a/..", folder_name},
        {".", dot_name},
        {"x/.", dot_name},
        {std::string("/").append(300, 'n'),
         unextractable + "its file name is longer than 255 bytes"},
        {std::string("/nul\0x", 6), unextractable + "its file name holds a NUL character"},
        {std::string("/dir\0/x", 7), control},
        {"/esc\x1b]0;title\x07", control},
        {"/new\nline", control},
        {"/del\x7f", control},
        {"/csi\xc2\x9bJ", control},
    };
    for (const auto& [vault_path, reason] : cases) {
        // Cut to 20 bytes so that the name of 300 letters does not fill the trace.
        SCOPED_TRACE(vault_path.substr(0, 20));
        const auto src = source("ok.txt", "content");
        EXPECT_EQ(vfs_error_of([&] { vfs.add_file(src, vault_path); }),
                  "Failed to add file: " + reason);
    }
    EXPECT_EQ(VirtualFileSystemTestAccess::metadata(vfs), before);
    EXPECT_EQ(blob(), "kept");
    EXPECT_FALSE(vfs.is_dirty());

    // Odd names that still make a file name are stored.
    add("/a/../b", "b");
    add("/sp ace/å.txt", "a");
    // The three are /kept and the two odd names; ".." is accepted inside a path because only the
    // last part becomes the file name.
    EXPECT_EQ(vfs.get_file_count(), 3u);
}

// The add runs as an unprivileged user because root can read a file whatever its mode bits say.
// The folders are opened to others first, so that the refusal comes from the file itself and not
// from the way to it.
TEST_F(VfsAdd, UnreadableSourceFailsAndLeavesTheModelAsItWas) {
    ::chmod(dir.path().c_str(), 0755);
    add("/kept", "kept");
    const auto secret = source("secret.txt", "no access");
    ::chmod(secret.parent_path().c_str(), 0755);
    ::chmod(secret.c_str(), 0200);  // write-only: stat works, reading does not

    // The child works on its own copy of the model and reports what it saw.
    const std::string seen = testing::run_unprivileged([&] {
        const std::string message = vfs_error_of([&] { vfs.add_file(secret, "/secret.txt"); });
        // Evaluated after the failed add and in the child, since the parent's copy of the model
        // would not show a change made there.
        const bool unchanged = vfs.get_file_count() == 1 && blob() == "kept";
        return message + (unchanged ? "|unchanged" : "|changed");
    });

    EXPECT_EQ(seen.rfind("Failed to add file: ", 0), 0u) << seen;
    EXPECT_NE(seen.find("Permission denied"), std::string::npos) << seen;
    // Takes the text from the last bar on, so a bar within the error message would do no harm.
    EXPECT_EQ(seen.substr(seen.rfind('|')), "|unchanged");
}

using VfsExtract = testing::MemoryVaultTest;

TEST_F(VfsExtract, WritesTheBytesCreatingMissingFolders) {
    add("/a", "first");
    // The length of 10 is needed because the content starts with a NUL, and the literal alone
    // would give an empty string.
    add("/docs/b.bin", std::string("\0\x01\xff binary", 10));
    VirtualFileSystemTestAccess::mark_clean(vfs);  // extraction must not set the flag
    const auto out = dir / "new" / "deeper" / "b.bin";

    // The key is given with a backslash and no leading slash and must still find /docs/b.bin.
    // Neither "new" nor "deeper" exists yet.
    vfs.extract_file("docs\\b.bin", out);

    EXPECT_EQ(read_file(out), std::string("\0\x01\xff binary", 10));
    EXPECT_FALSE(vfs.is_dirty());
}

TEST_F(VfsExtract, OverwritesAnExistingFile) {
    add("/a.txt", "new");
    // The old content is longer than the new, so writing over it without cutting it off would
    // leave "new and longer".
    const auto out = dir.write("out/a.txt", "old and longer");
    vfs.extract_file("/a.txt", out);
    EXPECT_EQ(read_file(out), "new");
}

TEST_F(VfsExtract, RefusesNamesThatLeaveTheFolder) {
    // Adding refuses such a key; an older vault may still hold one.
    VirtualFileSystemTestAccess::metadata(vfs)["files"]["/dir/.."] = {{"offset", 0}, {"size", 0}};
    add("/link", "through a link");
    const auto outside = dir / "outside";
    fs::create_directory(outside);
    const auto target_dir = dir / "target";
    fs::create_directory(target_dir);
    // The link points to a file that does not exist, so writing through it would create
    // outside/link, which the last check looks for.
    fs::create_symlink(outside / "link", target_dir / "link");

    const auto dotdot = target_dir / "..";
    EXPECT_EQ(vfs_error_of([&] { vfs.extract_file("/dir/..", dotdot); }),
              "Unsafe extraction path: " + dotdot.string());
    const auto via_link = target_dir / "link";
    EXPECT_EQ(vfs_error_of([&] { vfs.extract_file("/link", via_link); }),
              "Unsafe extraction path: " + via_link.string());
    EXPECT_FALSE(fs::exists(outside / "link"));
}

// In the first case the destination itself is a folder; in the second the parent is a regular
// file, so the folder cannot be created.
TEST_F(VfsExtract, WriteFailuresAreWrapped) {
    add("/a.txt", "data");
    fs::create_directories(dir / "out" / "a.txt");  // a folder where the file should go
    dir.write("blocker", "a file where a folder should be");
    const std::vector<fs::path> cases = {dir / "out" / "a.txt", dir / "blocker" / "a.txt"};
    for (const fs::path& out : cases) {
        const std::string message = vfs_error_of([&] { vfs.extract_file("/a.txt", out); });
        EXPECT_EQ(message.rfind("Failed to extract file: ", 0), 0u) << message;
    }
}

TEST_F(VfsExtract, FolderWithoutWritePermissionIsAWrappedFailure) {
    ::chmod(dir.path().c_str(), 0755);
    add("/a.txt", "data");
    const auto sealed = dir / "sealed";
    fs::create_directory(sealed);
    ::chmod(sealed.c_str(), 0555);
    const auto out = sealed / "a.txt";

    // Run without privileges, since root could write into the folder despite its mode of 0555.
    // Only the error text comes back from the child; the missing file is checked from outside.
    const std::string message = testing::run_unprivileged(
        [&] { return vfs_error_of([&] { vfs.extract_file("/a.txt", out); }); });

    EXPECT_EQ(message.rfind("Failed to extract file: ", 0), 0u) << message;
    EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace dolbrix
