// Made the published vault vectors in this folder, once. The vectors never change afterwards:
// every later version of the engine must still read them as vectors.json says, so this program
// refuses to write into a folder that already holds a vectors.json. It is kept to show how each
// vector was made, and builds as the optional target dolbrix_generate_vectors.
//
// Usage: dolbrix_generate_vectors <empty folder>

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"

namespace {

using namespace dolbrix;
namespace fs = std::filesystem;
using Json = IndexJson;

// Each ö takes two bytes in UTF-8, so a reader that turns the password into bytes some other way
// derives another key and opens none of the valid vaults.
constexpr const char* kPassword = "Vektör-lösen 2026";

// Gives lower-case hex, two digits a byte, so 64 characters for the 32 bytes of SHA-256.
// EVP_Digest sets size to the bytes it wrote; the rest of the buffer is not read.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::ostringstream hex;
    for (unsigned int i = 0; i < size; ++i) {
        // setw holds for one insertion, so it is set again for each byte; without it 0x0a would
        // come out as "a". The cast to int makes the stream print a number and not a character.
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
    }
    return hex.str();
}

// Collects the description of each vector in cases while the vault files are written to out. A
// valid vault takes two calls, engine_vault to write it and opens to describe it, and both need
// the same files; fails does both steps at once. main writes cases out at the end.
struct Generator {
    fs::path out;
    Json cases = Json::array();

    // A vault written by the engine itself: create_new in fast mode, then the files added and
    // saved through the file system, or `metadata` and `blob` saved as they are.
    Bytes engine_vault(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& files,
                       const Json* metadata = nullptr, std::string_view blob = {}) {
        // Returns the bytes of the finished file, which main keeps for the one-file vault as the
        // base of the damaged ones.
        const fs::path path = out / name;
        {
            // The inner scope destroys this container before the same file is opened by a second
            // one or read back.
            VaultContainer container(path);
            OpenContainer open(container);
            open->create_new(kPassword, true);
            if (metadata != nullptr) {
                const ByteView bytes = as_bytes(blob);
                (void)open->save(kPassword, *metadata,
                                 StoredBlob(SecureBytes(bytes.begin(), bytes.end())));
            }
        }
        // With no files the vault stays as the block above left it, so a vault made from metadata
        // and blob is not loaded and saved again.
        if (!files.empty()) {
            // The container is opened before it is handed over, since the move leaves this pointer
            // null.
            auto container = std::make_unique<VaultContainer>(path);
            container->open();
            VirtualFileSystem vfs(std::move(container));
            vfs.load(kPassword);
            int n = 0;
            for (const auto& [vault_path, content] : files) {
                // The content goes through a numbered file on disk, so a vault path with slashes,
                // tabs or emoji does not have to be a valid name here. It is removed at once to
                // leave no sources among the vectors, which needs add_file to be done with it when
                // it returns.
                const fs::path source = out / ("source-" + std::to_string(n++));
                // The stream is a temporary: it is flushed and closed at the end of this
                // statement, before add_file opens the file.
                std::ofstream(source, std::ios::binary) << content;
                vfs.add_file(source, vault_path);
                fs::remove(source);
            }
            vfs.save(kPassword);
        }
        return testing::read_bytes(path);
    }

    // Describes a vault without reading it: sizes and hashes come from the content that was meant
    // to be stored, so a fault in the engine's writing cannot slip into the expected values. Sizes
    // count bytes, so "☺" has size 3.
    void opens(const std::string& name, const std::string& about,
               const std::vector<std::pair<std::string, std::string>>& files) {
        Json list = Json::array();
        for (const auto& [path, content] : files) {
            list.push_back(
                {{"path", path}, {"size", content.size()}, {"sha256", sha256_hex(content)}});
        }
        cases.push_back({{"file", name},
                         {"about", about},
                         {"password", kPassword},
                         {"expect", "open"},
                         {"files", list}});
    }

    // The password is recorded for the reader of the vector and plays no part in making the image;
    // that is how the unchanged one-file vault serves as the wrong-password case. A message of
    // nullptr becomes JSON null.
    void fails(const std::string& name, const std::string& about, ByteView image,
               const std::string& kind, const Json& message,
               const std::string& password = kPassword) {
        testing::write_bytes(out / name, image);
        cases.push_back({{"file", name},
                         {"about", about},
                         {"password", password},
                         {"expect", "fail"},
                         {"kind", kind},
                         {"message", message}});
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, a folder that already holds vectors with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <empty folder>\n", argv[0]);
        return 2;
    }
    Generator g{argv[1]};
    // Checked before anything is created or written. As vectors.json is the last file written, its
    // presence means that an earlier run came to its end.
    if (fs::exists(g.out / "vectors.json")) {
        std::fprintf(stderr, "%s already holds vectors; published vectors never change\n", argv[1]);
        return 1;
    }
    fs::create_directories(g.out);

