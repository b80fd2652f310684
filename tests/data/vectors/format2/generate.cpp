// Made the published format-2 vault vectors in this folder, once. The vectors never change
// afterwards: every later version of the engine must still read them as vectors.json says, so
// this program refuses to write into a folder that already holds a vectors.json. It is kept to
// show how each vector was made, and builds as the optional target
// dolbrix_generate_vectors_format2.
//
// Usage: dolbrix_generate_vectors_format2 <empty folder>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/format/container.h"
#include "core/format/v2/layout.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/test_text.h"

namespace {

using namespace dolbrix;
namespace support = dolbrix::testing;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Files = std::vector<std::pair<std::string, std::string>>;

// opens() writes this password into each case it records, so a vault listed there must accept it
// when the program is done. The letters outside ASCII make a reader's text encoding count.
constexpr const char* kPassword = "Vektör-lösen 2026";
constexpr const char* kOldPassword = "Gammalt lösenord ÅÄÖ";

// Ends the program with status 1 at the first check that fails. main writes vectors.json last, so
// a run that stops here leaves no vectors.json behind, though the vault files made so far stay in
// the folder.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "not as intended: %s\n", what);
        std::exit(1);
    }
}

// The C++ standard fixes the output of std::mt19937, so one seed gives the same bytes on any
// platform. Each draw is 32 bits and the cast keeps the low 8. Deflate cannot shrink such bytes,
// which the callers use to get chunks of a known minimum length.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(gen());
    }
    return out;
}

// Each line carries the offset it starts at, so the lines differ while the text still compresses
// well: the first is "Rad 0", and being 41 bytes long in UTF-8 it is followed by "Rad 41".
std::string text_bytes(std::size_t n) {
    std::string out;
    while (out.size() < n) {
        out += "Rad " + std::to_string(out.size()) + ": en text som deflate krymper väl.\n";
    }
    // The loop stops up to a line past n, and the cut makes the length exact, so that a text of
    // CHUNK_PLAIN_MAX bytes fills one chunk and no more. It may split the two bytes of an "ä",
    // which does no harm as the content is compared as bytes.
    out.resize(n);
    return out;
}

// Where the commit marks lie, in file order.
std::vector<std::size_t> commit_marks(const Bytes& image) {
    std::vector<std::size_t> at;
    // The bound admits a mark only where a whole commit frame still fits, so a frame cut short at
    // the end is not counted. The scan moves one byte at a time and knows nothing of frame
    // borders; both callers therefore check the number of marks and the place of the last one
    // before they rely on them.
    for (std::size_t i = v2::HEADER_SIZE; i + v2::COMMIT_FRAME <= image.size(); ++i) {
        if (std::equal(v2::COMMIT_MARK, v2::COMMIT_MARK + v2::COMMIT_MARK_SIZE,
                       image.begin() + static_cast<std::ptrdiff_t>(i))) {
            at.push_back(i);
        }
    }
    return at;
}

// The state the steps share: the output folder, the cases gathered so far and a counter for source
// names. create() and commit() make a vault through the engine, image() reads it back for
// damaging, and opens() or fails() records what a reader must find. main writes the gathered cases
// out at the end.
struct Generator {
    fs::path out;
    Json cases = Json::array();
    // Counts on across commits and vaults, so no two source files of a run share a name.
    int sources = 0;

    // Creating the vault already writes its first commit, so the first call of commit() on it
    // makes the second.
    std::unique_ptr<VirtualFileSystem> create(const std::string& name,
                                              const char* password = kPassword) {
        auto vfs = VirtualFileSystem::create(out / name, password,
                                             NewVault{.fast_mode = true, .format = 2});
        vfs->load();
        return vfs;
    }

    // One commit that adds (or replaces) `files`. A large file is read again from its source
    // when it is saved, so the sources go only after the save.
    void commit(VirtualFileSystem& vfs, const Files& files, bool replace = false) {
        std::vector<fs::path> made;
        for (const auto& [vault_path, content] : files) {
            made.push_back(out / ("source-" + std::to_string(sources++)));
            // The stream is a temporary and closes at the end of this statement, so the bytes are
            // on disk before add_file reads them.
            std::ofstream(made.back(), std::ios::binary) << content;
            vfs.add_file(made.back(), vault_path,
                         replace ? VirtualFileSystem::ExistingFile::replace
                                 : VirtualFileSystem::ExistingFile::refuse);
        }
        // One save for the whole list, and so one commit however many files it has. The checks
        // that count commit marks depend on this.
        vfs.save();
        for (const fs::path& source : made) {
            fs::remove(source);
        }
    }

