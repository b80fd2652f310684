// A file system over an index whose entries are packed behaves exactly as one over the same
// index kept as JSON objects: the same text is saved, the same files are listed, sized, audited
// and shown in the tree, and removals move the same offsets. Checked for random indexes, for the
// fuzz corpus of indexes and for the published vault vectors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/codec/packed_entry.h"
#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/vault_header.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::vfs_error_of;

// The build defines the macro as the path of the test data. The fuzz corpus is reached from there
// through the parent folder.
const fs::path kData = DOLBRIX_TEST_DATA;

// A view without ownership: `text` must outlive it, so it is used within the call that takes it.
ByteView bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Serializes through the codec's own writer, the one that must turn packed entries back into JSON
// text, and copies the result into a string that the checks can print.
std::string written(const IndexJson& value) {
    SecureBytes out;
    codec::append_json(value, out);
    return std::string(out.begin(), out.end());
}

// `files` must exist, since indexing a const JSON object adds no missing member. Iterating over it
// visits the values, not the keys.
std::size_t packed_count(const IndexJson& index) {
    std::size_t count = 0;
    for (const IndexJson& entry : index["files"]) {
        count += codec::is_packed_entry(entry) ? 1 : 0;
    }
    return count;
}

// The prefix keeps a JSON string apart from another JSON value with the same characters: "text 7"
// is a string and "json 7" a number. An absent member gives "none".
std::string member_text(const std::optional<FileInfo::Member>& member) {
    return member ? (member->is_text ? "text " : "json ") + member->text : "none";
}

// Everything a listing shows of the files, one line each.
std::vector<std::string> listing(const VirtualFileSystem& vfs) {
    std::vector<std::string> lines;
    for (const FileInfo& info : vfs.files()) {
        // `size` is the member as it stands in the index, while `bytes` is the optional number.
        // Both are listed, so a difference in either shows.
        lines.push_back(info.path + " | " + member_text(info.size) + " | " +
                        member_text(info.modified) + " | " + member_text(info.mime) + " | " +
                        (info.bytes ? std::to_string(*info.bytes) : "none"));
    }
    return lines;
}

// Turns an error into part of the answer. Odd entries may make a query fail, and then both file
// systems must fail with the same message. The prefix keeps an error from looking like a result.
template <class Query>
std::string outcome(Query&& query) {
    std::string result;
    const std::string error = vfs_error_of([&] { result = query(); });
    return error == "<no error>" ? result : "error: " + error;
}

// Two file systems over one index text and blob: `plain` keeps every entry as an object,
// `packed` as an opened vault does.
struct Pair {
    // The folder only gives the two containers their paths; `load` fills both file systems in
    // memory.
    explicit Pair(const fs::path& dir) : dir_(dir) {}

    void load(const std::string& text, const SecureBytes& blob) {
        // The two parses differ in `entries` alone, so any later difference in behaviour comes
        // from the form of the entries.
        for (auto [vfs, entries] : {std::pair{&plain, codec::Entries::as_objects},
                                    std::pair{&packed, codec::Entries::packed}}) {
            VirtualFileSystemTestAccess::metadata(*vfs) =
                codec::parse_json(bytes_of(text), nullptr, codec::MAX_INDEX_MEMORY, entries);
            // Each file system gets a blob of its own, because removals change it and must not
            // reach the other one.
            VirtualFileSystemTestAccess::file_data(*vfs) = StoredBlob(SecureBytes(blob));
        }
    }

    // Every query answers alike in both.
    void expect_alike() const {
        const IndexJson& plain_index = VirtualFileSystemTestAccess::metadata(plain);
        const IndexJson& packed_index = VirtualFileSystemTestAccess::metadata(packed);
        // Compares the text of the two indexes and not the JSON values, whose inner forms differ
        // on purpose.
        EXPECT_EQ(written(packed_index), written(plain_index));
        EXPECT_EQ(listing(packed), listing(plain));
        EXPECT_EQ(packed.audit(), plain.audit());
        EXPECT_EQ(packed.get_directory_tree(), plain.get_directory_tree());
        EXPECT_EQ(packed.list_files(), plain.list_files());
        // Goes through `outcome` because an entry with, say, a size of 3.5 may have no usable
        // size.
        const auto total = [](const VirtualFileSystem& vfs) {
            return outcome([&] { return std::to_string(vfs.get_total_size()); });
        };
        EXPECT_EQ(total(packed), total(plain));
        // Taking the keys from `plain` is enough: the lists were compared just above, and a key
        // missing from `packed` has failed there.
        for (const std::string& key : plain.list_files()) {
            SCOPED_TRACE(key);
            EXPECT_EQ(packed.get_file_info(key), plain.get_file_info(key));
            const auto size = [&](const VirtualFileSystem& vfs) {
                return outcome([&] {
                    const auto bytes = vfs.get_file_size(key);
                    return bytes ? std::to_string(*bytes) : std::string("none");
                });
            };
            EXPECT_EQ(size(packed), size(plain));
        }
    }

