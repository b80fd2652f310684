// A format-2 vault through the one engine object: what a change writes, what an open finds after
// a crash, and what damage costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/format/v2/content_limit.h"
#include "core/format/v2/layout.h"
#include "core/vfs/vfs.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Drives format-2 vaults through VirtualFileSystem and checks both what the API reports and the
// raw bytes on disk. The fixture's tests build a vault, commit with save(), then grow, cut or flip
// bits in the file and open it again. Added and removed files are followed by save() before the
// image is examined, whereas password changes, compaction and conversion are checked on disk with
// no save() after them. The last two tests cover the content limit, first as plain arithmetic and
// then through a real add.
constexpr const char* kPassword = "correct horse";

using testing::read_file;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The same seed gives the same bytes on every run, so failures repeat. The output does not
// compress, which lets tests predict that n bytes of content take up at least about n bytes in the
// vault.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(gen());
    }
    return out;
}

// The running offset makes each line different while the text still compresses well. The loop may
// overshoot, so resize() cuts the result to exactly n bytes. The result depends on n alone, so a
// test can call this again to get the expected content.
std::string text_bytes(std::size_t n) {
    std::string out;
    while (out.size() < n) {
        out += "a line of text that deflate shrinks well, " + std::to_string(out.size()) + "\n";
    }
    out.resize(n);
    return out;
}

// `dir` must stay declared before `vault`, because members are initialised in declaration order
// and the vault path is built from it.
class Format2 : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path vault = dir / "v2.vault";

    std::unique_ptr<VirtualFileSystem> create() {
        auto vfs =
            VirtualFileSystem::create(vault, kPassword, NewVault{.fast_mode = true, .format = 2});
        vfs->load();
        return vfs;
    }
    // Tests destroy their earlier object for the vault before calling this, so what is found here
    // comes from the file and not from memory left over from the writer.
    std::unique_ptr<VirtualFileSystem> reopen(std::string_view password = kPassword) {
        return VirtualFileSystem::open(vault, password, OpenIntent::as_allowed);
    }
    // Content goes through a real source file because add_file() takes a path. The caller still
    // has to call save() to commit the add.
    void add(VirtualFileSystem& vfs, const std::string& name, const std::string& bytes) {
        const fs::path source = dir.write("src/" + std::to_string(counter_++), bytes);
        vfs.add_file(source, name);
    }
    // The counter shared with add() gives every extraction a fresh destination, so a result can't
    // be a leftover from an earlier call.
    std::string extract(VirtualFileSystem& vfs, const std::string& name) {
        const fs::path out = dir / ("out" + std::to_string(counter_++));
        vfs.extract_file(name, out);
        return read_file(out);
    }

  private:
    int counter_ = 0;
};

TEST_F(Format2, RoundTripsFilesOfEveryShapeAcrossOpens) {
    const std::vector<std::pair<std::string, std::string>> files{
        {"/empty", ""},
        {"/text.txt", text_bytes(3 * 1024 * 1024 + 17)},  // several chunks, compressed
        {"/random.bin", random_bytes(1024 * 1024, 1)},    // exactly one chunk, stored
        {"/små filer/ä.txt", "åäö"},
    };
    {
        auto vfs = create();
        EXPECT_EQ(vfs->format_version(), 2);
        for (const auto& [name, bytes] : files) {
            add(*vfs, name, bytes);
        }
        vfs->save();
    }
    const std::string image = read_file(vault);
    // Must be an ASSERT: the fixed offsets read below would be out of range in a shorter file.
    ASSERT_GE(image.size(), v2::HEADER_SIZE);
    EXPECT_EQ(image.substr(0, 8), "ZQVAULT2");
    EXPECT_EQ(image[8], 0);
    EXPECT_EQ(image[9], 2);
    auto vfs = reopen();
    EXPECT_EQ(vfs->format_version(), 2);
    EXPECT_TRUE(vfs->load_warnings().empty());
    ASSERT_EQ(vfs->list_files().size(), files.size());
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(extract(*vfs, name), bytes) << name;
    }
    EXPECT_TRUE(vfs->damaged_files().empty());
    EXPECT_TRUE(vfs->audit().empty());
}