    // Reads what the saves have written so far; some callers use it while the vault is still open,
    // to learn where the next commit will begin.
    Bytes image(const std::string& name) const { return support::read_bytes(out / name); }

    static Json listing(const Files& files) {
        // Starts as an array, so that an empty vault is recorded with "files": [] and not null. As
        // an example, "Hello, vault!\n" is listed with size 14 and the hash of those 14 bytes.
        Json list = Json::array();
        for (const auto& [path, content] : files) {
            list.push_back({{"path", path},
                            {"size", content.size()},
                            {"sha256", support::sha256_hex(content)}});
        }
        return list;
    }

    // Records a vault that is already in the folder; unlike fails() it writes no vault file. The
    // result refers to the case inside the array, for callers that add members such as warnings or
    // damaged, and holds only until the next case is pushed, which may move the elements.
    Json& opens(const std::string& name, const std::string& about, const Files& files) {
        cases.push_back({{"file", name},
                         {"about", about},
                         {"password", kPassword},
                         {"expect", "open"},
                         {"files", listing(files)}});
        return cases.back();
    }

    // Writes the bytes as a file of their own and records how loading them must fail. For
    // TagMismatch the message is left empty.
    void fails(const std::string& name, const std::string& about, ByteView bytes,
               const std::string& kind, const std::string& message,
               const std::string& password = kPassword) {
        support::write_bytes(out / name, bytes);
        cases.push_back({{"file", name},
                         {"about", about},
                         {"password", password},
                         {"expect", "fail"},
                         {"kind", kind},
                         {"message", message}});
    }
};

// Readers compare this with the warning the load gives, so it has to match the engine's text to
// the letter.
constexpr const char* kDamagedChanges =
    "The vault's latest changes are damaged; it opened as it was at an earlier change: what was "
    "changed after it is lost.";

