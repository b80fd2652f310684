// What a crafted index cannot get out of extraction: a name that adding would refuse is never
// written, and a file whose index says more bytes than the blob holds is written with the bytes
// there are and then reported as a failure, one file alone or within many.

#include "core/vfs/vfs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/vfs/extraction_name.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::vfs_error_of;

class VfsExtractHostile : public testing::MemoryVaultTest {
  protected:
    void SetUp() override {
        MemoryVaultTest::SetUp();
        fs::create_directories(out);
    }
    // An entry at `offset` with `size` in the index, whatever the blob holds.
    void entry(const std::string& key, std::uint64_t offset, std::uint64_t size) {
        VirtualFileSystemTestAccess::metadata(vfs)["files"][std::string_view(key)] = {
            {"offset", offset}, {"size", size}};
    }
    void append(const std::string& bytes) {
        VirtualFileSystemTestAccess::file_data(vfs).append(as_bytes(bytes));
    }
    std::set<std::string> names_in_out() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    fs::path out = dir / "ut";
};

// Every name that adding refuses for a control character is refused by extraction with the
// message of any unsafe name, in the file name or in a folder of the key, and nothing is
// written; a name beside them that adding takes is extracted.
TEST_F(VfsExtractHostile, ANameThatAddRefusesIsNeverExtracted) {
    const std::vector<std::string> keys = {
        "/esc\x1b]0;titel\x07", "/ny\nrad",  "/del\x7f",
        "/csi\xc2\x9bJ",        "/tab\tbar", "/mapp\x1b[2J/fil.txt"};
    for (const std::string& key : keys) {
        SCOPED_TRACE(::testing::PrintToString(key));
        ASSERT_TRUE(extraction_problem(key).has_value());
        // The rule add applies is the same one.
        const std::string added = vfs_error_of([&] { add(key, "x"); });
        EXPECT_EQ(added,
                  "Failed to add file: the vault path cannot be extracted: "
                  "it holds a control character");
        entry(key, 0, 1);
    }
    append("x");
    entry("/ok.txt", 0, 1);
    for (const std::string& key : keys) {
        SCOPED_TRACE(::testing::PrintToString(key));
        const fs::path to = out / extraction_file_name(key);
        EXPECT_EQ(vfs_error_of([&] { vfs.extract_file(key, to); }),
                  "Unsafe extraction path: " + to.string());
        EXPECT_EQ(vfs_error_of([&] {
                      vfs.extract_files({{key, to}});
                  }),
                  "Unsafe extraction path: " + to.string());
    }
    EXPECT_EQ(names_in_out(), std::set<std::string>{});
    vfs.extract_file("/ok.txt", out / "ok.txt");
    EXPECT_EQ(read_file(out / "ok.txt"), "x");
}

// An index entry that reaches past the blob's end: the bytes there are land under the usual
// rules, and the extraction fails, saying how many were missing. Cases: cut short, starting
// inside the blob, lying wholly beyond it.
TEST_F(VfsExtractHostile, AFileShorterThanItsIndexSaysIsWrittenThenReportedAsAFailure) {
    struct Case {
        const char* key;
        std::uint64_t offset;
        std::uint64_t size;
        const char* written;
        const char* missing;
    };
    append("0123456789");
    const Case cases[] = {
        {"/kort.bin", 0, 15, "0123456789", "/kort.bin: the vault holds 10 of its 15 bytes"},
        {"/slut.bin", 7, 100, "789", "/slut.bin: the vault holds 3 of its 100 bytes"},
        {"/bortom.bin", 50, 4, "", "/bortom.bin: the vault holds 0 of its 4 bytes"},
    };
    entry("/hel.bin", 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        entry(c.key, c.offset, c.size);
        const fs::path to = out / (std::string(c.key).substr(1));
        EXPECT_EQ(vfs_error_of([&] { vfs.extract_file(c.key, to); }),
                  std::string("Failed to extract file: ") + c.missing);
        EXPECT_EQ(read_file(to), c.written);
        EXPECT_EQ(fs::status(to).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }

    // Within many: the files before are in place, the short one with what there is, and none
    // after it; only the files wholly extracted are told placed.
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::size_t> placed;
    const std::vector<VirtualFileSystem::Extraction> many = {
        {"/hel.bin", out / "hel.bin"},
        {"/slut.bin", out / "slut.bin"},
        {"/hel.bin", out / "efter.bin"},
    };
    EXPECT_EQ(vfs_error_of([&] {
                  vfs.extract_files(many, {}, [&](std::size_t i) { placed.push_back(i); });
              }),
              "Failed to extract file: /slut.bin: the vault holds 3 of its 100 bytes");
    EXPECT_EQ(placed, std::vector<std::size_t>{0});
    EXPECT_EQ(read_file(out / "hel.bin"), "234");
    EXPECT_EQ(read_file(out / "slut.bin"), "789");
    EXPECT_EQ(names_in_out(), (std::set<std::string>{"hel.bin", "slut.bin"}));
}

}  // namespace
}  // namespace dolbrix
