// Frames sealed from docs/format.md alone, appended to a vault dolbrix-cli made: a well-formed
// change must read the same in the program and in the reader, and a change breaking one rule
// of the record chain must make both open the vault as it was at the commit before.

#include <functional>
#include <random>

#include "appender2.h"
#include "cli_vault.h"

namespace reader2 {
namespace {

std::string entry_json(std::uint64_t size) {
    return R"({"offset":0,"size":)" + std::to_string(size) +
           R"(,"created":"2027-01-01 12:00:00","modified":"2027-01-01 12:00:01",)"
           R"("mime_type":"text/plain"})";
}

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

fs::path find_file(const fs::path& dir, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() == name)
            return e.path();
    return {};
}

constexpr const char* kFallBackWarning =
    "The vault's latest changes are damaged; it opened as it was at an earlier change: what was "
    "changed after it is lost.";

TEST_F(CliVault, AChangeWrittenFromTheDocumentAloneReadsTheSameInTheProgram) {
    add("/a.txt", "ett");
    const CommitInfo c = open(password_).commit();
    Appender app(vault_, password_);
    const std::string content = text(1048576 + 3000);
    const std::vector<ChunkRef> refs = {
        app.append_chunk(std::string_view(content).substr(0, 1048576), true),
        app.append_chunk(std::string_view(content).substr(1048576), false)};
    const std::string key = "/utan för/dokumentet.txt";
    const std::string record =
        R"({"seq":)" + std::to_string(c.seq + 1) + R"(,"kind":"delta","prev":[)" +
        std::to_string(c.record_offset) + "," + std::to_string(c.record_length) +
        R"(],"top":{"timestamp":1767225600.25,"files":null,"skrivare":"en annan"},"ops":[[")" +
        key + R"(",)" + entry_json(content.size()) + R"(,")" + refs_hex(refs) + R"("]]})";
    const auto [record_at, record_length] = app.append_record(record, true);
    std::uint64_t live = c.live_bytes + 28 + record_length;
    for (const ChunkRef& r : refs)
        live += 28 + r.length;
    app.append_commit({0, c.seq + 1, record_at, record_length, c.offset, live, c.seals + 4});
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
    EXPECT_EQ(v.commit().seq, c.seq + 2);
    EXPECT_EQ(write_json(member(v.index(), "skrivare")), R"("en annan")");
    expect_agrees_with_cli_and_originals(v);
}

// One rule of the record chain broken by an appended record and commit (given the last good
// commit, the appender and the offset and L of a well-formed record to name).
struct ChainFault {
    const char* name;
    std::function<std::string(const CommitInfo&, const std::string& put)> record;
    std::uint64_t seq_delta;  // the commit's seq over the last good one
};

TEST_F(CliVault, AChangeBreakingARuleOfTheChainFallsBackInTheReaderAndTheProgram) {
    add("/a.txt", "ett");
    add("/b.txt", "två");
    const Vault2 good = open(password_);
    const CommitInfo c = good.commit();
    const std::string image = read_all(vault_);
    const std::string prev =
        std::to_string(c.record_offset) + "," + std::to_string(c.record_length);
    const auto delta = [&](std::uint64_t seq, const std::string& ops) {
        return R"({"seq":)" + std::to_string(seq) + R"(,"kind":"delta","prev":[)" + prev +
               R"(],"ops":[)" + ops + "]}";
    };
    const std::vector<ChainFault> faults = {
        {"a record whose seq is not the commit's",
         [&](const CommitInfo&, const std::string& put) { return delta(c.seq + 2, put); }, 1},
        {"seqs that do not increase along the chain",
         [&](const CommitInfo&, const std::string& put) { return delta(c.seq, put); }, 0},
        {"a remove of a key that is not there",
         [&](const CommitInfo&, const std::string&) { return delta(c.seq + 1, R"(["/nej.txt"])"); },
         1},
        {"a chunk that lies after its record",
         [&](const CommitInfo&, const std::string&) {
             return delta(c.seq + 1, R"(["/c.txt",{"size":3},")" +
                                         refs_hex({{fs::file_size(vault_) + 100, 4, 3}}) + R"("])");
         },
         1},
        {"a prev that is not the record before",
         [&](const CommitInfo&, const std::string& put) {
             std::string r = delta(c.seq + 1, put);
             return r.replace(
                 r.find(prev), prev.size(),
                 std::to_string(c.record_offset) + "," + std::to_string(c.record_length + 1));
         },
         1},
    };
    for (const ChainFault& f : faults) {
        SCOPED_TRACE(f.name);
        write_all(vault_, image);
        Appender app(vault_, password_);
        const ChunkRef chunk = app.append_chunk("tre", false);
        const std::string put = R"(["/c.txt",{"size":3},")" + refs_hex({chunk}) + R"("])";
        const auto [at, length] = app.append_record(f.record(c, put), false);
        app.append_commit({0, c.seq + f.seq_delta, at, length, c.offset,
                           c.live_bytes + 28 + chunk.length + 28 + length, c.seals + 3});

        const Vault2 v = open(password_);
        EXPECT_TRUE(v.fell_back());
        EXPECT_EQ(v.commit().offset, c.offset);
        EXPECT_EQ(write_json(v.index()), write_json(good.index()));
        const CliRun ls = run_cli(dir_, {"ls", vault_, "--password-file", pw_});
        EXPECT_EQ(ls.status, 0) << ls.err;
        EXPECT_NE(ls.err.find(kFallBackWarning), std::string::npos) << ls.err;
        EXPECT_NE(ls.out.find("/b.txt"), std::string::npos) << ls.out;
        EXPECT_EQ(ls.out.find("/c.txt"), std::string::npos) << ls.out;
    }
}

}  // namespace
}  // namespace reader2