    // Valid vaults.
    g.engine_vault("valid-empty.vault", {});
    g.opens("valid-empty.vault", "a new, empty vault", {});

    const std::vector<std::pair<std::string, std::string>> one = {
        {"/hello.txt", "Hello, vault!\n"}};
    // The damaged images below are copies of these bytes, and their offsets follow this layout:
    // magic 0 to 7, version 8 to 9, salt 10 to 25, time_cost at 26, memory at 30, parallelism at
    // 34, nonce 38 to 49, then the ciphertext and a 16-byte tag.
    const Bytes base = g.engine_vault("valid-one-file.vault", one);
    g.opens("valid-one-file.vault", "one file", one);

    // The binary content gets an explicit length of 4 because it begins with a zero byte, at which
    // a plain literal would end. The last name holds a space and a tab.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"/Mappar/räksmörgås.txt", "smörgås\n"},
        {"/日本語/ファイル.bin", std::string("\x00\x01\xfe\xff", 4)},
        {"/emoji/😀 glad.txt", "☺"},
        {"/a b/c\td.txt", "tab"}};
    g.engine_vault("valid-non-ascii-names.vault", names);
    g.opens("valid-non-ascii-names.vault", "names outside ASCII, stored as UTF-8", names);

    // Unknown members stand both at the top level and inside a file's entry, with nested, array
    // and null values, so a reader has to tolerate them in both places.
    Json unknown = Json::object();
    unknown["timestamp"] = 1767225600.25;
    unknown["files"] = Json::object();
    // Offset 0 and size 4 must match the blob "kept" passed below, since this index is saved as it
    // is and not worked out from files.
    unknown["files"]["/kept.txt"] = {
        {"offset", 0},
        {"size", 4},
        {"added", "2026-01-01 00:00:00"},
        {"mime_type", "text/plain"},
        {"future_member", {{"nested", Json::array({1, 2.5, nullptr})}}}};
    unknown["written_by"] = "a later version";
    unknown["flags"] = Json::array({true, false});
    g.engine_vault("valid-unknown-members.vault", {}, &unknown, "kept");
    g.opens("valid-unknown-members.vault", "members this version does not know, kept and ignored",
            {{"/kept.txt", "kept"}});

    const std::vector<std::pair<std::string, std::string>> empty_files = {
        {"/tom.txt", ""}, {"/mapp/också tom", ""}, {"/efter.txt", "after"}};
    g.engine_vault("valid-zero-size-files.vault", empty_files);
    g.opens("valid-zero-size-files.vault", "files of zero bytes beside one that is not",
            empty_files);

    // The valid one-file vault, damaged or opened wrongly.
    g.fails("wrong-password.vault", "the one-file vault with another password", base, "TagMismatch",
            "", "Fel lösenord");
    // Each call damages a fresh copy of base, so no change carries over to the next case.
    const auto changed = [&](const std::string& name, const std::string& about,
                             const std::function<void(Bytes&)>& change, const std::string& kind,
                             const Json& message) {
        Bytes image = base;
        change(image);
        g.fails(name, about, image, kind, message);
    };
    // Overwrites the field in place, so the image keeps its length and the later fields stay where
    // they are.
    const auto put32 = [](Bytes& image, std::size_t at, std::uint32_t value) {
        const Bytes packed = pack_uint32(value);
        std::copy(packed.begin(), packed.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    };
    changed(
        "header-magic.vault", "magic ZQVAULT2 changed to YQVAULT2", [](Bytes& b) { b[0] = 'Y'; },
        "ContainerError", "Invalid vault file: wrong magic bytes");
    // The version is two bytes, high byte first, so setting byte 9 turns 00 01 into 00 02.
    changed(
        "header-version.vault",
        "version 1 changed to 2: read as format 2, whose header pages it does not hold",
        [](Bytes& b) { b[9] = 2; }, "ContainerError", "Invalid vault file: too small");
    // Byte 17 lies inside the salt. Another salt derives another key, so the failure shows at the
    // tag and not in the header checks.
    changed(
        "header-salt.vault", "one bit of the salt flipped", [](Bytes& b) { b[17] ^= 0x01; },
        "TagMismatch", "");
    changed(
        "header-time-cost.vault",
        "time_cost 2 changed to 4: derived in standard mode (512 MiB), then the tag fails",
        [&](Bytes& b) { put32(b, 26, 4); }, "TagMismatch", "");
    changed(
        "header-memory.vault", "memory 64 MiB changed to 128 MiB: the tag fails",
        [&](Bytes& b) { put32(b, 30, 128); }, "TagMismatch", "");
    changed(
        "header-parallelism.vault", "parallelism 2 changed to 4: the tag fails",
        [&](Bytes& b) { put32(b, 34, 4); }, "TagMismatch", "");
    // The header and nonce take 38 + 12 = 50 bytes. 49 falls one short of that, 50 leaves nothing
    // after the nonce, and 65 leaves 15 bytes, one less than a tag, so the last two share a
    // message.
    for (const std::size_t size : {49, 50, 65}) {
        const std::string message = size < 50 ? "Invalid vault file: too small"
                                              : "Failed to decrypt vault: Ciphertext too short "
                                                "for auth tag";
        g.fails("truncated-" + std::to_string(size) + ".vault",
                "the one-file vault cut after " + std::to_string(size) + " bytes",
                ByteView(base).first(size), "ContainerError", message);
    }
    changed(
        "flipped-nonce.vault", "one bit of the nonce flipped", [](Bytes& b) { b[40] ^= 0x04; },
        "TagMismatch", "");
    // 66 is the 38-byte header, the 12-byte nonce and the 16-byte tag, so this hits the middle of
    // the ciphertext whatever its length. For an image of 266 bytes it is 50 + 200 / 2 = byte 150.
    changed(
        "flipped-ciphertext.vault", "one bit of the ciphertext flipped",
        [](Bytes& b) { b[50 + (b.size() - 66) / 2] ^= 0x10; }, "TagMismatch", "");
    changed(
        "flipped-tag.vault", "one bit of the tag flipped",
        [](Bytes& b) { b[b.size() - 1] ^= 0x80; }, "TagMismatch", "");

    // Correctly sealed, but what is sealed is wrong. The failures of the codings carry messages
    // of the implementation's own; only their kind is published.
    const testing::ImageSealer sealer(kPassword);
    // Uses seal itself, not seal_payload as the cases below do, because here the sealed bytes
    // themselves must be wrong.
    g.fails("sealed-not-zlib.vault", "a valid seal over bytes that are not a zlib stream",
            sealer.seal(as_bytes("this is not a zlib stream"), sealer.header()),
            "DecompressionError", nullptr);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
    g.fails("sealed-bad-utf8.vault", "a valid seal over an index that is not UTF-8",
            sealer.seal_payload(testing::make_payload("{\"files\":{\"/\xc3\x28.txt\":{}}}")),
            "Utf8Error", nullptr);
    // The text breaks off with three objects still open. It is plain ASCII, so the UTF-8 check
    // passes and the JSON parser is what fails.
    g.fails("sealed-bad-json.vault", "a valid seal over an index that is not JSON",
            sealer.seal_payload(testing::make_payload("{\"files\":{\"/a\":{\"offset\":0,")),
            "JsonError", nullptr);
    // This index is 28 bytes and the blob is empty, so the payload claims 29 bytes of metadata
    // where 28 follow.
    const std::string index = "{\"timestamp\":1.0,\"files\":{}}";
    g.fails("sealed-metadata-len-too-large.vault",
            "a valid seal over a payload whose metadata_len is one more than the rest",
            sealer.seal_payload(
                testing::make_payload(index, "", static_cast<std::uint32_t>(index.size() + 1))),
            "ContainerError", "Invalid payload: metadata size mismatch");
    // A payload starts with the four bytes of metadata_len, so three bytes cannot hold even that.
    g.fails("sealed-payload-too-small.vault", "a valid seal over a payload of 3 bytes",
            sealer.seal_payload(Bytes{0, 0, 0}), "ContainerError", "Invalid payload: too small");

    Json all = {{"format", "Dolbrix vault vectors 1"},
                {"note",
                 "Fast-mode vaults. expect open: the listed files, in any order, with "
                 "their sizes and the SHA-256 of their bytes. expect fail: the kind of "
                 "failure of loading, and its exact message where one is given (null: "
                 "any message)."},
                {"vectors", g.cases}};
    // Written last, after every vault it lists; from here on the check at the start refuses this
    // folder.
    std::ofstream(g.out / "vectors.json") << all.dump(2) << "\n";
    std::printf("%zu vectors written\n", g.cases.size());
    return 0;
}