// Each image is compared with the one before it: the old image must be an exact prefix after an
// add or a remove, while a password change must keep the size and alter bytes in place.
TEST_F(Format2, AChangeOnlyAppendsAndAPasswordChangeTouchesOneSlot) {
    auto vfs = create();
    add(*vfs, "/a", random_bytes(3 << 20, 2));
    vfs->save();
    const std::string before = read_file(vault);

    add(*vfs, "/b", random_bytes(1 << 20, 3));
    vfs->save();
    const std::string added = read_file(vault);
    ASSERT_GT(added.size(), before.size());
    EXPECT_EQ(added.compare(0, before.size(), before), 0) << "an add rewrote committed bytes";
    // The new file is 1 MiB of incompressible data, so everything else the commit appends has to
    // fit in 64 KiB.
    EXPECT_LE(added.size() - before.size(), (1u << 20) + (64u << 10));

    vfs->remove_file("/a");
    vfs->save();
    const std::string removed = read_file(vault);
    EXPECT_EQ(removed.compare(0, added.size(), added), 0);
    // Removing the 3 MiB file still makes the vault grow, by a small commit at most; its content
    // stays behind as dead space until compact().
    EXPECT_LE(removed.size() - added.size(), 64u << 10);

    vfs->change_loaded_password("new password");
    const std::string changed = read_file(vault);
    // Equal sizes are required before the loop, which indexes both images with one counter.
    ASSERT_EQ(changed.size(), removed.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        if (changed[i] != removed[i]) {
            ++differ;
            EXPECT_GE(i, v2::PAGE);
            EXPECT_LT(i, v2::HEADER_SIZE);
        }
    }
    // Without this lower bound the test would also pass if the password change had written
    // nothing.
    EXPECT_GT(differ, 0u);
    EXPECT_LE(differ, 4096u);
    vfs.reset();
    EXPECT_THROW(reopen(kPassword), TagMismatch);
    auto again = reopen("new password");
    EXPECT_EQ(again->list_files(), std::vector<std::string>{"/b"});
}

// Every cut leaves the first commit whole and the second incomplete, so the open must show /kept
// alone. No warning is expected, unlike for a full-length commit whose bytes are damaged.
TEST_F(Format2, ATornTailOpensAsTheLastCommit) {
    auto vfs = create();
    add(*vfs, "/kept", text_bytes(5000));
    vfs->save();
    const std::size_t committed = fs::file_size(vault);
    add(*vfs, "/late", random_bytes(300000, 4));
    vfs->save();
    vfs.reset();
    const std::string whole = read_file(vault);
    // Cut inside the new chunk, inside the record, inside the commit, one byte short.
    for (const std::size_t cut : {committed + 1, committed + 150000, whole.size() - 200,
                                  whole.size() - v2::COMMIT_FRAME + 3, whole.size() - 1}) {
        // Starts again from the complete image each time, because the save() further down changes
        // the vault file.
        write_file(vault, whole.substr(0, cut));
        auto opened = reopen();
        EXPECT_EQ(opened->list_files(), std::vector<std::string>{"/kept"}) << cut;
        EXPECT_TRUE(opened->load_warnings().empty()) << cut;
        // The next change cuts the tail off and commits after the last commit.
        add(*opened, "/next", "x");
        opened->save();
        opened.reset();
        auto next = reopen();
        EXPECT_EQ(next->list_files(), (std::vector<std::string>{"/kept", "/next"})) << cut;
    }
}