    // Removes the same files from both, one at a time and then several at once.
    void expect_removals_alike() {
        // A copy taken before the first removal, so `keys.front()` names the same file for both
        // file systems although their lists shrink.
        std::vector<std::string> keys = plain.list_files();
        if (keys.empty()) {
            return;
        }
        const auto remove_one = [&](VirtualFileSystem& vfs) {
            return outcome([&] {
                vfs.remove_file(keys.front());
                return std::string("removed");
            });
        };
        // If the removal is refused, it must be refused alike, and the comparison after it shows
        // that both were left in the same state.
        EXPECT_EQ(remove_one(packed), remove_one(plain));
        expect_alike();
        // Listed anew, since the first key is normally gone by now. With only one file at the
        // start the list is empty, and `remove_files` is tried with no keys.
        keys = plain.list_files();
        if (keys.size() > 3) {
            keys.resize(3);
        }
        const auto remove_several = [&](VirtualFileSystem& vfs) {
            return outcome([&] {
                vfs.remove_files(keys);
                return std::string("removed");
            });
        };
        EXPECT_EQ(remove_several(packed), remove_several(plain));
        expect_alike();
    }

    // Must stay above `plain` and `packed`: members are initialized in the order of declaration,
    // and both build their paths from it.
    fs::path dir_;
    VirtualFileSystem plain{std::make_unique<VaultContainer>(dir_ / "plain.vault")};
    VirtualFileSystem packed{std::make_unique<VaultContainer>(dir_ / "packed.vault")};
};

// A random index: mostly entries of the usual shape, the others each off it in one way.
class RandomIndex {
  public:
    // The standard fixes the sequence of this generator, so a seed named in a failure trace gives
    // the same index again.
    explicit RandomIndex(std::uint64_t seed) : rng_(seed) {}

