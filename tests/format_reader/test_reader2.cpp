// The format-2 reader written from docs/format.md alone, against vaults the built dolbrix-cli
// makes: what the reader rebuilds must be what the program lists and what was added.

#include <fstream>
#include <functional>
#include <random>

#include "cli_vault.h"

namespace reader2 {
namespace {

TEST(Reader2Created, ANewVaultOpensEmptyUnderStandardCosts) {
    TempDir dir;
    const std::string vault = (dir.path() / "new.vault").string();
    const std::string pw = (dir.path() / "pw").string();
    // The newline only ends the line in the password file. It is no part of the password, as the
    // reader below opens the vault with "standard" alone.
    write_all(pw, "standard\n");
    const CliRun r = run_cli(dir, {"create", vault, "--format", "2", "--password-file", pw});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string image = read_all(vault);
    // Fatal, because the substr below throws when its start lies past the end of the image. 12288
    // is three pages of 4096 bytes: page 0 and one page for each copy of the key slots.
    ASSERT_GE(image.size(), 12288u + 84);
    // Three big-endian 32-bit costs in slot 0 of copy A: 4, 512 and 4. The length 12 must be
    // given, since a std::string made from the literal alone would stop at its first zero byte and
    // be empty.
    EXPECT_EQ(image.substr(4096 + 24, 12), std::string("\0\0\0\x04\0\0\x02\0\0\0\0\x04", 12));

    const Vault2 v = Vault2::open(vault, "standard");
    EXPECT_EQ(v.opened_slot(), 0);
    EXPECT_EQ(v.opened_copy(), 'A');
    EXPECT_EQ(v.commit().seq, 1u);
    // 0 means that there is no earlier commit. It cannot be mistaken for a place in the file,
    // because frames begin at 12288.
    EXPECT_EQ(v.commit().prev, 0u);
    EXPECT_EQ(v.chain_records(), 1u);
    EXPECT_TRUE(v.entries().empty());
    // A new file has no dead space: every byte is the header pages, the checkpoint or the commit.
    EXPECT_EQ(v.commit().live_bytes, image.size());
    EXPECT_EQ(v.computed_live_bytes(), image.size());
    const Json index = v.index();
    // Fatal, since members 0 and 1 are read next. Their order is checked along with their names.
    ASSERT_EQ(index.members.size(), 2u);
    EXPECT_EQ(index.members[0].first, "timestamp");
    EXPECT_EQ(write_json(index.members[1].second), "{}");
    EXPECT_THROW(Vault2::open(vault, "Standard"), ReadError);
}

TEST_F(CliVault, AnUpgradedEmptyVaultKeepsItsIndexExactly) {
    // The conversion keeps the fast costs of the format-1 header in the slot.
    EXPECT_EQ(read_all(vault_).substr(4096 + 24, 12),
              std::string("\0\0\0\x02\0\0\0\x40\0\0\0\x02", 12));
    const Vault2 v = open(password_);
    // Compared as text, so the order of the members must survive the conversion as well as their
    // values.
    EXPECT_EQ(write_json(v.index()), kSeedIndex);
    expect_agrees_with_cli_and_originals(v);
}

TEST_F(CliVault, SeveralFilesReadBackFromTheirChunks) {
    // 3670033 bytes, cut at every 1048576: three full chunks and a last one of 524305.
    const std::string compressible = text(3 * 1048576 + 524288 + 17);
    // Exactly one full chunk, the boundary case: no empty second chunk may follow it.
    const std::string incompressible = noise(1048576, 7);
    add("/tom.txt", "");
    add("/docs/lång text.txt", compressible);
    add("/brus.bin", incompressible);
    add("/Åsa/smörgåsbord ö.txt", "ett två tre\n");
    add("/日本語/ファイル 🎉.md", "# rubrik\n");
    const Vault2 v = open(password_);
    expect_agrees_with_cli_and_originals(v);

    // An empty file has no chunks at all, rather than one chunk of length 0.
    EXPECT_TRUE(chunks_of(v, "/tom.txt").empty());
    const auto& text_chunks = chunks_of(v, "/docs/lång text.txt");
    ASSERT_EQ(text_chunks.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(text_chunks[i].plain, 1048576u);
    EXPECT_EQ(text_chunks[3].plain, 524288u + 17);
    for (const ChunkRef& c : text_chunks)
        EXPECT_LT(c.length, c.plain / 2) << "not deflated";
    // Noise is stored: one encoding byte and the megabyte itself.
    const auto& noise_chunks = chunks_of(v, "/brus.bin");
    ASSERT_EQ(noise_chunks.size(), 1u);
    EXPECT_EQ(noise_chunks[0].plain, 1048576u);
    EXPECT_EQ(noise_chunks[0].length, 1048577u);
}

TEST_F(CliVault, AddsAndRemovesMakeADeltaChainEachCommitOneMore) {
    // The state that the first change is measured against. The lambda holds it by reference and
    // moves it on after each change, so the calls below depend on their order.
    CommitInfo last = open(password_).commit();
    // Each change seals its new chunks, one record and one commit under the master key.
    const auto change_then_check = [&](const std::function<void()>& change,
                                       std::uint64_t new_chunks) {
        change();
        const Vault2 v = open(password_);
        EXPECT_EQ(v.commit().seq, last.seq + 1);
        EXPECT_EQ(v.commit().prev, last.offset);
        // The 2 stands for the record and the commit. Adding 2 MiB of text makes two chunks and so
        // raises the count by 4, while a remove or an empty file raises it by 2.
        EXPECT_EQ(v.commit().seals, last.seals + new_chunks + 2);
        // The newest commit itself must have been used. Without this check, a reader that had
        // dropped back to an older one would be harder to tell from a change that was lost.
        EXPECT_FALSE(v.fell_back());
        expect_agrees_with_cli_and_originals(v);
        last = v.commit();
        return v.chain_records();
    };
    EXPECT_EQ(change_then_check([&] { add("/a.txt", "första"); }, 1), 2u);
    EXPECT_EQ(change_then_check([&] { add("/b/b.bin", noise(70000, 1)); }, 1), 3u);
    EXPECT_EQ(change_then_check([&] { add("/c.txt", text(2 * 1048576)); }, 2), 4u);
    // A remove seals no chunk, yet it lengthens the chain like an add does: the delta only names
    // the path that is gone.
    EXPECT_EQ(change_then_check([&] { rm("/b/b.bin"); }, 0), 5u);
    EXPECT_EQ(change_then_check([&] { add("/d.txt", ""); }, 0), 6u);
    EXPECT_EQ(change_then_check([&] { rm("/a.txt"); }, 0), 7u);
    // What is left after four adds and two removes, in the order of adding.
    EXPECT_EQ(order_, (std::vector<std::string>{"/c.txt", "/d.txt"}));
}

TEST_F(CliVault, AChainOfLargeDeltasStartsAgainAtACheckpointHoldingTheEntries) {
    // Paths of some 3 KiB of letters that hardly deflate make each delta large, so that the
    // deltas soon outweigh the checkpoint and the next record is a checkpoint of the index.
    std::mt19937_64 rng(5);
    // Twelve parts of a slash and 250 letters make 3012 bytes. The generator is seeded with a
    // constant and shared between calls, so each path differs from the last but every run gets the
    // same ones.
    const auto long_path = [&] {
        std::string path;
        for (int c = 0; c < 12; ++c) {
            path += '/';
            for (int i = 0; i < 250; ++i)
                path += static_cast<char>('a' + rng() % 26);
        }
        return path;
    };
    bool restarted = false;
    for (int i = 0; i < 12 && !restarted; ++i) {
        add(long_path() + ".txt", text(100 + 1000 * i));
        const Vault2 v = open(password_);
        expect_agrees_with_cli_and_originals(v);
        // A chain of one record means that a checkpoint was just written. The first add is not
        // counted, so the checkpoint accepted here has to hold at least two added files.
        restarted = i > 0 && v.chain_records() == 1;
    }
    EXPECT_TRUE(restarted) << "no checkpoint after a dozen large deltas";
    // One more change after the restart: its delta must build on the new checkpoint, which gives a
    // chain of 2, and must be able to remove an entry that the checkpoint holds.
    rm(order_.front());
    const Vault2 v = open(password_);
    EXPECT_EQ(v.chain_records(), 2u);
    expect_agrees_with_cli_and_originals(v);
}

TEST_F(CliVault, CompactionAndReKeyWriteOneCheckpointThatReadsTheSame) {
    add("/a.bin", noise(1048576 + 5, 11));
    add("/b.txt", text(300000));
    add("/c.txt", "tre");
    rm("/a.bin");  // more than half the file and over 1 MiB dead: compacted at once, or on request
    CliRun r = run_cli(dir_, {"compact", vault_, "--password-file", pw_});
    ASSERT_EQ(r.status, 0) << r.err;
    Vault2 v = open(password_);
    EXPECT_EQ(v.chain_records(), 1u);
    // Equal only when no dead bytes are left: the chunks of the removed file and the older records
    // and commits must all be gone.
    EXPECT_EQ(v.commit().live_bytes, fs::file_size(vault_));
    expect_agrees_with_cli_and_originals(v);
    // Bytes 16 to 31 of page 0 are the vault id. They are kept from before the re-key, which must
    // give the vault another id.
    const std::string id_before = read_all(vault_).substr(16, 16);

    // The first password file holds the current password and the second the new one.
    r = run_cli(dir_,
                {"passwd", vault_, "--rekey", "--password-file", pw_, "--password-file", new_pw_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THROW((void)open(password_), ReadError);
    v = open(new_password_);
    EXPECT_NE(read_all(vault_).substr(16, 16), id_before);
    EXPECT_EQ(v.chain_records(), 1u);
    // The vault now answers to the new password only, so pw_ must name its file before the reader
    // is compared with the program again.
    pw_ = new_pw_;
    expect_agrees_with_cli_and_originals(v);
}

TEST_F(CliVault, APasswordChangeRewritesOnlyTheOtherCopyOfTheSlot) {
    add("/hemligt.txt", text(5000));
    const std::string before = read_all(vault_);
    const CliRun r =
        run_cli(dir_, {"passwd", vault_, "--password-file", pw_, "--password-file", new_pw_});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = read_all(vault_);

    // Caught by hand rather than with EXPECT_THROW, because both the kind of failure and the exact
    // words matter.
    try {
        (void)open(password_);
        ADD_FAILURE() << "the old password still opens the vault";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.failure, Failure::wrong_password);
        EXPECT_STREQ(e.what(), "wrong password or damaged vault");
    }
    const Vault2 v = open(new_password_);
    EXPECT_EQ(v.opened_slot(), 0);
    // The vault was opened from copy A until now. The change writes copy B, in the page at 8192,
    // and clears copy A in the page at 4096.
    EXPECT_EQ(v.opened_copy(), 'B');
    EXPECT_EQ(after.substr(8192 + 4, 4), std::string("\0\0\0\x02", 4));  // generation 2
    EXPECT_EQ(after.substr(4096, 256), std::string(256, '\0'));          // copy A cleared
    // Nothing else changes: the header page, the other slots, every frame.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.compare(0, 4096, before, 0, 4096) == 0);
    // From byte 8448, just after slot 0 of copy B, to the end of the file.
    EXPECT_TRUE(after.compare(8192 + 256, std::string::npos, before, 8192 + 256) == 0);
    // A crash between the two writes leaves both copies: both passwords open, in both readers.
    std::string both = after;
    // Puts the old slot 0 of copy A back beside the new copy B, the state between the two writes.
    both.replace(4096, 256, before, 4096, 256);
    write_all(vault_, both);
    EXPECT_EQ(open(password_).opened_copy(), 'A');
    EXPECT_EQ(open(new_password_).opened_copy(), 'B');
    for (const std::string& pw : {pw_, new_pw_}) {
        const CliRun ls = run_cli(dir_, {"ls", vault_, "--password-file", pw});
        EXPECT_EQ(ls.status, 0) << ls.err;
    }
    // The finished change goes back in place first, since v was read from that image and the
    // comparison below runs against the file.
    write_all(vault_, after);
    pw_ = new_pw_;
    expect_agrees_with_cli_and_originals(v);
}

TEST_F(CliVault, ATornTailAfterTheLatestCommitIsIgnored) {
    add("/a.txt", "innehåll");
    const Vault2 before = open(password_);
    // Two false marks for a search from the end: one followed by 76 bytes of noise, 84 in all, and
    // one that breaks off after 40. Neither may be taken for a commit.
    std::string tail = "ZQCOMMIT" + noise(76, 3) + noise(1000, 4) + "ZQCOMMIT" + noise(40, 5);
    // The temporary stream closes at the end of this statement, so the tail is in the file before
    // the vault is opened again.
    std::ofstream(vault_, std::ios::binary | std::ios::app) << tail;
    const Vault2 v = open(password_);
    // Skipping a torn tail does not count as falling back. That is kept for a commit whose record
    // cannot be read.
    EXPECT_FALSE(v.fell_back());
    EXPECT_EQ(v.commit().offset, before.commit().offset);
    EXPECT_EQ(write_json(v.index()), write_json(before.index()));
    EXPECT_EQ(text_of(v.read_file("/a.txt")), "innehåll");
}

TEST_F(CliVault, ADamagedChunkCostsOnlyItsFile) {
    add("/stor.txt", text(2 * 1048576 + 10));
    add("/liten.txt", "liten");
    // The file has three chunks, of 1048576, 1048576 and 10 bytes. The middle one is damaged.
    const std::uint64_t second = chunks_of(open(password_), "/stor.txt").at(1).offset;
    flip_byte(second + 40);
    // Opening must still succeed, because the damage only comes to light when the chunk is read.
    const Vault2 v = open(password_);
    EXPECT_EQ(text_of(v.read_file("/liten.txt")), "liten");
    try {
        (void)v.read_file("/stor.txt");
        ADD_FAILURE() << "a damaged chunk was read";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.failure, Failure::damaged);
        // The message names the start of the chunk's frame, not the flipped byte 40 further on.
        EXPECT_EQ(e.what(),
                  "Damaged data at byte " + std::to_string(second) + " of the vault file");
    }
    // The program names the same byte, and still extracts the other file.
    const fs::path out = dir_.path() / "ut";
    CliRun r =
        run_cli(dir_, {"extract", vault_, "/stor.txt", "-o", out.string(), "--password-file", pw_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Damaged data at byte " + std::to_string(second) + " of the vault file"),
              std::string::npos)
        << r.err;
    r = run_cli(dir_,
                {"extract", vault_, "/liten.txt", "-o", out.string(), "--password-file", pw_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_all(out / "liten.txt"), "liten");
}

TEST_F(CliVault, ADamagedLatestRecordOpensTheVaultAsAtTheChangeBefore) {
    add("/a.txt", "ett");
    const Vault2 earlier = open(password_);
    add("/b.txt", "två");
    const CommitInfo latest = open(password_).commit();
    // The commit stays intact and only the record it points at is damaged, so the reader must
    // check both before it settles on a commit.
    flip_byte(latest.record_offset + 14);
    const Vault2 v = open(password_);
    EXPECT_TRUE(v.fell_back());
    EXPECT_EQ(v.commit().offset, earlier.commit().offset);
    EXPECT_EQ(write_json(v.index()), write_json(earlier.index()));
}

// Each change to a program-made vault, and the failure a reader must give for it.
struct Mutation {
    const char* name;
    // Edits a copy of the whole vault image in place.
    std::function<void(std::string&)> change;
    Failure failure;
    // The reader's full message, which must also appear within what the program prints.
    const char* message;
};

TEST_F(CliVault, AChangedHeaderOrSlotOrNoCommitIsRefusedAsDocumented) {
    add("/a.txt", "ett");
    const std::string image = read_all(vault_);
    // Where a case breaks two rules, the version is reported before the flags. Damage to the rest
    // of page 0, the vault id or the slot reads as a wrong password, since the reader only learns
    // that the key does not open. The last case hits the first frame, 12 bytes after 12288: the
    // delta for /a.txt rests on that checkpoint, so neither commit has a whole chain.
    const std::vector<Mutation> cases = {
        {"one byte short of the key slot pages", [](std::string& s) { s.resize(12287); },
         Failure::too_small, "Invalid vault file: too small"},
        {"magic", [](std::string& s) { s[3] = 'X'; }, Failure::wrong_magic,
         "Invalid vault file: wrong magic bytes"},
        {"version 3 with flags set too", [](std::string& s) { s[9] = 3, s[11] = 1; },
         Failure::bad_version, "Unsupported vault version: 3"},
        {"flags", [](std::string& s) { s[11] = 1; }, Failure::unsupported_header,
         "Invalid vault file: unsupported header"},
        {"frames start", [](std::string& s) { s[15] = 1; }, Failure::unsupported_header,
         "Invalid vault file: unsupported header"},
        {"a zero byte of page 0", [](std::string& s) { s[2000] = 1; }, Failure::wrong_password,
         "wrong password or damaged vault"},
        {"the vault id", [](std::string& s) { s[20] ^= 1; }, Failure::wrong_password,
         "wrong password or damaged vault"},
        {"the slot's wrapped key", [](std::string& s) { s[4096 + 50] ^= 1; },
         Failure::wrong_password, "wrong password or damaged vault"},
        {"the slot's memory cost", [](std::string& s) { s[4096 + 31] ^= 1; },
         Failure::wrong_password, "wrong password or damaged vault"},
        {"every commit mark",
         [](std::string& s) {
             // Each hit loses its first letter and the search goes on from the next byte, until no
             // mark is left.
             for (std::size_t p = 0; (p = s.find("ZQCOMMIT", p)) != std::string::npos;)
                 s[p++] = 'z';
         },
         Failure::no_commit, "Invalid vault file: no intact commit"},
        {"the checkpoint every chain goes back to", [](std::string& s) { s[12300] ^= 1; },
         Failure::no_commit, "Invalid vault file: no intact commit"},
    };
    for (const Mutation& m : cases) {
        SCOPED_TRACE(m.name);
        // A fresh copy for each case, so that the changes do not add up.
        std::string changed = image;
        m.change(changed);
        write_all(vault_, changed);
        try {
            (void)open(password_);
            ADD_FAILURE() << "opened";
        } catch (const ReadError& e) {
            EXPECT_EQ(e.failure, m.failure);
            EXPECT_STREQ(e.what(), m.message);
        }
        // The program refuses the same file with the same words.
        const CliRun ls = run_cli(dir_, {"ls", vault_, "--password-file", pw_});
        EXPECT_EQ(ls.status, 1);
        EXPECT_NE(ls.err.find(m.message), std::string::npos) << ls.err;
    }
    // The untouched image must open again, which shows that the refusals came from the changes and
    // not from the setup.
    write_all(vault_, image);
    EXPECT_EQ(text_of(open(password_).read_file("/a.txt")), "ett");
}

}  // namespace
}  // namespace reader2
