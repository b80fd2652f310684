/*
 * Checks that a deleted file is first overwritten with zeros over its full length and then
 * unlinked, and which error text each failing step gives. The write tests pass recording_write in
 * through SecureDeleteTestAccess; it takes its script from g_log and records there what reached
 * the file, so g_log must be reset before each run. A hard link, or the target of a symbolic link,
 * keeps the contents readable after the deleted name is gone. The permission tests make the call
 * in a child without root's rights and compare the message it hands back. The batch tests pin down
 * input order, progress calls and what happens after a failure.
 */
#include "core/io/secure_delete.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "support/vfs_unprivileged.h"

namespace dolbrix {

// Lets a test choose the write function, so that short, interrupted and failing writes can be
// produced on demand against a real file.
struct SecureDeleteTestAccess {
    static void delete_file(const std::filesystem::path& path, SecureDelete::WriteFunction fn) {
        SecureDelete::_delete_file(path, fn);
    }
};

namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Gives the error text, or a marker that matches no expected message, so a deletion that wrongly
// succeeds fails the caller's comparison. Exceptions of other types pass through.
std::string message_of(const fs::path& path) {
    try {
        SecureDelete::secure_delete_file(path);
    } catch (const SecureDeleteError& e) {
        return e.what();
    }
    return "<no error>";
}

// Also true for an empty string, so callers compare the length as well; otherwise a truncated file
// would pass as zeroed.
bool all_zero(const std::string& bytes) {
    return bytes.find_first_not_of('\0') == std::string::npos;
}

// What the recording write function saw. A plain function pointer cannot capture, so the
// observations go through this one test-local record.
struct WriteLog {
    // Bytes actually taken by each successful write, not the bytes asked for. Calls that fail
    // leave no entry.
    std::vector<std::size_t> chunks;
    std::vector<off_t> lengths_after;  // the file's length after each write
    std::size_t max_per_call = 0;      // > 0: accept at most this much per call (short writes)
    int interrupt_first = 0;           // how many calls fail with EINTR before anything goes out
    int fail_with = 0;                 // errno to fail every write with
    fs::path unlink_on_last;           // unlinked once the last byte has been written
    // Compared with written_total to recognise the last byte; it matters only when unlink_on_last
    // is set.
    std::uint64_t expected_total = 0;
    std::uint64_t written_total = 0;
};
WriteLog g_log;

// The checks run in a fixed order: a permanent failure wins over interrupts, and both return
// before the file is touched. After that the real write runs, with its count capped if asked, so
// the file's contents change as they would without the recording.
ssize_t recording_write(int fd, const void* data, std::size_t count) {
    if (g_log.fail_with != 0) {
        errno = g_log.fail_with;
        return -1;
    }
    // Counts down, so that the same request succeeds once the planned interrupts are used up.
    if (g_log.interrupt_first > 0) {
        --g_log.interrupt_first;
        errno = EINTR;
        return -1;
    }
    if (g_log.max_per_call > 0 && count > g_log.max_per_call) {
        count = g_log.max_per_call;
    }
    const ssize_t n = ::write(fd, data, count);
    if (n > 0) {
        g_log.chunks.push_back(static_cast<std::size_t>(n));
        g_log.written_total += static_cast<std::uint64_t>(n);
        // The length is taken after every write because a truncation followed by rewriting would
        // end at the right size and show only in between.
        struct stat st {};
        ::fstat(fd, &st);
        g_log.lengths_after.push_back(st.st_size);
        // Removes the name while the descriptor is still open, so the overwrite is complete but
        // the unlink that follows finds nothing.
        if (!g_log.unlink_on_last.empty() && g_log.written_total == g_log.expected_total) {
            fs::remove(g_log.unlink_on_last);
        }
    }
    return n;
}

class SecureDeleteWrites : public ::testing::Test {
  protected:
    // The log is global and would otherwise carry one test's script and counts into the next.
    void SetUp() override { g_log = WriteLog{}; }
    TempDir dir;
};

struct ChunkCase {
    std::size_t size;
    std::vector<std::size_t> chunks;
};

// The sizes lie on both sides of the 65536 limit: 65537 bytes must go out as 65536 and 1, and an
// empty file must be deleted without a single write.
TEST_F(SecureDeleteWrites, OverwritesInChunksOfAtMost65536WithoutChangingTheLength) {
    const std::vector<ChunkCase> cases = {
        {0, {}},
        {1, {1}},
        {65535, {65535}},
        {65536, {65536}},
        {65537, {65536, 1}},
        {3 * 65536 + 5, {65536, 65536, 65536, 5}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        // SetUp runs once for the whole test, so each size needs its own reset.
        g_log = WriteLog{};
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i) {
            // Letters only: no byte is zero beforehand, so zeros found later can come only from
            // the overwrite.
            content[i] = static_cast<char>('a' + i % 26);
        }
        const fs::path file = dir.write("victim.bin", content);
        // A second name for the same inode shows what the overwrite left behind the unlink.
        const fs::path witness = dir / "witness.bin";
        // The link must exist before the deletion, since afterwards no name would lead to the
        // contents.
        fs::create_hard_link(file, witness);

        SecureDeleteTestAccess::delete_file(file, &recording_write);

        EXPECT_EQ(g_log.chunks, c.chunks);
        for (off_t length : g_log.lengths_after) {
            EXPECT_EQ(length, static_cast<off_t>(c.size));
        }
        // symlink_status looks at the name itself and follows no link.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        const std::string left = read_file(witness);
        EXPECT_EQ(left.size(), c.size);
        EXPECT_TRUE(all_zero(left));
        // The next size creates the same link again, which would throw if this one were still
        // there.
        fs::remove(witness);
    }
}

// The three writes ask for 65536, 40000 and 10000 bytes. Completing a 65536 chunk before starting
// the next would instead give 30000, 30000, 5536 and 4464. The two interrupted calls come first
// and must not move the position.
TEST_F(SecureDeleteWrites, ShortAndInterruptedWritesAreContinuedNotReported) {
    const std::string content(70000, 'x');
    const fs::path file = dir.write("short.bin", content);
    const fs::path witness = dir / "witness.bin";
    fs::create_hard_link(file, witness);
    g_log.max_per_call = 30000;
    g_log.interrupt_first = 2;

    SecureDeleteTestAccess::delete_file(file, &recording_write);

    // Each call asks for what remains, at most 65536, and gets 30000 at most.
    EXPECT_EQ(g_log.chunks, (std::vector<std::size_t>{30000, 30000, 10000}));
    EXPECT_FALSE(fs::exists(file));
    const std::string left = read_file(witness);
    EXPECT_EQ(left.size(), content.size());
    EXPECT_TRUE(all_zero(left));
}

// The unlink must not follow a failed overwrite, or the file would be gone by name with its
// contents still on the disk.
TEST_F(SecureDeleteWrites, OtherWriteFailureIsAnOsErrorAndTheFileStays) {
    const fs::path file = dir.write("full.bin", "secret");
    g_log.fail_with = ENOSPC;
    try {
        SecureDeleteTestAccess::delete_file(file, &recording_write);
        FAIL() << "no error";
    } catch (const SecureDeleteError& e) {
        // The system's text for the errno ends the message, so the value set by the write has to
        // survive until the message is built.
        EXPECT_EQ(std::string(e.what()), "OS error when overwriting file: " + file.string() +
                                             " - " + std::strerror(ENOSPC));
    }
    EXPECT_EQ(read_file(file), "secret");
}

// Both permission errors share one message, which names neither the errno nor its text, unlike
// other write failures.
TEST_F(SecureDeleteWrites, WritePermissionFailureReadsAsALockedFile) {
    for (int error : {EACCES, EPERM}) {
        g_log = WriteLog{};
        g_log.fail_with = error;
        const fs::path file = dir.write("locked.bin", "secret");
        try {
            SecureDeleteTestAccess::delete_file(file, &recording_write);
            FAIL() << "no error";
        } catch (const SecureDeleteError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "File is locked by another process: " + file.string() +
                          ". Close the program using this file and try again.");
        }
        EXPECT_TRUE(fs::exists(file));
    }
}

