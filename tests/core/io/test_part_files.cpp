// The temporary files of extraction: unnamed while written where the folder allows it, a locked
// hidden name otherwise, and the leftovers of killed extractions removed by the next write into
// the folder, never anything that is not one.

#include "core/io/part_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/io/extract_write.h"
#include "core/io/unique_fd.h"
#include "core/io/unnamed_file.h"
#include "core/memory/secure_buffer.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using io::ExistingEntry;
using testing::read_file;
using testing::TempDir;

// Real files in a temporary folder show what extraction leaves there at each stage. One group of
// tests checks the name pattern and calls the sweep directly on a folder of lookalikes. The other
// runs twice, with unnamed files allowed and then refused, and follows a write from its pending
// state to its final name, or to its removal when it is dropped or its source throws. Most
// outcomes are judged by comparing the folder's whole set of names, which shows a stray temporary
// file as well as a wrongly removed one.
const std::string kLeftover = ".dolbrix-0123456789abcdef.part";

// Lists one level only and does not follow links, so a dangling link or a socket counts like any
// other entry. The set makes comparisons independent of directory order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Passes on the string's own pointer and length. A string made from a literal in the argument
// lives until the end of the full expression, so the bytes must be used by then.
ByteView bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// int.
int remove_in(const fs::path& dir) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd);
    return static_cast<int>(io::remove_part_leftovers(fd.get()));
}

// Unnamed files where the folder allows them, and the named fallback, for every test below.
class PartFiles : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { io::allow_unnamed_files(GetParam()); }
    // The setting is not tied to the fixture object, so it is put back for the tests that run
    // afterwards. GoogleTest calls this even when an ASSERT ended the body early.
    void TearDown() override { io::allow_unnamed_files(true); }
};

TEST(PartFileName, OnlyTheExactPatternIsOne) {
    const struct {
        const char* name;
        bool is_one;
    } cases[] = {
        {".dolbrix-0123456789abcdef.part", true},
        {".dolbrix-ffffffffffffffff.part", true},
        {".dolbrix-0123456789abcdeF.part", false},   // upper case
        {".dolbrix-0123456789abcde.part", false},    // 15 digits
        {".dolbrix-0123456789abcdef0.part", false},  // 17 digits
        {".dolbrix-0123456789abcdeg.part", false},   // not hex
        {"dolbrix-0123456789abcdef.part", false},    // not hidden
        {".dolbrix-0123456789abcdef.part~", false},
        {".dolbrix-0123456789abcdef.parts", false},
        {".dolbrix-0123456789abcdef", false},
        {".Dolbrix-0123456789abcdef.part", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io::is_part_file_name(c.name), c.is_one) << c.name;
    }
    // Generated names must pass the same check that the sweep relies on, or leftovers under them
    // would never be found.
    const std::string a = io::part_file_name();
    const std::string b = io::part_file_name();
    EXPECT_TRUE(io::is_part_file_name(a)) << a;
    EXPECT_TRUE(io::is_part_file_name(b)) << b;
    EXPECT_NE(a, b);
}

// Everything in the folder looks like a leftover by its name; only the first is one.
TEST(PartLeftovers, OnlyAnUnlockedRegularFileOfOursWithTheExactNameIsRemoved) {
    TempDir dir;
    dir.write(kLeftover, "decrypted bytes of a killed extraction");
    const std::string locked = ".dolbrix-1111111111111111.part";
    dir.write(locked, "still being written");
    UniqueFd writer(::open((dir / locked).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
    // A flock belongs to the open file description, so a second open of the file conflicts with it
    // even within this one process. That lets the test play both the writer and the sweep.
    ASSERT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);
    dir.write(".dolbrix-0123456789abcdeF.part", "a near miss");
    dir.write("kept/target.txt", "what a link points to");
    fs::create_symlink(dir / "kept/target.txt", dir / ".dolbrix-2222222222222222.part");
    fs::create_symlink(dir / "nowhere", dir / ".dolbrix-3333333333333333.part");
    fs::create_directory(dir / ".dolbrix-4444444444444444.part");
    dir.write(".dolbrix-4444444444444444.part/inside.txt", "in a folder of that name");
    // A plain blocking open of a FIFO for reading waits for a writer, so a sweep that did that
    // would hang here.
    ASSERT_EQ(::mkfifo((dir / ".dolbrix-5555555555555555.part").c_str(), 0600), 0);
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir / ".dolbrix-6666666666666666.part").string();
        // Strictly less leaves room for the ending zero byte, which the copy below does not write;
        // it comes from the zeroed address.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        // Binding creates the socket's entry in the folder, and closing the descriptor does not
        // remove it.
        EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(s);
    }
    // Taken before the sweep, so everything but the one true leftover must still be there
    // afterwards. The foreign file is made after this snapshot and has to be added by hand.
    std::set<std::string> expected = names_in(dir.path());
    expected.erase(kLeftover);
    // Someone else's file of that name: only root can make one.
    if (::geteuid() == 0) {
        const std::string foreign = ".dolbrix-7777777777777777.part";
        dir.write(foreign, "another user's");
        ASSERT_EQ(::chown((dir / foreign).c_str(), 65534, 65534), 0);
        expected.insert(foreign);
    }

    EXPECT_EQ(remove_in(dir.path()), 1);
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read_file(dir / "kept/target.txt"), "what a link points to");
    EXPECT_EQ(read_file(dir / ".dolbrix-4444444444444444.part/inside.txt"),
              "in a folder of that name");
    EXPECT_EQ(read_file(dir / locked), "still being written");
    // Once its writer is gone, the locked one is a leftover too.
    writer.reset();
    // Closing the only descriptor of that open released the lock. The same file that was spared
    // above is now the one removed.
    EXPECT_EQ(remove_in(dir.path()), 1);
    EXPECT_EQ(names_in(dir.path()).count(locked), 0U);
}