TEST_F(Format2, ADamagedChunkCostsOnlyItsFile) {
    auto vfs = create();
    const std::string small = text_bytes(4000);
    add(*vfs, "/small", small);
    vfs->save();
    // Size before /big is appended, hence the offset where its data begins. Its 2 MiB don't
    // compress, so start + 1 MiB lands in the middle of them.
    const std::size_t start = fs::file_size(vault);
    const std::string big = random_bytes(2 << 20, 5);
    add(*vfs, "/big", big);
    vfs->save();
    // Added after /big so that the test also covers a file stored beyond the damage.
    const std::string after = text_bytes(9000);
    add(*vfs, "/after", after);
    vfs->save();
    vfs.reset();
    std::string image = read_file(vault);
    image[start + (1 << 20)] ^= 0x10;  // inside one of /big's chunks
    write_file(vault, image);
    auto opened = reopen();
    EXPECT_EQ(opened->damaged_files(), std::vector<std::string>{"/big"});
    EXPECT_EQ(extract(*opened, "/small"), small);
    EXPECT_EQ(extract(*opened, "/after"), after);
    const fs::path out = dir / "big.out";
    EXPECT_THROW(opened->extract_file("/big", out), VfsError);
    // A failed extraction must leave no file at all, not even a partial one holding the chunks
    // that were good.
    EXPECT_FALSE(fs::exists(out)) << "unauthenticated bytes reached the destination";
}

// The file keeps its full length here, so this is damage and not a torn write. The open goes back
// to the commit holding /one and must report the loss of the newer one with exactly one warning.
TEST_F(Format2, ADamagedLatestCommitFallsBackAndSaysSo) {
    auto vfs = create();
    add(*vfs, "/one", "1");
    vfs->save();
    add(*vfs, "/two", "2");
    vfs->save();
    vfs.reset();
    std::string image = read_file(vault);
    image[image.size() - 20] ^= 1;  // inside the last commit's sealed body
    write_file(vault, image);
    auto opened = reopen();
    EXPECT_EQ(opened->list_files(), std::vector<std::string>{"/one"});
    EXPECT_EQ(opened->load_warnings().size(), 1u);
}

TEST_F(Format2, ConvertsToFormat1AndBackKeepingFilesAndMembers) {
    auto vfs = create();
    const std::string a = text_bytes(2 << 20);
    const std::string b = random_bytes(70000, 6);
    add(*vfs, "/a", a);
    add(*vfs, "/dir/b", b);
    vfs->save();
    // Taken before the first conversion and compared after each direction, so a change to the
    // entry's metadata shows up even when the content survives.
    const auto entry_a = vfs->get_file_info("/a");
    vfs->convert(1);
    EXPECT_EQ(vfs->format_version(), 1);
    vfs.reset();
    EXPECT_EQ(read_file(vault)[9], 1);
    auto one = reopen();
    EXPECT_EQ(one->format_version(), 1);
    EXPECT_EQ(extract(*one, "/a"), a);
    EXPECT_EQ(one->get_file_info("/a"), entry_a);
    one->convert(2);
    EXPECT_EQ(one->format_version(), 2);
    // Read through the object that did the conversion, which must stay usable without a reopen;
    // the checks after the reset repeat this from disk.
    EXPECT_EQ(extract(*one, "/dir/b"), b);
    one.reset();
    auto two = reopen();
    EXPECT_EQ(two->format_version(), 2);
    EXPECT_EQ(extract(*two, "/a"), a);
    EXPECT_EQ(extract(*two, "/dir/b"), b);
    EXPECT_EQ(two->get_file_info("/a"), entry_a);
}

TEST_F(Format2, CompactionGivesDeadSpaceBackAndRekeyChangesTheMasterKey) {
    auto vfs = create();
    add(*vfs, "/keep", text_bytes(100000));
    add(*vfs, "/drop", random_bytes(600000, 7));
    vfs->save();
    vfs->remove_file("/drop");
    vfs->save();
    const auto space = vfs->space_use();
    ASSERT_TRUE(space.has_value());
    // The dropped file is random data, so its stored form can't be smaller than its 600000 bytes.
    EXPECT_GE(space->dead_bytes, 600000u);
    vfs->compact();
    const auto compacted = vfs->space_use();
    ASSERT_TRUE(compacted.has_value());
    // Asks for nearly all of the 600000 dead bytes back, leaving 10000 bytes of slack for other
    // differences between the two layouts.
    EXPECT_LT(compacted->file_bytes, space->file_bytes - 590000);
    EXPECT_EQ(compacted->dead_bytes, 0u);
    EXPECT_EQ(fs::file_size(vault), compacted->file_bytes);
    // These 16 header bytes must differ after a rekey, which shows that more than a password slot
    // was rewritten.
    const std::string id_before = read_file(vault).substr(16, 16);
    vfs->change_loaded_password("rekeyed", /*rekey=*/true);
    EXPECT_EQ(extract(*vfs, "/keep"), text_bytes(100000));
    vfs.reset();
    EXPECT_NE(read_file(vault).substr(16, 16), id_before);
    EXPECT_THROW(reopen(kPassword), TagMismatch);
    auto again = reopen("rekeyed");
    EXPECT_EQ(extract(*again, "/keep"), text_bytes(100000));
}