// The goal is that the name is gone, so finding it already missing at the unlink is no error. The
// single write of 100 bytes shows that the contents were overwritten first.
TEST_F(SecureDeleteWrites, FileThatVanishesBeforeTheUnlinkCountsAsDeleted) {
    const fs::path file = dir.write("vanishing.bin", std::string(100, 'v'));
    g_log.expected_total = 100;
    g_log.unlink_on_last = file;
    EXPECT_NO_THROW(SecureDeleteTestAccess::delete_file(file, &recording_write));
    EXPECT_EQ(g_log.chunks, (std::vector<std::size_t>{100}));
    EXPECT_FALSE(fs::exists(file));
}

// Links are judged by what they lead to: a dangling one does not exist and one to a folder is not
// a file. A device such as /dev/null exists but is not a regular file.
TEST(SecureDeleteFile, RefusesWhatIsNotAnExistingRegularFileAndTouchesNothing) {
    TempDir dir;
    const fs::path kept = dir.write("kept.txt", "keep me");
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    const fs::path dangling = dir / "dangling";
    fs::create_symlink(dir / "nowhere", dangling);
    const fs::path link_to_folder = dir / "to-folder";
    fs::create_directory_symlink(folder, link_to_folder);
    // The C calls would stop at the NUL and reach "kept.txt" instead.
    const fs::path with_nul = fs::path(kept.string() + std::string(1, '\0') + "x");

    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir / "missing.txt", "File does not exist: "},
        {dangling, "File does not exist: "},
        {with_nul, "File does not exist: "},
        {folder, "Path is not a file: "},
        {link_to_folder, "Path is not a file: "},
        {fs::path("/dev/null"), "Path is not a file: "},
    };
    for (const auto& [path, prefix] : cases) {
        // An error message is a C string, so a NUL in the path ends it there.
        EXPECT_EQ(message_of(path), std::string((prefix + path.string()).c_str()));
    }
    // Had the path with the NUL been cut short, this file would have been zeroed and removed.
    EXPECT_EQ(read_file(kept), "keep me");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_TRUE(fs::is_symlink(link_to_folder));
}