    // Returns the text and not the JSON value, so that both file systems parse it from scratch.
    // The result can be an index with no files.
    std::string text(std::size_t blob_size) {
        IndexJson index = IndexJson::object();
        if (pick(2) == 0) {
            // Steps of an eighth are exact in a double, for example 1700000000.5, so the fraction
            // is not rounded.
            index["timestamp"] = 1700000000.0 + static_cast<double>(pick(1000)) / 8;
        }
        IndexJson& files = index["files"] = IndexJson::object();
        const std::size_t count = pick(30);
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t size = pick(6);
            // One entry in eight gets an offset anywhere below twice the blob size. With 80 bytes
            // that is 0 to 159, so it may overlap another entry or lie past the end.
            const std::uint64_t offset = pick(8) == 0 ? pick(2 * blob_size) : at;
            // The other entries follow one another until the blob is full. At 78 with size 5 the
            // entry reaches past byte 80, and the next one starts at 80 because of the cap.
            at = std::min<std::uint64_t>(at + size, blob_size);
            const std::string name = key();
            // A name drawn twice overwrites the earlier entry, so the index may hold fewer than
            // `count` files.
            files[std::string_view(name)] = entry(offset, size);
        }
        if (pick(3) == 0) {
            // A second `files` object deeper in the index, with an entry that may have the usual
            // shape. It too must be written back unchanged.
            index["note"] = {{"files", {{"/x", entry(0, 1)}}}};
        }
        return written(index);
    }

  private:
    // Gives 0 to `below` - 1. The test for zero avoids a division by zero and draws nothing from
    // the generator.
    std::uint64_t pick(std::uint64_t below) { return below == 0 ? 0 : rng_() % below; }

    // One key in four lacks the leading slash. The parts bring in empty names, dots, a backslash,
    // a tab that JSON must escape, and characters of two and four bytes.
    std::string key() {
        static const char* const kParts[] = {"a", "b", "ä", "😀", "", ".", "..", "x\\y", "t\tu"};
        std::string key = pick(4) == 0 ? "" : "/";
        const std::size_t parts = 1 + pick(3);
        for (std::size_t i = 0; i < parts; ++i) {
            key += std::string(i == 0 ? "" : "/") + kParts[pick(std::size(kParts))];
        }
        // The number sticks to the last part: "a" and ".." with 7 give "/a/..7". With only 50
        // numbers, equal names remain possible.
        return key + std::to_string(pick(50));
    }

    std::string date() {
        std::string text = "2026-12-16 10:00:00";
        // Only these digits change, so the separators and the length of 19 stay. The month runs
        // from 10 to 19, so a text such as 2026-17-12 has the shape of a date without being one.
        for (const std::size_t i : {2, 3, 6, 9, 12, 15, 18}) {
            text[i] = static_cast<char>('0' + pick(10));
        }
        return text;
    }

    IndexJson entry(std::uint64_t offset, std::uint64_t size) {
        static const char* const kTypes[] = {"text/plain", "application/octet-stream", "image/png",
                                             ""};
        IndexJson e = IndexJson::object();
        // The order of these assignments is part of the usual shape; case 6 below differs in
        // nothing but order.
        e["offset"] = offset;
        e["size"] = size;
        e["created"] = date();
        // Half of the entries repeat the creation date and half draw their own, so equal and
        // unequal dates are both tried.
        e["modified"] = pick(2) == 0 ? e["created"] : IndexJson(date());
        e["mime_type"] = kTypes[pick(std::size(kTypes))];
        // The values 8 to 13 leave the entry as built. Each of 0 to 7 spoils one thing, so every
        // departure from the usual shape is met alone.
        switch (pick(14)) {
            case 0:
                e.erase("modified");
                break;
            case 1:
                e["extra"] = {1, "two"};
                break;
            case 2:
                // The cast comes first because negating an unsigned value would wrap. The extra 1
                // makes offset 0 negative too: 0 gives -1 and 5 gives -6.
                e["offset"] = -static_cast<std::int64_t>(offset) - 1;
                break;
            case 3:
                // Never a whole number: size 3 becomes 3.5.
                e["size"] = static_cast<double>(size) + 0.5;
                break;
            case 4:
                // A date without seconds, 16 characters where the usual one has 19.
                e["created"] = "2026-12-16 10:00";
                break;
            case 5:
                e["mime_type"] = 7;
                break;
            case 6: {
                // The same five members with `size` ahead of `offset`. Packing must not lose this
                // order, as the saved text is compared character by character.
                IndexJson reordered = IndexJson::object();
                reordered["size"] = e["size"];
                reordered["offset"] = e["offset"];
                reordered["created"] = e["created"];
                reordered["modified"] = e["modified"];
                reordered["mime_type"] = e["mime_type"];
                return reordered;
            }
            case 7:
                // A value that is no object at all, so it has no members to look up.
                return pick(2) == 0 ? IndexJson("not an entry") : IndexJson::array();
            default:
                break;  // the usual shape
        }
        return e;
    }

    std::mt19937_64 rng_;
};

// Keeps the low byte of each draw. The seed makes the content repeatable, so a blob differs
// between runs no more than its index does.
SecureBytes random_blob(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    SecureBytes blob(size);
    for (auto& b : blob) {
        b = static_cast<std::uint8_t>(rng());
    }
    return blob;
}

TEST(VfsPacked, RandomIndexesAnswerAndChangeAsWithEveryEntryAnObject) {
    const testing::TempDir dir;
    std::size_t packed_seen = 0;
    for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Small on purpose: up to 29 entries of up to 5 bytes can ask for 145, so some indexes run
        // past the end of the blob.
        const std::size_t blob_size = 80;
        const std::string text = RandomIndex(seed).text(blob_size);
        Pair pair(dir.path());
        pair.load(text, random_blob(blob_size, seed));
        // Counted before the removals below take entries away.
        packed_seen += packed_count(VirtualFileSystemTestAccess::metadata(pair.packed));
        // `text` came from the same writer, so parsing it with packed entries and writing it again
        // must give back exactly the same characters.
        EXPECT_EQ(written(VirtualFileSystemTestAccess::metadata(pair.packed)), text);
        pair.expect_alike();
        pair.expect_removals_alike();
    }
    // The comparison is between two forms only when most entries were packed.
    EXPECT_GT(packed_seen, 500u);
}