// With a second hard link, an in-place write would change the file under both names. The save must
// therefore leave the vault's name on a file of its own, which the link count of 1 confirms.
TEST_F(Format2, AVaultOfSeveralNamesIsChangedForTheNameOpenedAlone) {
    auto vfs = create();
    add(*vfs, "/first", "1");
    vfs->save();
    const fs::path other = dir / "other-name.vault";
    fs::create_hard_link(vault, other);
    const std::string before = read_file(other);
    add(*vfs, "/second", "2");
    vfs->save();
    EXPECT_EQ(read_file(other), before) << "an append reached the file's other name";
    EXPECT_EQ(fs::hard_link_count(vault), 1u);
    fs::remove(other);
    // Links the names again, since the save separated them. The password change must separate them
    // once more, so the other name still opens with the old password.
    fs::create_hard_link(vault, other);
    vfs->change_loaded_password("new password");
    vfs.reset();
    EXPECT_EQ(reopen("new password")->list_files(),
              (std::vector<std::string>{"/first", "/second"}));
    auto old_name = VirtualFileSystem::open(other, kPassword, OpenIntent::read);
    EXPECT_EQ(old_name->list_files(), (std::vector<std::string>{"/first", "/second"}));
}

// The cases sit right at the limit: kLimit - 5 plus 5 fits, plus 6 is one byte over. 1 +
// UINT64_MAX wraps to 0 in 64 bits, so a check that simply compared the sum with the limit would
// accept it.
TEST(Format2Limit, ContentUpToOneTebibyteIsAcceptedWithoutOverflow) {
    constexpr std::uint64_t kLimit = v2::CONTENT_LIMIT;
    const struct {
        std::uint64_t held, added;
        bool fits;
    } cases[] = {
        {0, kLimit, true},
        {kLimit - 5, 5, true},
        {kLimit - 5, 6, false},
        {kLimit, 0, true},
        {kLimit + 1, 0, false},
        {1, UINT64_MAX, false},
        {UINT64_MAX, 1, false},
        {std::uint64_t{64} << 30, std::uint64_t{512} << 30, true},  // past format 1's one seal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " + " + std::to_string(c.added));
        if (c.fits) {
            EXPECT_NO_THROW(v2::require_content_room(c.held, c.added));
        } else {
            EXPECT_THROW(v2::require_content_room(c.held, c.added), ContainerError);
        }
    }
}

TEST_F(Format2, AnAddPastTheContentLimitIsRefusedBeforeAByteIsRead) {
    auto vfs = create();
    v2::lower_content_limit(3000);
    // The lowered limit outlives this test's objects, so it is reset in a destructor, which also
    // runs when FAIL() returns early. Otherwise later tests in the process would inherit the
    // 3000-byte limit.
    struct Restore {
        ~Restore() { v2::lower_content_limit(0); }
    } restore;
    add(*vfs, "/a", std::string(2000, 'a'));
    try {
        // 2000 + 1001 = 3001 is one byte over the limit. /a counts although it has not been saved
        // yet.
        add(*vfs, "/b", std::string(1001, 'b'));
        FAIL() << "an add past the limit was taken";
    } catch (const VfsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Failed to add file: ") + v2::CONTENT_TOO_LARGE);
        EXPECT_EQ(e.reason(), ErrorReason::too_large);
    }
    // 2000 + 1000 = 3000 meets the limit exactly, so this passes only if the refused /b left
    // nothing in the running total.
    add(*vfs, "/c", std::string(1000, 'c'));
    vfs->save();
    EXPECT_EQ(vfs->list_files(), (std::vector<std::string>{"/a", "/c"}));
}

}  // namespace
}  // namespace dolbrix
