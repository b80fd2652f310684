// Frames sealed from docs/format.md alone, appended to a vault dolbrix-cli made: a well-formed
// change must read the same in the program and in the reader, and a change breaking one rule
// of the record chain must make both open the vault as it was at the commit before.

#include <functional>
#include <map>
#include <memory>
#include <random>

#include "appender2.h"
#include "cli_vault.h"

namespace reader2 {
namespace {

// The offset is a plain 0 because Vault2::index computes offsets itself; a case further down
// writes 77 and must open just as well.
std::string entry_json(std::uint64_t size) {
    return R"({"offset":0,"size":)" + std::to_string(size) +
           R"(,"created":"2027-01-01 12:00:00","modified":"2027-01-01 12:00:01",)"
           R"("mime_type":"text/plain"})";
}

// The inverse of decode_chunks: lower-case, zero-padded digits, so a length of 4 and a plain
// length of 3 end a reference with 0000000400000003.
std::string refs_hex(const std::vector<ChunkRef>& refs) {
    std::string out;
    char buf[40];
    for (const ChunkRef& r : refs) {
        std::snprintf(buf, sizeof buf, "%016llx%08x%08x", static_cast<unsigned long long>(r.offset),
                      r.length, r.plain);
        out += buf;
    }
    return out;
}

// Searches by name so that the test need not know which directories extract creates. Gives an
// empty path when nothing matches.
fs::path find_file(const fs::path& dir, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() == name)
            return e.path();
    return {};
}

// Looked for word for word in the program's error output, so it must change together with the
// program's text.
constexpr const char* kFallBackWarning =
    "The vault's latest changes are damaged; it opened as it was at an earlier change: what was "
    "changed after it is lost.";

TEST_F(CliVault, AChangeWrittenFromTheDocumentAloneReadsTheSameInTheProgram) {
    add("/a.txt", "ett");
    const CommitInfo c = open(password_).commit();
    Appender app(vault_, password_);
    // One chunk at the full plain limit of 1048576 bytes and a second of 3000, so the entry needs
    // two references and the limit itself is exercised.
    const std::string content = text(1048576 + 3000);
    const std::vector<ChunkRef> refs = {
        app.append_chunk(std::string_view(content).substr(0, 1048576), true),
        app.append_chunk(std::string_view(content).substr(1048576), false)};
    const std::string key = "/utan för/dokumentet.txt";
    // The members must stand in this order, since check_member_names compares them by position.
    // The extra member in top is there to be found again in the index later.
    const std::string record =
        R"({"seq":)" + std::to_string(c.seq + 1) + R"(,"kind":"delta","prev":[)" +
        std::to_string(c.record_offset) + "," + std::to_string(c.record_length) +
        R"(],"top":{"timestamp":1767225600.25,"files":null,"skrivare":"en annan"},"ops":[[")" +
        key + R"(",)" + entry_json(content.size()) + R"(,")" + refs_hex(refs) + R"("]]})";
    const auto [record_at, record_length] = app.append_record(record, true);
    // Every new frame costs its ciphertext plus 28 bytes of nonce and tag. The commit adds
    // nothing, because the old total already counts the 84 bytes of one commit.
    std::uint64_t live = c.live_bytes + 28 + record_length;
    for (const ChunkRef& r : refs)
        live += 28 + r.length;
    // Four more seals: two chunks, the record and the commit itself.
    app.append_commit({0, c.seq + 1, record_at, record_length, c.offset, live, c.seals + 4});
    // The expected contents and order must include the new file before the comparison below.
    originals_[key] = content;
    order_.push_back(key);

    Vault2 v = open(password_);
    EXPECT_FALSE(v.fell_back());
    EXPECT_EQ(v.commit().seq, c.seq + 1);
    EXPECT_EQ(write_json(member(v.index(), "skrivare")), R"("en annan")");
    expect_agrees_with_cli_and_originals(v);
    const CliRun verify = run_cli(dir_, {"verify", vault_, "--password-file", pw_});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    const fs::path out = dir_.path() / "ut";
    const CliRun extract =
        run_cli(dir_, {"extract", vault_, key, "-o", out.string(), "--password-file", pw_});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_TRUE(read_all(find_file(out, "dokumentet.txt")) == content);

    // The program's next change goes on from the foreign record and keeps its top member.
    add("/b.txt", "två");
    v = open(password_);
    // The appended commit took c.seq + 1, so the program's own change must be numbered one higher.
    EXPECT_EQ(v.commit().seq, c.seq + 2);
    EXPECT_EQ(write_json(member(v.index(), "skrivare")), R"("en annan")");
    expect_agrees_with_cli_and_originals(v);
}