TEST_P(PartFiles, AFileBeingWrittenIsNotSeenOrIsLockedAgainstTheSweep) {
    TempDir dir;
    // When this returns the source has run, but out.txt does not exist until place is called.
    io::PendingFile pending = io::write_pending_file(
        dir.path(), "out.txt",
        [](const std::function<void(ByteView)>& write) { write(bytes_of("content")); });
    const std::set<std::string> during = names_in(dir.path());
    if (GetParam()) {
        EXPECT_TRUE(during.empty()) << "an unnamed file took a name before it was complete";
    } else {
        // Stops the test here on an empty set, since the next line dereferences its first element.
        ASSERT_EQ(during.size(), 1U);
        EXPECT_TRUE(io::is_part_file_name(*during.begin())) << *during.begin();
        // Its writer's lock keeps it from the sweep of another extraction.
        EXPECT_EQ(remove_in(dir.path()), 0);
        EXPECT_EQ(names_in(dir.path()), during);
    }
    pending.place();
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.txt"});
    EXPECT_EQ(read_file(dir / "out.txt"), "content");
}

TEST_P(PartFiles, TheFirstWriteIntoAFolderRemovesItsLeftoversAndNothingElse) {
    TempDir dir;
    dir.write("sub/" + kLeftover, "decrypted bytes of a killed extraction");
    dir.write("sub/.dolbrix-0123456789abcdef.part.keep", "the user's own");
    // The same exact name one level up shows that the sweep is limited to the folder written into.
    dir.write(kLeftover, "in another folder: not written into");
    io::write_extracted_file(dir / "sub", "new.txt", bytes_of("new"));
    EXPECT_EQ(names_in(dir / "sub"),
              (std::set<std::string>{"new.txt", ".dolbrix-0123456789abcdef.part.keep"}));
    EXPECT_EQ(read_file(dir / "sub/new.txt"), "new");
    EXPECT_EQ(read_file(dir / kLeftover), "in another folder: not written into");
}

TEST_P(PartFiles, KeepAndReplaceLeaveOnlyTheirFile) {
    TempDir dir;
    dir.write("taken.txt", "was here first");
    dir.write("old.txt", "old");
    // A try block rather than EXPECT_THROW, because the message is checked too.
    try {
        io::write_extracted_file(dir.path(), "taken.txt", bytes_of("new"), ExistingEntry::keep);
        ADD_FAILURE() << "a keeping write replaced an existing file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    }
    io::write_extracted_file(dir.path(), "free.txt", bytes_of("free"), ExistingEntry::keep);
    io::write_extracted_file(dir.path(), "old.txt", bytes_of("replaced"), ExistingEntry::replace);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"taken.txt", "free.txt", "old.txt"}));
    EXPECT_EQ(read_file(dir / "taken.txt"), "was here first");
    EXPECT_EQ(read_file(dir / "free.txt"), "free");
    EXPECT_EQ(read_file(dir / "old.txt"), "replaced");
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(testing::mode_of(dir / "old.txt") & 0777, 0600U);
}

TEST_P(PartFiles, AFileDroppedBeforeItsNameOrAFailedSourceLeavesNothing) {
    TempDir dir;
    {
        // The scope ends without a call to place, so destroying the object must clean up.
        io::PendingFile dropped = io::write_pending_file(
            dir.path(), "dropped.txt",
            [](const std::function<void(ByteView)>& write) { write(bytes_of("half")); });
    }
    EXPECT_THROW(io::write_extracted_file(dir.path(), "failed.txt",
                                          [](const std::function<void(ByteView)>& write) {
                                              // Some bytes are written before the throw, so there
                                              // is partial content to discard, and the source's
                                              // exception must still reach the caller.
                                              write(bytes_of("some"));
                                              throw std::runtime_error("source failed");
                                          }),
                 std::runtime_error);
    // One check covers both failures, for final names and for temporary ones.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// Bool supplies false and true, so each TEST_P above runs once per way of writing.
INSTANTIATE_TEST_SUITE_P(Extraction, PartFiles, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // GoogleTest needs these suffixes to be unique and made of letters,
                             // digits or underscores.
                             return info.param ? "Unnamed" : "NamedTemporary";
                         });

}  // namespace
}  // namespace dolbrix
