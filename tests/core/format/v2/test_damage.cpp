// A format-2 vault damaged anywhere never hands out a wrong byte: each single-bit flip and each
// truncation of a small vault (three files of a few hundred bytes to 1.5 MiB, three saves after
// the new vault's empty commit) either fails the open with an engine error, or opens it as one of
// its commits with every file either byte-exact or refused, and refused exactly when the flip
// lies in one of its chunks. A flip in a chunk never fails the open, and a cut opens as the last
// commit it keeps, without a warning.
//
// The flips: every byte of the frames once (its bit chosen by its offset), every bit of each
// commit frame and of page 0's fields, a byte in every 16 of page 0's unused rest, every byte of
// the key slot's used cell once, and some of the slot page's unused bytes. The vault is reopened
// after each flip the way a reload of the same vault is: under the master key kept from the first
// open (one key derivation in all; the large file is read whole at every 64th), except where the
// flip lies in the vault id or the key slot, whose checks only an open with the password makes (one
// fast derivation each; one standard derivation for a flip of the slot's time cost, which selects
// the standard costs).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/format/v2/chunk_file.h"
#include "core/format/v2/layout.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPassword = "skadad-lösen";

// Under the sanitizers an open costs ten times as much: there every fifth byte of the frames is
// flipped (the plain build flips every one), and every bit of the commits all the same.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kStride = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::uint64_t kStride = 5;
#else
constexpr std::uint64_t kStride = 1;
#endif
#else
constexpr std::uint64_t kStride = 1;
#endif

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return bytes;
}

// 1.5 MiB that deflate shrinks to a few dozen KiB: a random block repeated, each copy numbered.
std::string repetitive_bytes(std::size_t size) {
    const std::string block = random_bytes(1000, 99);
    std::string bytes;
    for (std::size_t n = 0; bytes.size() < size; ++n) {
        bytes += block + std::to_string(n);
    }
    bytes.resize(size);
    return bytes;
}

struct FileLayout {
    std::string bytes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> frames;  // chunk frames [begin, end)
    bool holds(std::uint64_t at) const {
        return std::any_of(frames.begin(), frames.end(),
                           [at](const auto& f) { return at >= f.first && at < f.second; });
    }
};
// A committed state: every file's bytes and the frames of its chunks; and the file's length.
struct Committed {
    std::map<std::string, FileLayout> files;
    std::uint64_t end = 0;
};

Committed committed_state(VirtualFileSystem& vfs, const fs::path& vault) {
    Committed state;
    state.end = fs::file_size(vault);
    const StoredBlob& blob = VirtualFileSystemTestAccess::file_data(vfs);
    for (const std::string& name : vfs.list_files()) {
        const auto info = *vfs.get_file_info(name);
        const auto offset = info["offset"].get<std::uint64_t>();
        const auto size = info["size"].get<std::uint64_t>();
        FileLayout file;
        const SecureBytes bytes = blob.copy(offset, size);
        file.bytes.assign(bytes.begin(), bytes.end());
        const auto pieces = blob.whole_pieces(offset, size);
        EXPECT_TRUE(pieces.has_value()) << name << " is not wholly in the vault file";
        for (const pieces::Location& piece : pieces.value_or(std::vector<pieces::Location>{})) {
            const v2::ChunkRef ref = v2::ChunkFile::ref_of(piece);
            file.frames.emplace_back(ref.at,
                                     ref.at + v2::frame_size(v2::FrameKind::chunk, ref.sealed));
        }
        state.files[name] = std::move(file);
    }
    return state;
}