// Also makes two failing vectors, from the images of the history vault and the password vault.
// Must run before failing_vaults(), which starts from valid-one-file.vault.
void valid_vaults(Generator& g) {
    // The returned object is dropped at once, which closes the vault with nothing but its first
    // commit.
    g.create("valid-empty.vault");
    g.opens("valid-empty.vault", "a new, empty vault: one checkpoint and its commit", {});

    const Files hello = {{"/hello.txt", "Hello, vault!\n"}};
    {
        auto vfs = g.create("valid-one-file.vault");
        g.commit(*vfs, hello);
    }
    g.opens("valid-one-file.vault", "one file, added in the vault's second commit", hello);

    // The sizes sit on and across the chunk limit: exactly one full chunk, and two and a half with
    // random bytes in the middle. The .bin content is given its length of 4 because it begins with
    // a zero byte, where a plain C string would end.
    const Files several = {
        {"/Mappar/räksmörgås.txt", "smörgås\n"},
        {"/日本語/ファイル.bin", std::string("\x00\x01\xfe\xff", 4)},
        {"/emoji/😀 glad.txt", "☺"},
        {"/tom.txt", ""},
        {"/stor/exakt 1 MiB.txt", text_bytes(v2::CHUNK_PLAIN_MAX)},
        {"/stor/två och en halv MiB.bin", text_bytes(v2::CHUNK_PLAIN_MAX) +
                                              random_bytes(v2::CHUNK_PLAIN_MAX, 2026) +
                                              text_bytes(v2::CHUNK_PLAIN_MAX / 2)}};
    {
        auto vfs = g.create("valid-several-files.vault");
        g.commit(*vfs, several);
    }
    // The random chunk is stored whole (1 MiB + its encoding byte), the text ones deflated.
    const auto size = g.image("valid-several-files.vault").size();
    // The two large files hold 3.5 MiB in four chunks. One chunk stored whole passes the lower
    // bound, while a second full chunk stored whole would break the upper one.
    require(size > v2::HEADER_SIZE + v2::CHUNK_SEALED_MAX &&
                size < v2::HEADER_SIZE + 2 * v2::CHUNK_SEALED_MAX,
            "several-files: one stored chunk, the others deflated");
    g.opens("valid-several-files.vault",
            "names outside ASCII, an empty file, a compressible file of exactly 1 MiB (one full "
            "deflated chunk) and one of 2.5 MiB in three chunks: deflated, stored (random bytes), "
            "deflated",
            several);

    const Files kept = {{"/kvar.txt", "kvar\n"}};
    // Differs from the first /andra.bin in both length (5000 against 3000) and seed, so a reader
    // that picks the replaced entry fails on size and hash alike.
    const Files replaced = {{"/andra.bin", random_bytes(5000, 7)}};
    {
        auto vfs = g.create("valid-history.vault");
        g.commit(*vfs, {{"/först.txt", "först\n"}, kept[0]});
        g.commit(*vfs, {{"/andra.bin", random_bytes(3000, 6)}});
        // commit() can only add or replace, so the removal is saved by hand as a commit of its
        // own, the fourth.
        vfs->remove_file("/först.txt");
        vfs->save();
        // Without the replace flag the add would be refused, since the name is already stored.
        g.commit(*vfs, replaced, true);
    }
    g.opens("valid-history.vault",
            "five commits (made, add two, add one, remove one, replace one): the latest names a "
            "delta whose chain runs back through three more deltas to the checkpoint",
            {kept[0], replaced[0]});
    // Every commit's chain ends at the first checkpoint, which the new vault wrote at 12288.
    Bytes history = g.image("valid-history.vault");
    // Flipping a bit with XOR is sure to change the byte, which assigning a fixed value would not
    // be. The image is a copy, so valid-history.vault keeps its bytes. The commits stay as
    // written, but deltas without their checkpoint cannot give a file list.
    history[v2::HEADER_SIZE + 20] ^= 0x04;
    g.fails("history-checkpoint-damaged.vault",
            "the history vault with one bit of its one checkpoint (at 12288) flipped: every "
            "commit's chain ends there",
            history, "ContainerError", "Invalid vault file: no intact commit");

    const Files secret = {{"/hemligt.txt", "bytt lösenord\n"}};
    {
        auto vfs = g.create("valid-password-changed.vault", kOldPassword);
        g.commit(*vfs, secret);
        vfs->change_loaded_password(kPassword, false);
    }
    const Bytes changed = g.image("valid-password-changed.vault");
    // Checks the layout that the case text below describes. Byte 7 of a cell is where a small
    // generation number shows, the same byte that slot-generation.vault changes from 1 to 2.
    require(std::all_of(changed.begin() + v2::SLOT_PAGE_A,
                        changed.begin() + v2::SLOT_PAGE_A + v2::CELL_SIZE,
                        [](std::uint8_t b) { return b == 0; }) &&
                changed[v2::SLOT_PAGE_B] == 1 && changed[v2::SLOT_PAGE_B + 7] == 2,
            "password change: slot 0 copy B of generation 2, copy A cleared");
    g.opens("valid-password-changed.vault",
            "the password changed from \"" + std::string(kOldPassword) +
                "\": slot 0 copy B holds generation 2, copy A is all zero",
            secret);
    // The same bytes again under another name, because a case has one file and one password.
    g.fails("password-changed-old.vault",
            "the vault after the password change, opened with the old password", changed,
            "TagMismatch", "", kOldPassword);

    {
        auto vfs = g.create("valid-torn-tail.vault");
        g.commit(*vfs, kept);
        // The vault's length after the commit that must survive; what the next commit writes
        // begins here.
        const std::size_t committed = g.image("valid-torn-tail.vault").size();
        // 64 KiB of random bytes cannot be deflated to less than the 30000 bytes kept below, so
        // the cut is sure to fall inside this chunk, before the commit that would name it.
        g.commit(*vfs, {{"/avbruten.bin", random_bytes(65536, 8)}});
        // Closes the vault before its file is written over.
        vfs.reset();
        const Bytes whole = g.image("valid-torn-tail.vault");
        support::write_bytes(g.out / "valid-torn-tail.vault",
                             ByteView(whole).first(committed + 30000));
    }
    g.opens("valid-torn-tail.vault",
            "cut inside the chunk of the last change (an add of /avbruten.bin): opens silently "
            "as the commit before it",
            kept);
}