// A vault with two files and its last good commit, to which each case appends one chunk
// ("tre", whose reference stands for every REF in the ops), a stored delta and a commit.
class AppendedChange : public CliVault {
  protected:
    // The defaults describe a well-formed delta and commit, so that a case spells out only what it
    // alters.
    struct Change {
        Change(const char* name_, std::string ops_, std::int64_t record_seq_ = 1,
               std::int64_t commit_seq_ = 1, std::string top_ = "",
               std::uint32_t prev_length_error_ = 0)
            : name(name_),
              ops(std::move(ops_)),
              record_seq(record_seq_),
              commit_seq(commit_seq_),
              top(std::move(top_)),
              prev_length_error(prev_length_error_) {}

        const char* name;
        std::string ops;
        std::int64_t record_seq;  // over the last good commit's seq
        std::int64_t commit_seq;
        std::string top;  // a `top` member with its comma, or none
        // Added to the previous record's length in prev; anything but 0 makes the link miss the
        // real record.
        std::uint32_t prev_length_error;
    };

    void SetUp() override {
        CliVault::SetUp();
        add("/a.txt", "ett");
        add("/b.txt", "två");
        // Opened after both adds, so good_ holds the state a fallback must return to, and image_
        // holds the file's bytes at that same point.
        good_ = std::make_unique<Vault2>(open(password_));
        image_ = read_all(vault_);
    }

    void append(const Change& change) {
        const CommitInfo& c = good_->commit();
        // Starting from the saved bytes keeps one case's frames out of the next.
        write_all(vault_, image_);
        Appender app(vault_, password_);
        // The chunk goes in before the record, because a reference must point to a frame that lies
        // earlier.
        const ChunkRef chunk = app.append_chunk("tre", false);
        std::string ops = change.ops;
        // Searching from the start each time still ends, as the lower-case hex put in cannot
        // contain REF. Several REFs in one case share the same chunk.
        for (std::size_t at; (at = ops.find("REF")) != std::string::npos;)
            ops.replace(at, 3, refs_hex({chunk}));
        const std::string record = R"({"seq":)" + std::to_string(c.seq + change.record_seq) +
                                   R"(,"kind":"delta","prev":[)" + std::to_string(c.record_offset) +
                                   "," +
                                   std::to_string(c.record_length + change.prev_length_error) +
                                   "]," + change.top + R"("ops":[)" + ops + "]}";
        const auto [at, length] = app.append_record(record, false);
        // Three more seals: the chunk, the record and the commit.
        app.append_commit({0, c.seq + change.commit_seq, at, length, c.offset,
                           c.live_bytes + 28 + chunk.length + 28 + length, c.seals + 3});
    }

    std::unique_ptr<Vault2> good_;
    std::string image_;
};

TEST_F(AppendedChange, BreakingARuleOfTheChainFallsBackInTheReaderAndTheProgram) {
    // Well-formed in itself, so in the cases that use it the fault lies in a seq, the prev or the
    // top.
    const std::string put = R"(["/c.txt",{"size":3},"REF"])";
    // Each case breaks one rule and keeps the rest. The first gives the record c.seq + 2 and the
    // commit c.seq + 1; the second gives both c.seq, so they agree but do not rise. The literal
    // reference has offset 4294967040, far past its record. A size of 4 fails against the 3 plain
    // bytes of the chunk, while 3.0 and 3e0 are not integer sizes and so may not have chunks.
    const std::vector<Change> faults = {
        {"a record whose seq is not the commit's", put, 2, 1},
        {"seqs that do not increase along the chain", put, 0, 0},
        {"a prev that is not the record before", put, 1, 1, "", 1},
        {"a remove of a key that is not there", R"(["/nej.txt"])"},
        {"a chunk that lies after its record",
         R"(["/c.txt",{"size":3},"00000000ffffff000000000400000003"])"},
        {"an entry's size and chunks that disagree", R"(["/c.txt",{"size":4},"REF"])"},
        {"a size with a fraction and chunks", R"(["/c.txt",{"size":3.0},"REF"])"},
        {"a size with an exponent and chunks", R"(["/c.txt",{"size":3e0},"REF"])"},
        {"a negative size, even zero", R"(["/c.txt",{"size":-0},""])"},
        {"a member twice in an entry", R"(["/c.txt",{"size":3,"size":3},"REF"])"},
        {"a top whose files are not null", put, 1, 1, R"("top":{"files":7},)"},
    };
    for (const Change& f : faults) {
        SCOPED_TRACE(f.name);
        append(f);
        const Vault2 v = open(password_);
        EXPECT_TRUE(v.fell_back());
        EXPECT_EQ(v.commit().offset, good_->commit().offset);
        EXPECT_EQ(write_json(v.index()), write_json(good_->index()));
        const CliRun ls = run_cli(dir_, {"ls", vault_, "--password-file", pw_});
        // Falling back is a warning, not an error: the program must still exit with 0.
        EXPECT_EQ(ls.status, 0) << ls.err;
        EXPECT_NE(ls.err.find(kFallBackWarning), std::string::npos) << ls.err;
        // /b.txt was the last file added, so seeing it shows that no earlier commit was opened. A
        // missing /c.txt shows that nothing of the broken delta was applied.
        EXPECT_NE(ls.out.find("/b.txt"), std::string::npos) << ls.out;
        EXPECT_EQ(ls.out.find("/c.txt"), std::string::npos) << ls.out;
    }
}

