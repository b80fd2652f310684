// Reading a whole open file at the size it was expected to have: one buffer of exactly that size,
// never written past, and a file that turns out longer or shorter reported as changed.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/io/file_read.h"
#include "core/io/unique_fd.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

using Outcome = io::SizedRead::Outcome;
using testing::TempDir;

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    return out;
}

std::string text_of(const SecureBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const char* name_of(Outcome outcome) {
    switch (outcome) {
        case Outcome::complete:
            return "complete";
        case Outcome::shrank:
            return "shrank";
        case Outcome::grew:
            return "grew";
        case Outcome::failed:
            break;
    }
    return "failed";
}

// A size taken before the file changed: the file holds more or fewer bytes than expected.
TEST(ReadAtSize, ReadsTheExpectedSizeAndTellsWhenTheFileIsLongerOrShorter) {
    constexpr std::size_t kFile = 100000;
    const TempDir dir;
    const std::string content = pattern(kFile);
    const auto path = dir.write("file.bin", content);
    struct Case {
        const char* name;
        std::size_t expected_size;
        Outcome outcome;
        std::size_t bytes_read;
    };
    const Case cases[] = {
        {"exactly as expected", kFile, Outcome::complete, kFile},
        {"one byte longer", kFile - 1, Outcome::grew, kFile - 1},
        {"much longer", kFile / 3, Outcome::grew, kFile / 3},
        {"bytes where none were expected", 0, Outcome::grew, 0},
        {"one byte shorter", kFile + 1, Outcome::shrank, kFile},
        {"much shorter", kFile * 2, Outcome::shrank, kFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        // The read does not depend on, nor move, the descriptor's position.
        ASSERT_EQ(::lseek(fd.get(), 7, SEEK_SET), 7);
        const io::SizedRead read = io::read_at_size(fd.get(), c.expected_size);
        EXPECT_STREQ(name_of(read.outcome), name_of(c.outcome));
        EXPECT_EQ(text_of(read.bytes), content.substr(0, c.bytes_read));
        // One block at the expected size: the bytes were never moved to a larger one.
        EXPECT_EQ(read.bytes.capacity(), c.expected_size);
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 7);
    }
}

// The size comes from the open descriptor; a block of several MiB comes from the kernel.
TEST(ReadAtSize, CurrentSizeReadsTheWholeFileIntoOneBlockOfItsSize) {
    const TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, (std::size_t{5} << 20) + 3}) {
        SCOPED_TRACE(size);
        const std::string content = pattern(size);
        const auto path = dir.write("file.bin", content);
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        const io::SizedRead read = io::read_at_current_size(fd.get());
        EXPECT_STREQ(name_of(read.outcome), "complete");
        EXPECT_EQ(text_of(read.bytes), content);
        EXPECT_EQ(read.bytes.capacity(), size);
    }
}

// A file that reports no size but has content, as the kernel's own files do, looks exactly
// like one that grew after its size was taken.
TEST(ReadAtSize, AFileLongerThanItsReportedSizeIsNotReadPastIt) {
    const UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const io::SizedRead read = io::read_at_current_size(fd.get());
    EXPECT_STREQ(name_of(read.outcome), "grew");
    EXPECT_TRUE(read.bytes.empty());
}

TEST(ReadAtSize, AFailedReadGivesItsError) {
    const TempDir dir;
    const auto path = dir.write("file.bin", "abc");
    const UniqueFd write_only(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(write_only);
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    const struct {
        const char* name;
        int fd;
        int error;
    } cases[] = {
        {"not open for reading", write_only.get(), EBADF},
        {"a folder", folder.get(), EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const io::SizedRead read = io::read_at_current_size(c.fd);
        EXPECT_STREQ(name_of(read.outcome), "failed");
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.bytes.empty());
    }
}

}  // namespace
}  // namespace dolbrix