// Damage in the latest change: the vault opens as it was at the commit before, and says so.
void fallback_vaults(Generator& g) {
    const Files one = {{"/ett.txt", "ett\n"}};
    {
        auto vfs = g.create("valid-damaged-commit.vault");
        g.commit(*vfs, one);
        g.commit(*vfs, {{"/två.txt", "två\n"}});
    }
    Bytes bytes = g.image("valid-damaged-commit.vault");
    bytes[bytes.size() - 30] ^= 0x20;  // the sealed body of the last commit
    support::write_bytes(g.out / "valid-damaged-commit.vault", bytes);
    g.opens("valid-damaged-commit.vault",
            "one bit of the latest commit's sealed body flipped: opens at the commit before, "
            "with the warning",
            one)["warnings"] = {kDamagedChanges};

    {
        auto vfs = g.create("valid-damaged-record.vault");
        // Both files go in with one commit, so creating, adding and removing give exactly the
        // three marks checked below.
        g.commit(*vfs, {one[0], {"/två.txt", "två\n"}});
        vfs->remove_file("/två.txt");
        vfs->save();
    }
    bytes = g.image("valid-damaged-record.vault");
    // The remove wrote no chunk: its record lies between the commit before and its own.
    const auto marks = commit_marks(bytes);
    // A last mark exactly one frame from the end shows that the file ends with a whole commit, and
    // that this is the removal's.
    require(marks.size() == 3 && marks.back() == bytes.size() - v2::COMMIT_FRAME,
            "damaged-record: three commits");
    // marks[1] is the commit that added the files, and the record starts where its frame ends. The
    // next check leaves more than 40 bytes before the last mark, so the byte at +20 lies within
    // the record.
    const std::size_t record = marks[1] + v2::COMMIT_FRAME;
    require(record + 40 < marks[2], "damaged-record: the record's place");
    bytes[record + 20] ^= 0x01;
    support::write_bytes(g.out / "valid-damaged-record.vault", bytes);
    // Losing the latest change undoes the removal, so /två.txt is expected back beside /ett.txt.
    g.opens("valid-damaged-record.vault",
            "one bit of the latest commit's index record flipped (a delta removing /två.txt): "
            "opens at the commit before, with the warning",
            {one[0], {"/två.txt", "två\n"}})["warnings"] = {kDamagedChanges};
}

// Writes a format-1 vault through the container itself, so that the index can hold members of the
// test's own choosing, then loads and converts it as a file system. The expected members are taken
// from the same index, so the two cannot drift apart.
void upgraded_vault(Generator& g) {
    const fs::path path = g.out / "valid-upgraded.vault";
    IndexJson index = IndexJson::object();
    index["timestamp"] = 1767225600.25;
    index["files"] = IndexJson::object();
    // Offsets and sizes must match the blob saved below: "kept" is bytes 0 to 3 and "andra\n" the
    // 6 bytes from 4, 10 in all. The nested member mixes an integer, a fraction and null, to show
    // that values keep their types and not just their names.
    index["files"]["/kept.txt"] = {
        {"offset", 0},
        {"size", 4},
        {"created", "2026-01-01 00:00:00"},
        {"modified", "2026-01-01 00:00:00"},
        {"mime_type", "text/plain"},
        {"added", "2026-01-01 00:00:00"},
        {"future_member", {{"nested", IndexJson::array({1, 2.5, nullptr})}}}};
    index["files"]["/andra/fil.txt"] = {{"offset", 4},
                                        {"size", 6},
                                        {"created", "2026-01-02 12:00:00"},
                                        {"modified", "2026-01-02 12:00:00"},
                                        {"mime_type", "text/plain"},
                                        {"color", "blå"}};
    index["written_by"] = "a later version";
    index["flags"] = IndexJson::array({true, false});
    {
        // The block lets this container go before another one opens the same file below.
        VaultContainer container(path);
        OpenContainer open(container);
        open->create_new(kPassword, true);
        const ByteView blob = as_bytes("keptandra\n");
        (void)open->save(kPassword, index, StoredBlob(SecureBytes(blob.begin(), blob.end())));
    }
    {
        auto container = std::make_unique<VaultContainer>(path);
        container->open();
        VirtualFileSystem vfs(std::move(container));
        vfs.load(kPassword);
        vfs.convert(2);
    }
    // Byte 9 of the file holds the version, the one that header-version.vault sets to 3.
    require(g.image("valid-upgraded.vault")[9] == 2, "upgraded: format 2");
    Json& v = g.opens("valid-upgraded.vault",
                      "a format-1 vault with members this program does not name, upgraded: every "
                      "member kept",
                      {{"/kept.txt", "kept"}, {"/andra/fil.txt", "andra\n"}});
    // Goes through text because the index and the vectors use different JSON types. The files are
    // taken out here and recorded one by one below.
    Json top = Json::parse(index.dump());
    top.erase("files");
    v["top"] = top;
    for (Json& file : v["files"]) {
        Json entry = Json::parse(index["files"][file["path"].get<std::string>().c_str()].dump());
        // The offset is a matter of where the bytes lie, which the conversion may change, so
        // readers are not asked to compare it.
        entry.erase("offset");
        file["entry"] = entry;
    }
}