// Opening for the overwrite follows the link while unlinking acts on the link's own name. The
// target therefore stays, at its old length but with its contents gone.
TEST(SecureDeleteFile, SymbolicLinkZeroesItsTargetAndRemovesOnlyTheLink) {
    TempDir dir;
    const fs::path target = dir.write("target.txt", "private content");
    const fs::path link = dir / "link.txt";
    fs::create_symlink(target, link);

    SecureDelete::secure_delete_file(link);

    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    ASSERT_TRUE(fs::is_regular_file(target));
    const std::string left = read_file(target);
    EXPECT_EQ(left.size(), std::string("private content").size());
    EXPECT_TRUE(all_zero(left));
}

// The cases below need real permission checks; the child drops root first (see
// vfs_unprivileged.h). The temporary folder is opened for the child to walk through.
class SecureDeletePermissions : public ::testing::Test {
  protected:
    void SetUp() override { ::chmod(dir.path().c_str(), 0755); }
    TempDir dir;
};

// Mode 0444 stops opening for writing only in a process without root's override. The refusal comes
// before any write, so the contents stay as they were.
TEST_F(SecureDeletePermissions, ReadOnlyFileIsReportedLockedAndStaysUnchanged) {
    const fs::path file = dir.write("readonly.txt", "do not touch");
    ::chmod(file.c_str(), 0444);
    testing::give_to_unprivileged(file.string());

    const std::string message = testing::run_unprivileged([&] { return message_of(file); });

    EXPECT_EQ(message, "File is locked by another process: " + file.string() +
                           ". Close the program using this file and try again.");
    EXPECT_EQ(read_file(file), "do not touch");
}