class DamagedVault : public ::testing::Test {
  protected:
    void SetUp() override {
        vault_ = dir_ / "damaged.vault";
        auto vfs =
            VirtualFileSystem::create(vault_, kPassword, NewVault{.fast_mode = true, .format = 2});
        vfs->load();
        commits_.push_back(committed_state(*vfs, vault_));  // the new vault's empty commit
        const auto add = [&](const std::string& name, const std::string& bytes) {
            vfs->add_file(dir_.write("sources" + name, bytes), name);
        };
        add("/a.txt", random_bytes(300, 1));
        add("/b.bin", repetitive_bytes(1536 * 1024));
        vfs->save();
        commits_.push_back(committed_state(*vfs, vault_));
        add("/c.bin", random_bytes(6000, 3));
        vfs->save();
        commits_.push_back(committed_state(*vfs, vault_));
        vfs->remove_file("/a.txt");
        vfs->save();
        commits_.push_back(committed_state(*vfs, vault_));
        vfs.reset();
        image_ = testing::read_bytes(vault_);
        ASSERT_EQ(image_.size(), commits_.back().end);
        ASSERT_EQ(commits_[1].files.at("/b.bin").frames.size(), 2U);  // 1 MiB and 0.5 MiB

        vfs_ = VirtualFileSystem::open(vault_, kPassword, OpenIntent::change);
        ASSERT_EQ(vfs_->format_version(), 2);
        key_ = *vfs_->kept_key();
        fd_ = ::open(vault_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    void put(std::uint64_t at, std::uint8_t byte) {
        ASSERT_EQ(::pwrite(fd_, &byte, 1, static_cast<off_t>(at)), 1);
    }

    // Reopens the vault as it now stands and checks what it gives against the commits, with a
    // flip at `flipped` (none for a truncation, which must open as the last commit it keeps).
    // `full`: every file's bytes are read, else the large one is only when the flip is in it.
    // Returns whether it opened.
    bool check_open(std::optional<std::uint64_t> flipped, bool full, const std::string& what);

    // Opens a copy of the vault with one bit flipped with the password, in a container of its
    // own; returns whether it opened.
    bool opens_with_password(std::uint64_t at, int bit) {
        Bytes copy = image_;
        copy[at] ^= static_cast<std::uint8_t>(1U << bit);
        const fs::path path = dir_ / "copy.vault";
        testing::write_bytes(path, copy);
        try {
            auto vfs = VirtualFileSystem::open(path, kPassword, OpenIntent::read);
            const Committed& last = commits_.back();
            EXPECT_EQ(vfs->get_file_count(), last.files.size()) << "flip at " << at;
            return true;
        } catch (const Error&) {
            return false;
        }
    }

    testing::TempDir dir_;
    fs::path vault_;
    std::vector<Committed> commits_;
    Bytes image_;
    std::unique_ptr<VirtualFileSystem> vfs_;
    DerivedKey key_;
    int fd_ = -1;
};

bool DamagedVault::check_open(std::optional<std::uint64_t> flipped, bool full,
                              const std::string& what) {
    try {
        const DerivedKey key = key_;  // the load forgets the key it kept before it reads
        vfs_->load(kPassword, &key);
    } catch (const Error&) {
        // A flip in a chunk costs only its file, and a cut keeps the commits before it.
        const bool in_chunk =
            flipped && std::any_of(commits_.back().files.begin(), commits_.back().files.end(),
                                   [&](const auto& f) { return f.second.holds(*flipped); });
        EXPECT_FALSE(in_chunk) << what << ": a flip in a chunk fails the open";
        return false;
    }
    // Which commit it opened as: the files and their sizes tell.
    std::map<std::string, std::uint64_t> sizes;
    for (const std::string& name : vfs_->list_files()) {
        sizes[name] = *vfs_->get_file_size(name);
    }
    const Committed* state = nullptr;
    for (const Committed& c : commits_) {
        std::map<std::string, std::uint64_t> theirs;
        for (const auto& [name, file] : c.files) {
            theirs[name] = file.bytes.size();
        }
        state = theirs == sizes ? &c : state;
    }
    if (state == nullptr) {
        ADD_FAILURE() << what << ": opens as no commit of the vault (" << sizes.size() << " files)";
        return true;
    }
    const bool latest = state == &commits_.back();
    if (!flipped) {
        // A cut keeps the last commit that ends before it, silently.
        const Committed* kept = nullptr;
        for (const Committed& c : commits_) {
            kept = c.end <= fs::file_size(vault_) ? &c : kept;
        }
        EXPECT_EQ(state, kept) << what;
        EXPECT_TRUE(vfs_->load_warnings().empty()) << what;
    }
    std::vector<std::string> refused;
    bool big_touched = false;
    for (const auto& [name, file] : state->files) {
        const bool touched = flipped && file.holds(*flipped);
        big_touched = big_touched || (touched && file.bytes.size() > (1U << 20));
        if (file.bytes.size() > (1U << 20) && !full && !touched) {
            continue;
        }
        const auto info = *vfs_->get_file_info(name);
        try {
            const SecureBytes bytes = VirtualFileSystemTestAccess::file_data(*vfs_).copy(
                info["offset"].get<std::uint64_t>(), file.bytes.size());
            EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == file.bytes)
                << what << ": " << name << " comes out changed";
            EXPECT_FALSE(touched) << what << ": " << name << " comes out whole";
        } catch (const ContainerError&) {
            EXPECT_TRUE(touched) << what << ": " << name << " is refused";
            refused.push_back(name);
        }
    }
    // A flip in a chunk leaves the latest commit as it was, and the check of all files finds it.
    if (flipped && !refused.empty()) {
        EXPECT_TRUE(latest) << what;
    }
    if (full || big_touched || !refused.empty()) {
        std::vector<std::string> damaged = vfs_->damaged_files();
        std::sort(damaged.begin(), damaged.end());
        std::sort(refused.begin(), refused.end());
        if (full || big_touched) {
            EXPECT_EQ(damaged, refused) << what;
        } else {
            EXPECT_TRUE(
                std::includes(damaged.begin(), damaged.end(), refused.begin(), refused.end()))
                << what;
        }
    }
    return true;
}

TEST_F(DamagedVault, EveryFlipOfTheFramesOpensNothingWrong) {
    std::size_t opened = 0, failed = 0;
    const auto flip = [&](std::uint64_t at, int bit, bool full) {
        put(at, static_cast<std::uint8_t>(image_[at] ^ (1U << bit)));
        const std::string what = "bit " + std::to_string(bit) + " of byte " + std::to_string(at);
        (check_open(at, full, what) ? opened : failed) += 1;
        put(at, image_[at]);
    };
    // Each byte once, its bit from its offset; every 64th with every file read whole.
    for (std::uint64_t at = v2::HEADER_SIZE; at < image_.size() && !HasFailure(); at += kStride) {
        flip(at, static_cast<int>(at % 8), at % 64 == 0);
    }
    // Every bit of each commit: the commit frames end where each save left the file.
    for (const Committed& c : commits_) {
        for (std::uint64_t at = c.end - v2::COMMIT_FRAME; at < c.end && !HasFailure(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                flip(at, bit, false);
            }
        }
    }
    EXPECT_GT(opened, 0U);
    EXPECT_GT(failed, 0U);
    std::cout << image_.size() - v2::HEADER_SIZE << " bytes of frames: " << opened
              << " flips opened, " << failed << " failed the open\n";
}

// Page 0 is part of what every slot and every commit authenticates: no flip in it opens.
TEST_F(DamagedVault, NoFlipOfPageZeroOpens) {
    // The magic and the version last: a vault that does not read as format 2 makes the
    // container forget the key it kept, and every open after it derives one.
    std::vector<std::uint64_t> order;
    for (std::uint64_t at = v2::FLAGS_OFFSET; at < v2::PAGE; ++at) {
        if (at < v2::FIXED_USED || at % 16 == 0) {
            order.push_back(at);
        }
    }
    for (std::uint64_t at = 0; at < v2::FLAGS_OFFSET; ++at) {
        order.push_back(at);
    }
    for (const std::uint64_t at : order) {
        const bool field = at < v2::FIXED_USED;
        const bool vault_id =
            at >= v2::VAULT_ID_OFFSET && at < v2::VAULT_ID_OFFSET + v2::VAULT_ID_SIZE;
        for (int bit = 0; bit < (field ? 8 : 1) && !HasFailure(); ++bit) {
            if (vault_id) {
                // The kept key belongs to the vault id: the open goes through the password.
                EXPECT_FALSE(opens_with_password(at, bit)) << "bit " << bit << " of byte " << at;
                continue;
            }
            put(at, static_cast<std::uint8_t>(image_[at] ^ (1U << bit)));
            EXPECT_FALSE(check_open(at, false, "page 0")) << "bit " << bit << " of byte " << at;
            put(at, image_[at]);
        }
    }
}

// The password's key slot (slot 0, copy A): a changed byte of its used part opens nothing; its
// unused bytes and the cells of empty slots are no part of any check.
TEST_F(DamagedVault, NoFlipOfTheKeySlotsUsedBytesOpens) {
    constexpr std::uint64_t cell = v2::SLOT_PAGE_A;
    constexpr std::uint64_t time_cost = cell + 24;
    for (std::uint64_t at = cell; at < cell + 96 && !HasFailure(); ++at) {
        // A flip of the time cost asks for the standard costs: one such derivation is enough.
        if (at >= time_cost && at < time_cost + 4 && at != time_cost + 3) {
            continue;
        }
        const int bit = at == time_cost + 3 ? 0 : static_cast<int>(at % 8);
        EXPECT_FALSE(opens_with_password(at, bit)) << "bit " << bit << " of byte " << at;
    }
    for (const std::uint64_t at :
         {cell + 96, cell + 255, cell + v2::CELL_SIZE + 7, std::uint64_t{v2::SLOT_PAGE_B} + 100}) {
        EXPECT_TRUE(opens_with_password(at, 3)) << "byte " << at;
    }
}

TEST_F(DamagedVault, EveryTruncationOpensAsTheLastCommitItKeepsOrFails) {
    std::size_t opened = 0;
    for (std::uint64_t length = image_.size(); length-- > 0 && !HasFailure();) {
        ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(length)), 0);
        const bool kept = check_open(std::nullopt, length % 64 == 0,
                                     "the vault cut to " + std::to_string(length) + " bytes");
        opened += kept ? 1 : 0;
        // Opens exactly from the end of the first commit on.
        EXPECT_EQ(kept, length >= commits_.front().end) << length;
    }
    EXPECT_EQ(opened, image_.size() - commits_.front().end);
}

}  // namespace
}  // namespace dolbrix