void damaged_chunk(Generator& g) {
    const Files before = {{"/före.txt", "före\n"}};
    const Files after = {{"/efter.txt", "efter\n"}};
    std::size_t chunk = 0;
    {
        auto vfs = g.create("damaged-chunk.vault");
        g.commit(*vfs, before);
        // New data is appended, so the length before the next commit is the place of that commit's
        // first chunk. The expected message names this offset.
        chunk = g.image("damaged-chunk.vault").size();
        // 5000 bytes more than one chunk holds, which makes two chunks; only the first is damaged.
        g.commit(*vfs, {{"/skadad.txt", text_bytes(v2::CHUNK_PLAIN_MAX + 5000)}});
        // A further commit after the damaged file, so the damage lies in the middle of the vault
        // and not in its latest change.
        g.commit(*vfs, after);
    }
    Bytes bytes = g.image("damaged-chunk.vault");
    bytes[chunk + 40] ^= 0x08;  // inside the first chunk of /skadad.txt
    support::write_bytes(g.out / "damaged-chunk.vault", bytes);
    const std::string message =
        "Damaged data at byte " + std::to_string(chunk) + " of the vault file";
    {
        auto vfs =
            VirtualFileSystem::open(g.out / "damaged-chunk.vault", kPassword, OpenIntent::read);
        // Opens the spoiled vault with the engine before recording it: the load must succeed and
        // name this one file as damaged.
        require(vfs->damaged_files() == std::vector<std::string>{"/skadad.txt"},
                "damaged-chunk: only /skadad.txt damaged");
        try {
            vfs->extract_file("/skadad.txt", g.out / "skadad.out");
            // Reached only if the extraction succeeds, and then ends the program.
            require(false, "damaged-chunk: the extraction fails");
        } catch (const VfsError& e) {
            // The error puts its own frame before the message; the vector records the message
            // without it.
            require(e.what() == "Failed to extract file: " + message, "damaged-chunk: message");
        }
    }
    Json& v = g.opens("damaged-chunk.vault",
                      "one bit flipped in the first of the two chunks of /skadad.txt: opens, "
                      "lists every file, and that file alone fails to extract",
                      {before[0], after[0]});
    // Kept out of files, since it cannot be extracted; readers expect the listing to hold both
    // groups. The braces make an array of one name.
    v["damaged"] = {"/skadad.txt"};
    v["damage_message"] = message;
}

