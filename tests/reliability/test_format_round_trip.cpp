// A vault converted from format 1 to 2 and back keeps every file's bytes and every index member,
// in order (all but `offset`, which says where the bytes lie in each format's own layout): over
// the published format-1 vectors and over a vault of mixed files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/codec/packed_entry.h"
#include "core/codec/payload_codec.h"
#include "core/vfs/vfs.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;

const fs::path kVectors = DOLBRIX_VECTORS_DIR;

// Index values are compared as serialised text, so a change in the order of members shows up as
// well as a change in a value.
std::string text_of(const IndexJson& value) {
    SecureBytes out;
    codec::append_json(value, out);
    return std::string(out.begin(), out.end());
}

// What a conversion must keep: the index without its offsets, and each file's bytes.
struct Snapshot {
    std::string index;
    std::map<std::string, std::string> bytes;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Works on its own copy of the index, so the normalising below never reaches the open vault. Each
// entry is unpacked, its bytes are fetched through its offset and size, and the offset is then
// blanked, which leaves a result that two formats with different layouts can share.
Snapshot snapshot(const VirtualFileSystem& vfs) {
    IndexJson index = VirtualFileSystemTestAccess::metadata(vfs);
    Snapshot shot;
    for (auto it = index["files"].begin(); it != index["files"].end(); ++it) {
        IndexJson entry = codec::unpack_entry(it.value());
        if (entry.is_object() && entry.contains("offset")) {
            const auto offset = entry["offset"];
            const auto size = entry.value("size", IndexJson(0));
            // An entry whose offset or size is not an unsigned number adds nothing to `bytes`, but
            // its members are still compared through the index text.
            if (offset.is_number_unsigned() && size.is_number_unsigned()) {
                const SecureBytes bytes = VirtualFileSystemTestAccess::file_data(vfs).copy(
                    offset.get<std::uint64_t>(), size.get<std::uint64_t>());
                shot.bytes[std::string(it.key().data(), it.key().size())] =
                    std::string(bytes.begin(), bytes.end());
            }
            // Set to 0 rather than erased, so that a lost or moved `offset` member still makes the
            // index text differ.
            entry["offset"] = 0;
        }
        it.value() = std::move(entry);
    }
    shot.index = text_of(index);
    return shot;
}

// Takes one snapshot before any change and holds every later stage against it: the model right
// after converting, format 2 read back from disk, and format 1 read back. The inner scopes destroy
// each vault object before the file is opened again. A failed ASSERT ends only this helper, so a
// calling loop goes on to its next vault.
void expect_round_trip(const fs::path& vault, const std::string& password) {
    Snapshot original;
    {
        auto vfs = VirtualFileSystem::open(vault, password, OpenIntent::change);
        ASSERT_EQ(vfs->format_version(), 1);
        original = snapshot(*vfs);
        vfs->convert(2);
        EXPECT_EQ(snapshot(*vfs), original) << "the converted model";
    }
    {
        auto vfs = VirtualFileSystem::open(vault, password, OpenIntent::change);
        ASSERT_EQ(vfs->format_version(), 2);
        EXPECT_EQ(snapshot(*vfs), original) << "format 2 as read back";
        EXPECT_TRUE(vfs->damaged_files().empty());
        vfs->convert(1);
    }
    auto vfs = VirtualFileSystem::open(vault, password, OpenIntent::change);
    ASSERT_EQ(vfs->format_version(), 1);
    EXPECT_EQ(snapshot(*vfs), original) << "format 1 again";
}

TEST(FormatRoundTrip, EveryPublishedFormat1VaultThatOpensComesBackWhole) {
    std::ifstream in(kVectors / "vectors.json");
    const auto vectors = nlohmann::json::parse(in)["vectors"];
    testing::TempDir tmp;
    int tried = 0;
    for (const auto& v : vectors) {
        if (v["expect"] != "open") {
            continue;
        }
        const std::string name = v["file"].get<std::string>();
        SCOPED_TRACE(name);
        const fs::path vault = tmp / name;
        // The conversions rewrite the vault, so they run on a copy and the published vector stays
        // as it is.
        fs::copy_file(kVectors / name, vault);
        expect_round_trip(vault, v["password"].get<std::string>());
        ++tried;
    }
    // Without this the test would pass even if the filter above skipped every vector.
    EXPECT_GE(tried, 5);
}

TEST(FormatRoundTrip, AVaultOfMixedFilesComesBackWhole) {
    testing::TempDir tmp;
    const fs::path vault = tmp / "mixed.vault";
    // The fixed seed gives the same bytes on every run.
    std::mt19937 gen(7);
    const auto random_text = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s) {
            c = static_cast<char>(gen());
        }
        return s;
    };
    std::string prose;
    // 5u << 19 is 2,621,440 bytes (2.5 MiB); the loop stops with the first whole line that reaches
    // it.
    while (prose.size() < (5u << 19)) {
        prose += "en rad text som komprimeras väl, nummer " + std::to_string(prose.size()) + '\n';
    }
    const std::vector<std::pair<std::string, std::string>> files{
        {"/tom", ""},
        {"/prosa/lång.txt", prose},
        {"/slump/en-mebibyte.bin", random_text(1u << 20)},
        {"/slump/udda.bin", random_text((5u << 19) + 3)},
        {"/små/ö", "ö"},
    };
    {
        auto vfs = VirtualFileSystem::create(vault, "lösen", NewVault{.fast_mode = true});
        vfs->load();
        int n = 0;
        for (const auto& [name, bytes] : files) {
            vfs->add_file(tmp.write("src/" + std::to_string(n++), bytes), name);
        }
        // Contents are the numbers themselves, "0" to "299", so each file is one to three bytes
        // long.
        for (int i = 0; i < 300; ++i) {
            vfs->add_file(tmp.write("src/tiny" + std::to_string(i), std::to_string(i)),
                          "/många/" + std::to_string(i));
        }
        vfs->remove_file("/många/17");  // offsets that no longer start at the blob's front
        vfs->save();
    }
    expect_round_trip(vault, "lösen");
}

}  // namespace
}  // namespace dolbrix