// What the rules allow, however odd, opens in both to the same list of names, silently.
TEST_F(AppendedChange, WhatTheRulesAllowOpensTheSameInTheReaderAndTheProgram) {
    // These are the near neighbours of the faults above. A size of 3.0 is fine once no chunks are
    // listed, and seqs may jump by 9 as long as record and commit agree and rise.
    const std::vector<Change> allowed = {
        {"an offset not written as 0", R"(["/c.txt",{"offset":77,"size":3},"REF"])"},
        {"a size with a fraction and no chunks", R"(["/c.txt",{"size":3.0},""])"},
        {"an entry that is not an object", R"(["/c.txt",[1,2],""],["/d.txt",null,""])"},
        {"keys that are no vault paths", R"(["c.txt",{"size":3},"REF"],["/x/../y",7,""])"},
        {"whitespace between the tokens", R"( [ "/c.txt" , { "size" : 3 } , "REF" ] )"},
        {"one key put twice", R"(["/c.txt",{"size":3},"REF"],["/c.txt",{"size":3},"REF"])"},
        {"a remove, then a put at the end", R"(["/a.txt"],["/a.txt",{"size":3},"REF"])"},
        {"a put in place", R"(["/a.txt",{"size":3},"REF"])"},
        {"a commit seq that jumps", R"(["/c.txt",{"size":3},"REF"])", 9, 9},
        {"a top with files first", R"(["/c.txt",{"size":3},"REF"])", 1, 1,
         R"("top":{"files":null,"timestamp":2.5},)"},
    };
    std::map<std::uint64_t, std::string> known;  // the chunks the program wrote
    // Taking the first chunk relies on both files from SetUp having content.
    for (const Entry& e : good_->entries())
        known[e.chunks.at(0).offset] = originals_.at(e.key);
    for (const Change& change : allowed) {
        SCOPED_TRACE(change.name);
        append(change);
        const Vault2 v = open(password_);
        EXPECT_FALSE(v.fell_back());
        const CliRun ls = run_cli(dir_, {"ls", vault_, "--json", "--password-file", pw_});
        EXPECT_EQ(ls.status, 0) << ls.err;
        // Empty error output is the check that the program opened the vault without a warning.
        EXPECT_EQ(ls.err, "");
        std::vector<std::string> listed;
        for (const Json& item : parse_json(ls.out).items)
            listed.push_back(member(item, "path").text);
        std::vector<std::string> read;
        for (const Entry& e : v.entries()) {
            read.push_back(e.key);
            if (e.chunks.empty())
                continue;
            // The chunk's offset decides the expected text, not the key: after a case replaces
            // /a.txt, that key must read "tre" and no longer "ett".
            const auto it = known.find(e.chunks[0].offset);
            EXPECT_EQ(text_of(v.read_file(e.key)), it == known.end() ? "tre" : it->second);
        }
        // Compares order and repeats as well as names, so a put in place and a remove followed by
        // a put must land where the program lists them.
        EXPECT_EQ(read, listed);
    }
}

}  // namespace
}  // namespace reader2