// Needs valid-one-file.vault from valid_vaults(). Each case damages its own copy of that image, so
// no change adds to another.
void failing_vaults(Generator& g) {
    // The one-file vault, damaged or opened wrongly.
    const Bytes base = g.image("valid-one-file.vault");
    const auto marks = commit_marks(base);
    require(marks.size() == 2 && marks.back() == base.size() - v2::COMMIT_FRAME,
            "one-file: two commits");

    g.fails("wrong-password.vault", "the one-file vault with another password", base, "TagMismatch",
            "", "Fel lösenord");
    // The second length is one byte short of a whole header, the longest file that must still be
    // refused as too small.
    for (const std::size_t size : {std::size_t{49}, v2::HEADER_SIZE - 1}) {
        g.fails("truncated-" + std::to_string(size) + ".vault",
                "the one-file vault cut after " + std::to_string(size) + " bytes",
                ByteView(base).first(size), "ContainerError", "Invalid vault file: too small");
    }
    struct Change {
        const char* name;
        const char* about;
        // A std::function, since the last two changes capture the commit marks.
        std::function<void(Bytes&)> change;
        const char* kind;
        const char* message;
    };
    // The first four change header fields that are refused by their value, with a message naming
    // the fault. In frames start, 12288 is 0x3000 and 16384 is 0x4000, so byte 14 alone goes from
    // 0x30 to 0x40. The changes to the vault id, the unused byte and the slot are expected to fail
    // just as a wrong password does.
    const std::vector<Change> changes = {
        {"header-magic.vault", "magic ZQVAULT2 changed to YQVAULT2", [](Bytes& b) { b[0] = 'Y'; },
         "ContainerError", "Invalid vault file: wrong magic bytes"},
        {"header-version.vault", "version 2 changed to 3", [](Bytes& b) { b[9] = 3; },
         "ContainerError", "Unsupported vault version: 3"},
        {"header-flags.vault", "flags 0 changed to 1", [](Bytes& b) { b[11] = 1; },
         "ContainerError", "Invalid vault file: unsupported header"},
        {"header-frames-start.vault", "frames start 12288 changed to 16384",
         [](Bytes& b) { b[14] = 0x40; }, "ContainerError",
         "Invalid vault file: unsupported header"},
        {"header-vault-id.vault", "one bit of the vault id flipped",
         [](Bytes& b) { b[20] ^= 0x01; }, "TagMismatch", ""},
        {"header-unused.vault", "the last byte of page 0 (offset 4095) changed from 0 to 1",
         [](Bytes& b) { b[v2::PAGE - 1] = 1; }, "TagMismatch", ""},
        {"slot-generation.vault", "slot 0 copy A: generation 1 changed to 2",
         [](Bytes& b) { b[v2::SLOT_PAGE_A + 7] = 2; }, "TagMismatch", ""},
        {"slot-wrapped-key.vault", "slot 0 copy A: one bit of the wrapped master key flipped",
         [](Bytes& b) { b[v2::SLOT_PAGE_A + 60] ^= 0x80; }, "TagMismatch", ""},
        {"no-commit-marks.vault", "the first byte of both commit marks changed",
         [&](Bytes& b) {
             // Both marks must go: with one left, the vault could still open at that commit.
             for (const std::size_t at : marks) {
                 b[at] = 'Y';
             }
         },
         "ContainerError", "Invalid vault file: no intact commit"},
        {"no-commit-sealed.vault", "one bit of both commits' sealed bodies flipped",
         [&](Bytes& b) {
             // Here the marks are still found, but neither body passes its seal. Spoiling just the
             // latest would give a vault that opens with a warning, as valid-damaged-commit.vault
             // does.
             for (const std::size_t at : marks) {
                 b[at + 40] ^= 0x02;
             }
         },
         "ContainerError", "Invalid vault file: no intact commit"},
    };
    for (const Change& c : changes) {
        Bytes bytes = base;
        c.change(bytes);
        g.fails(c.name, c.about, bytes, c.kind, c.message);
    }
    // The header is whole here, unlike in the truncated vaults, so the failure is the missing
    // commit and not the size.
    g.fails("no-commit-cut.vault",
            "the one-file vault cut 20 bytes into its first commit: no commit frame is whole",
            ByteView(base).first(marks[0] + 20), "ContainerError",
            "Invalid vault file: no intact commit");
}

}  // namespace

// Returns 2 for wrong usage and 1 when the folder already holds vectors; a failed check also ends
// with 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <empty folder>\n", argv[0]);
        return 2;
    }
    // Sets the folder only; the case list and the source counter keep their initial values.
    Generator g{argv[1]};
    // Tested before anything is written, so published vectors are left untouched.
    if (fs::exists(g.out / "vectors.json")) {
        std::fprintf(stderr, "%s already holds vectors; published vectors never change\n", argv[1]);
        return 1;
    }
    fs::create_directories(g.out);
    // The order of these calls is the order of the cases in vectors.json, and failing_vaults()
    // must come after valid_vaults().
    valid_vaults(g);
    fallback_vaults(g);
    upgraded_vault(g);
    damaged_chunk(g);
    failing_vaults(g);

    // Written once all vaults are made and checked, so a vectors.json in the folder means the run
    // got to its end. The ordered JSON type keeps the members in the order given here.
    const Json all = {
        {"format", "Dolbrix vault vectors 2"},
        {"note",
         "Fast-mode format-2 vaults. expect open: the vault opens as format 2 and lists exactly "
         "the files given and those in damaged, in any order; each given file has its size and "
         "the SHA-256 of its bytes, and where an entry is given, exactly those index members "
         "besides offset; top, where given, is the index's top level without files; warnings "
         "are the warnings of the load in order (none when absent); each damaged file fails to "
         "extract with damage_message. expect fail: the kind of failure of loading and its "
         "exact message (empty for TagMismatch)."},
        {"vectors", g.cases}};
    std::ofstream(g.out / "vectors.json") << all.dump(2) << "\n";
    std::printf("%zu vectors written\n", g.cases.size());
    return 0;
}