// Unlinking needs write permission on the folder, not on the file. The overwrite therefore
// succeeds and only the last step fails, which leaves the name in place with zeroed contents.
TEST_F(SecureDeletePermissions, FolderWithoutWritePermissionLeavesTheFileZeroed) {
    const fs::path folder = dir / "sealed";
    fs::create_directory(folder);
    // The file is created while the folder is still writable; the folder is sealed only
    // afterwards.
    const fs::path file = dir.write("sealed/inside.txt", "overwrite me");
    ::chmod(file.c_str(), 0644);
    testing::give_to_unprivileged(file.string());
    ::chmod(folder.c_str(), 0555);

    const std::string message = testing::run_unprivileged([&] { return message_of(file); });

    EXPECT_EQ(message, "Permission denied when deleting file: " + file.string() +
                           ". File may be in use by another program.");
    ASSERT_TRUE(fs::exists(file));
    const std::string left = read_file(file);
    EXPECT_EQ(left.size(), std::string("overwrite me").size());
    EXPECT_TRUE(all_zero(left));
}

TEST(SecureDeleteMultiple, EmptyListGivesEmptyReportAndNoProgress) {
    int calls = 0;
    const DeletionReport report =
        SecureDelete::secure_delete_multiple({}, [&](int, int) { ++calls; });
    EXPECT_TRUE(report.success.empty());
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(calls, 0);
}

// A failed path goes into the report with its message and does not stop the batch. Progress still
// counts it, so three paths give three calls.
TEST(SecureDeleteMultiple, ReportsEachPathOnceInInputOrderAndGoesOnAfterAFailure) {
    TempDir dir;
    const fs::path first = dir.write("first.txt", "1");
    const fs::path missing = dir / "second.txt";
    const fs::path third = dir.write("third.txt", "333");
    const std::vector<fs::path> paths = {first, missing, third};

    std::vector<std::pair<int, int>> progress;
    std::vector<bool> present_at_call;
    const DeletionReport report =
        SecureDelete::secure_delete_multiple(paths, [&](int cur, int tot) {
            // The count starts at 1, hence the subtraction when it is used as an index below.
            progress.emplace_back(cur, tot);
            // Called before its file is handled: the existing ones are still there.
            present_at_call.push_back(fs::exists(paths[static_cast<std::size_t>(cur - 1)]));
        });

    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(present_at_call, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(report.success, (std::vector<std::string>{first.string(), third.string()}));
    // Ends the test here if the list has another size, before its first element is read.
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].path, missing.string());
    EXPECT_EQ(report.failed[0].error, "File does not exist: " + missing.string());
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(third));
}

TEST(SecureDeleteMultiple, WorksWithoutACallback) {
    TempDir dir;
    const fs::path file = dir.write("only.txt", "x");
    const DeletionReport report = SecureDelete::secure_delete_multiple({file});
    EXPECT_EQ(report.success, std::vector<std::string>{file.string()});
    EXPECT_TRUE(report.failed.empty());
}

// An exception from the callback is not recorded as a failed path but leaves the batch. Since the
// callback runs before its file is handled, stopping at 2 finds the first file deleted and the
// second untouched.
TEST(SecureDeleteMultiple, FailingCallbackEndsTheBatch) {
    TempDir dir;
    const fs::path first = dir.write("first.txt", "1");
    const fs::path second = dir.write("second.txt", "2");
    EXPECT_THROW(SecureDelete::secure_delete_multiple({first, second},
                                                      [](int current, int) {
                                                          if (current == 2) {
                                                              throw std::runtime_error("stop");
                                                          }
                                                      }),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(read_file(second), "2");
}

}  // namespace
}  // namespace dolbrix