// The index text and blob of a decompressed payload (u32 length, text, blob).
std::pair<std::string, SecureBytes> split_payload(const SecureBytes& payload) {
    // The payload must hold at least 4 + `length` bytes. With 100 bytes and a length of 30, the
    // text takes bytes 4 to 33 and the blob the remaining 66.
    const std::uint32_t length = unpack_uint32(ByteView(payload).first(4));
    return {std::string(payload.begin() + 4, payload.begin() + 4 + length),
            SecureBytes(payload.begin() + 4 + length, payload.end())};
}

TEST(VfsPacked, TheFuzzCorpusOfIndexesAnswersAsWithEveryEntryAnObject) {
    const testing::TempDir dir;
    std::size_t tried = 0;
    for (const auto& file :
         fs::directory_iterator(kData / ".." / "fuzz" / "corpus" / "vfs_index")) {
        SCOPED_TRACE(file.path().filename().string());
        const Bytes bytes = testing::read_bytes(file.path());
        const SecureBytes payload(bytes.begin(), bytes.end());
        std::pair<IndexJson, SecureBytes> loaded;
        try {
            // Asked first, because a corpus file may be malformed, and `split_payload` needs a
            // length that fits the payload.
            loaded = VaultContainerTestAccess::deserialize_payload(payload);
        } catch (const std::exception&) {
            continue;  // refused whichever form the entries take
        }
        const auto [text, blob] = split_payload(payload);
        const IndexJson plain = codec::parse_json(bytes_of(text));
        EXPECT_EQ(written(loaded.first), written(plain));
        // An accepted payload can still carry an index without a `files` object. The queries need
        // one, so only the written text is compared for it.
        if (!plain.is_object() || !plain.contains("files") || !plain["files"].is_object()) {
            continue;
        }
        ++tried;
        Pair pair(dir.path());
        pair.load(text, blob);
        pair.expect_alike();
        pair.expect_removals_alike();
    }
    // Counts only the files that were compared in full. Without this, an empty corpus or one
    // refused throughout would pass unnoticed.
    EXPECT_GE(tried, 10u);
}

TEST(VfsPacked, ThePublishedVectorsWriteBackTheirIndexTextByteForByte) {
    const fs::path vectors = kData / "vectors";
    std::ifstream in(vectors / "vectors.json");
    // `auto` copies the array out of the parsed document, which is a temporary and gone after this
    // statement.
    const auto published = nlohmann::json::parse(in)["vectors"];
    const testing::TempDir dir;
    std::size_t tried = 0;
    for (const auto& v : published) {
        // The other vectors are not expected to open, so they have no index to compare.
        if (v["expect"] != "open") {
            continue;
        }
        const std::string name = v["file"].get<std::string>();
        SCOPED_TRACE(name);
        const Bytes image = testing::read_bytes(vectors / name);
        const VaultHeader header = VaultHeader::parse(ByteView(image).first(VaultHeader::SIZE));
        const CryptoManager crypto;
        // Salt and cost come from the vector's own header, so each vault is opened with the
        // derivation it was made with.
        const SecureBytes key =
            crypto.derive_key(v["password"].get<std::string>(), header.salt, header.kdf_cost());
        // Done step by step, without a file system, to get at the index text as it was stored. An
        // opened vault would give only the parsed index.
        const SecureBytes sealed = crypto.decrypt(
            ByteView(image).subspan(VaultHeader::NONCE_OFFSET, CryptoManager::NONCE_SIZE),
            ByteView(image).subspan(VaultHeader::PAYLOAD_OFFSET), key,
            ByteView(image).first(VaultHeader::SIZE));
        // The second argument bounds the output at 1024 times the input plus 1 MiB, so 1000 sealed
        // bytes may grow to 2,072,576. The fixed part leaves room for tiny inputs.
        const SecureBytes payload = codec::decompress(sealed, sealed.size() * 1024 + (1 << 20));
        const auto [text, blob] = split_payload(payload);

        // Read as an opened vault reads it, the index writes back as the text it came from.
        const auto loaded = VaultContainerTestAccess::deserialize_payload(payload);
        EXPECT_EQ(written(loaded.first), text);
        Pair pair(dir.path());
        // Loads the stored text into both forms; this test compares the answers only and removes
        // nothing.
        pair.load(text, blob);
        pair.expect_alike();
        ++tried;
    }
    // Fails if the list of vectors shrinks or none is marked to open, where the loop alone would
    // pass.
    EXPECT_GE(tried, 4u);
}

}  // namespace
}  // namespace dolbrix
