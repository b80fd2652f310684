// Many files extracted in one call: each lands as one extract_file after the other would leave
// it, a file takes its name only after the one before it has, and a failure leaves the files
// before it in place and nothing of it, or of any after it, behind.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::vfs_error_of;

// Four files are put straight into the index and blob, so each test starts from known bytes and
// offsets without going through adding. The entries carry only an offset and a size, which is all
// that extraction is given to work with here.
class VfsExtractMany : public testing::MemoryVaultTest {
  protected:
    void SetUp() override {
        MemoryVaultTest::SetUp();
        fs::create_directories(out);
        for (int i = 0; i < kFiles; ++i) {
            store(key(i), content(i));
        }
    }
    // The first test spells out the indexes 0 to 3 and the names f0 to f3, so a change to this
    // count must be carried over there.
    static constexpr int kFiles = 4;
    static std::string key(int i) { return "/f" + std::to_string(i); }
    // Long enough to be written in several steps.
    static std::string content(int i) { return std::string(300000 + i, char('a' + i)); }
    // The entry is made before the bytes are appended, because its offset is the blob's length at
    // that moment. The four files so start at 0, 300000, 600001 and 900003; appending first would
    // make each offset point just past the file's own bytes.
    void store(const std::string& key, const std::string& bytes) {
        VirtualFileSystemTestAccess::metadata(vfs)["files"][std::string_view(key)] = {
            {"offset", VirtualFileSystemTestAccess::file_data(vfs).size()}, {"size", bytes.size()}};
        VirtualFileSystemTestAccess::file_data(vfs).append(as_bytes(bytes));
    }
    // Position i in the result is file i, the same number the callbacks of extract_files receive,
    // so tests can go from a callback's index back to its path and content.
    std::vector<VirtualFileSystem::Extraction> all(
        io::ExistingEntry existing = io::ExistingEntry::replace) const {
        std::vector<VirtualFileSystem::Extraction> files;
        for (int i = 0; i < kFiles; ++i) {
            files.push_back({key(i), out / ("f" + std::to_string(i)), existing});
        }
        return files;
    }
    // Directory iteration also yields names that start with a dot, so a temporary file left behind
    // would show up here and fail the comparisons.
    std::set<std::string> names_in_out() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(out)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // `dir` belongs to the base class and is therefore built before this initializer uses it.
    const fs::path out = dir / "out";
};

TEST_F(VfsExtractMany, EachFileIsInPlaceWhenToldAndTheNextOneIsNotYet) {
    std::vector<std::size_t> started;
    std::vector<std::size_t> placed;
    const auto files = all();
    vfs.extract_files(
        files, [&](std::size_t i) { started.push_back(i); },
        [&](std::size_t i) {
            // Recorded before the assertion below, which on failure leaves only this callback and
            // not the test; the list of placed files stays complete either way.
            placed.push_back(i);
            ASSERT_LT(i, started.size()) << "placed before it was started";
            EXPECT_EQ(read_file(files[i].extract_path), content(static_cast<int>(i)));
            // Checks the final names only: a later file may already be started or written, but it
            // must not be visible under its own name yet.
            for (std::size_t later = i + 1; later < files.size(); ++later) {
                EXPECT_FALSE(fs::exists(files[later].extract_path)) << later;
            }
        });
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(placed, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(names_in_out(), (std::set<std::string>{"f0", "f1", "f2", "f3"}));
}

// Each kind of failure is tried at the first, a middle and the last position, so there is a round
// with nothing before the failing file and one with nothing after it.
TEST_F(VfsExtractMany, AFailureLeavesTheFilesBeforeItAndNothingElse) {
    struct Case {
        const char* what;
        std::function<void(std::vector<VirtualFileSystem::Extraction>&, std::size_t)> spoil;
        std::function<std::string(const fs::path&)> message;
    };
    const std::vector<Case> cases = {
        {"not in the vault", [](auto& files, std::size_t at) { files[at].vault_path = "/missing"; },
         [](const fs::path&) { return std::string("File not found in vault: /missing"); }},
        {"no file name", [](auto& files, std::size_t at) { files[at].extract_path /= ".."; },
         [](const fs::path& to) { return "Unsafe extraction path: " + to.string() + "/.."; }},
        // Refused when it takes its name, after the file behind it has been written.
        {"the name taken, kept",
         [this](auto& files, std::size_t at) {
             files[at].existing = io::ExistingEntry::keep;
             dir.write(fs::path("out") / files[at].extract_path.filename(), "the user's file");
         },
         [](const fs::path& to) {
             return "Failed to extract file: " + to.string() + " already exists";
         }},
    };
    for (const Case& c : cases) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{2}, std::size_t{kFiles - 1}}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
            // Starts each round with an empty folder; files placed by the round before, or the
            // user's file planted by the last case, would otherwise be counted as left behind.
            fs::remove_all(out);
            fs::create_directories(out);
            auto files = all();
            // Taken before the entry is spoiled, since the "no file name" case turns the path into
            // one ending in "/.." and the messages are built from the original.
            const fs::path target = files[at].extract_path;
            c.spoil(files, at);
            std::vector<std::size_t> placed;
            EXPECT_EQ(vfs_error_of([&] {
                          vfs.extract_files(files, {}, [&](std::size_t i) { placed.push_back(i); });
                      }),
                      c.message(target));

            std::set<std::string> expected;
            for (std::size_t i = 0; i < at; ++i) {
                EXPECT_EQ(placed.at(i), i);
                EXPECT_EQ(read_file(files[i].extract_path), content(static_cast<int>(i)));
                expected.insert(files[i].extract_path.filename().string());
            }
            EXPECT_EQ(placed.size(), at);
            // The target may exist only as the file planted by the "kept" case, and must then
            // still hold the user's bytes. Any extracted content under that name fails the
            // comparison.
            if (fs::exists(target)) {
                EXPECT_EQ(read_file(target), "the user's file");
                expected.insert(target.filename().string());
            }
            // Nothing after it, and no temporary file of it or of the one written behind it.
            EXPECT_EQ(names_in_out(), expected);
        }
    }
}

TEST_F(VfsExtractMany, OneDestinationNamedTwiceEndsAsTwoExtractionsInTurnWould) {
    const fs::path both = out / "both";
    const std::vector<VirtualFileSystem::Extraction> replacing = {{key(0), both}, {key(1), both}};
    vfs.extract_files(replacing);
    // The second extraction replaces the first, so the 300001 bytes of 'b' remain and not the
    // 300000 of 'a'.
    EXPECT_EQ(read_file(both), content(1));
    EXPECT_EQ(names_in_out(), std::set<std::string>{"both"});

    // Frees the name, so that the first keeping extraction succeeds and the second collides with
    // the file placed within the same call.
    fs::remove(both);
    const std::vector<VirtualFileSystem::Extraction> keeping = {
        {key(0), both, io::ExistingEntry::keep}, {key(1), both, io::ExistingEntry::keep}};
    std::vector<std::size_t> placed;
    EXPECT_EQ(vfs_error_of([&] {
                  vfs.extract_files(keeping, {}, [&](std::size_t i) { placed.push_back(i); });
              }),
              "Failed to extract file: " + both.string() + " already exists");
    EXPECT_EQ(placed, std::vector<std::size_t>{0});
    EXPECT_EQ(read_file(both), content(0));
    EXPECT_EQ(names_in_out(), std::set<std::string>{"both"});
}

}  // namespace
}  // namespace dolbrix
