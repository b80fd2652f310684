// The format-2 reader written from docs/format.md alone, against vaults the built dolbrix-cli
// makes: what the reader rebuilds must be what the program lists and what was added.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>

#include "reader2.h"

extern char** environ;

namespace reader2 {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << p;
}

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "reader2-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Runs the built dolbrix-cli with stdin from /dev/null and its outputs in files.
CliRun run_cli(const TempDir& dir, const std::vector<std::string>& args) {
    const fs::path out = dir.path() / "cli.out";
    const fs::path err = dir.path() / "cli.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_s{DOLBRIX_CLI_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    CliRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = read_all(out);
    run.err = read_all(err);
    return run;
}

std::string text_of(const Secret& s) {
    return {s.data(), s.data() + s.size()};
}

// Deterministic bytes: noise that deflate cannot shrink, or text that it can.
std::string noise(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string text(std::size_t n) {
    std::string s;
    for (std::size_t line = 0; s.size() < n; ++line)
        s += "Rad " + std::to_string(line) + ": valvet sparar filerna krypterade.\n";
    s.resize(n);
    return s;
}

// An empty fast-mode format-1 vault, written from sections 1 to 3, for `upgrade` to turn into
// format 2: dolbrix-cli itself only creates standard-mode vaults, whose derivation (512 MiB)
// every run of a test would pay.
std::string fast_format1_vault(std::string_view password) {
    std::string header("ZQVAULT2\x00\x01", 10);
    unsigned char salt[16];
    unsigned char nonce[12];
    RAND_bytes(salt, sizeof salt);
    RAND_bytes(nonce, sizeof nonce);
    header.append(reinterpret_cast<char*>(salt), 16);
    header.append("\x00\x00\x00\x02\x00\x00\x00\x40\x00\x00\x00\x02", 12);
    const std::string index = R"({"timestamp":1767225600.25,"files":{}})";
    std::string payload(4, '\0');
    for (int i = 0; i < 4; ++i)
        payload[i] = static_cast<char>(index.size() >> (24 - 8 * i));
    payload += index;
    uLongf zlen = compressBound(payload.size());
    std::string stream(zlen, '\0');
    compress(reinterpret_cast<Bytef*>(stream.data()), &zlen,
             reinterpret_cast<const Bytef*>(payload.data()), payload.size());
    stream.resize(zlen);

    const Secret key = derive_password_key(password, salt, 2);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string sealed(stream.size(), '\0');
    unsigned char tag[16];
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce);
    EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(header.data()),
                      static_cast<int>(header.size()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(sealed.data()), &len,
                      reinterpret_cast<const unsigned char*>(stream.data()),
                      static_cast<int>(stream.size()));
    EVP_EncryptFinal_ex(ctx, tag, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    return header + std::string(reinterpret_cast<char*>(nonce), 12) + sealed +
           std::string(reinterpret_cast<char*>(tag), 16);
}

const Json& member(const Json& object, std::string_view name) {
    const Json* v = object.find(name);
    if (!v)
        throw std::runtime_error("no member " + std::string(name));
    return *v;
}

// A fast-mode format-2 vault made by dolbrix-cli (an empty format-1 vault upgraded), changed
// through the CLI, with the bytes of every file added so far.
class CliVault : public ::testing::Test {
  protected:
    static constexpr const char* kSeedIndex = R"({"timestamp":1767225600.25,"files":{}})";

    void SetUp() override {
        vault_ = (dir_.path() / "v.vault").string();
        pw_ = (dir_.path() / "pw.txt").string();
        new_pw_ = (dir_.path() / "new-pw.txt").string();
        write_all(pw_, std::string(password_) + "\n");
        write_all(new_pw_, std::string(new_password_) + "\n");
        write_all(vault_, fast_format1_vault(password_));
        const CliRun up = run_cli(dir_, {"upgrade", vault_, "--password-file", pw_});
        ASSERT_EQ(up.status, 0) << up.err;
        fs::create_directory(dir_.path() / "src");
    }

    void add(const std::string& vault_path, const std::string& bytes) {
        const fs::path src = dir_.path() / "src" / ("f" + std::to_string(++sources_));
        write_all(src, bytes);
        const CliRun r = run_cli(
            dir_, {"add", vault_, src.string(), "--as", vault_path, "--password-file", pw_});
        ASSERT_EQ(r.status, 0) << r.err;
        originals_[vault_path] = bytes;
        order_.erase(std::remove(order_.begin(), order_.end(), vault_path), order_.end());
        order_.push_back(vault_path);
    }

    void rm(const std::string& vault_path) {
        const CliRun r = run_cli(dir_, {"rm", vault_, vault_path, "--password-file", pw_});
        ASSERT_EQ(r.status, 0) << r.err;
        originals_.erase(vault_path);
        order_.erase(std::remove(order_.begin(), order_.end(), vault_path), order_.end());
    }

    Vault2 open(std::string_view password) const { return Vault2::open(vault_, password); }

    // The reader's index against the program's listing and the files added: the same names in
    // the same order, each entry with the members of section 4, offsets one after the other,
    // and every file's bytes read back from its chunks.
    void expect_agrees_with_cli_and_originals(const Vault2& v) const {
        const CliRun ls = run_cli(dir_, {"ls", vault_, "--json", "--password-file", pw_});
        ASSERT_EQ(ls.status, 0) << ls.err;
        const Json listing = parse_json(ls.out);
        const Json index = v.index();
        const Json& files = member(index, "files");
        ASSERT_EQ(files.members.size(), order_.size());
        ASSERT_EQ(listing.items.size(), order_.size());
        const std::regex local_time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < order_.size(); ++i) {
            const auto& [key, entry] = files.members[i];
            SCOPED_TRACE(key);
            EXPECT_EQ(key, order_[i]);
            std::vector<std::string> names;
            for (const auto& m : entry.members)
                names.push_back(m.first);
            EXPECT_EQ(names, (std::vector<std::string>{"offset", "size", "created", "modified",
                                                       "mime_type"}));
            const std::string& bytes = originals_.at(order_[i]);
            EXPECT_EQ(member(entry, "offset").as_u64(), offset);
            EXPECT_EQ(member(entry, "size").as_u64(), bytes.size());
            EXPECT_TRUE(std::regex_match(member(entry, "created").text, local_time));
            const Json& listed = listing.items[i];
            EXPECT_EQ(member(listed, "path").text, key);
            EXPECT_EQ(member(listed, "size"), member(entry, "size"));
            EXPECT_EQ(member(listed, "modified"), member(entry, "modified"));
            EXPECT_EQ(member(listed, "mime_type"), member(entry, "mime_type"));
            EXPECT_TRUE(text_of(v.read_file(key)) == bytes) << "the bytes differ";
            offset += bytes.size();
        }
        // Dead space aside, the commit counts exactly the chain's and the live chunks' frames.
        EXPECT_EQ(v.commit().live_bytes, v.computed_live_bytes());
        EXPECT_EQ(v.commit().offset + 84, fs::file_size(vault_));
    }

    const std::vector<ChunkRef>& chunks_of(const Vault2& v, std::string_view key) const {
        for (const Entry& e : v.entries())
            if (e.key == key)
                return e.chunks;
        throw std::runtime_error("not stored: " + std::string(key));
    }

    void flip_byte(std::uint64_t offset) const {
        std::fstream f(vault_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(offset));
        char c = 0;
        f.read(&c, 1);
        c = static_cast<char>(c ^ 0x40);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(&c, 1);
        ASSERT_TRUE(f.good());
    }

    TempDir dir_;
    std::string vault_;
    std::string pw_;
    std::string new_pw_;
    std::string_view password_ = "lösen ord 1";
    std::string_view new_password_ = "nytt-lösen-2";
    int sources_ = 0;
    std::map<std::string, std::string> originals_;
    std::vector<std::string> order_;
};

TEST(Reader2Created, ANewVaultOpensEmptyUnderStandardCosts) {
    TempDir dir;
    const std::string vault = (dir.path() / "new.vault").string();
    const std::string pw = (dir.path() / "pw").string();
    write_all(pw, "standard\n");
    const CliRun r = run_cli(dir, {"create", vault, "--format", "2", "--password-file", pw});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string image = read_all(vault);
    ASSERT_GE(image.size(), 12288u + 84);
    EXPECT_EQ(image.substr(4096 + 24, 12), std::string("\0\0\0\x04\0\0\x02\0\0\0\0\x04", 12));

    const Vault2 v = Vault2::open(vault, "standard");
    EXPECT_EQ(v.opened_slot(), 0);
    EXPECT_EQ(v.opened_copy(), 'A');
    EXPECT_EQ(v.commit().seq, 1u);
    EXPECT_EQ(v.commit().prev, 0u);
    EXPECT_EQ(v.chain_records(), 1u);
    EXPECT_TRUE(v.entries().empty());
    // A new file has no dead space: every byte is the header pages, the checkpoint or the commit.
    EXPECT_EQ(v.commit().live_bytes, image.size());
    EXPECT_EQ(v.computed_live_bytes(), image.size());
    const Json index = v.index();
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
    EXPECT_EQ(write_json(v.index()), kSeedIndex);
    expect_agrees_with_cli_and_originals(v);
}

TEST_F(CliVault, SeveralFilesReadBackFromTheirChunks) {
    const std::string compressible = text(3 * 1048576 + 524288 + 17);
    const std::string incompressible = noise(1048576, 7);
    add("/tom.txt", "");
    add("/docs/lång text.txt", compressible);
    add("/brus.bin", incompressible);
    add("/Åsa/smörgåsbord ö.txt", "ett två tre\n");
    add("/日本語/ファイル 🎉.md", "# rubrik\n");
    const Vault2 v = open(password_);
    expect_agrees_with_cli_and_originals(v);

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
    CommitInfo last = open(password_).commit();
    // Each change seals its new chunks, one record and one commit under the master key.
    const auto change_then_check = [&](const std::function<void()>& change,
                                       std::uint64_t new_chunks) {
        change();
        const Vault2 v = open(password_);
        EXPECT_EQ(v.commit().seq, last.seq + 1);
        EXPECT_EQ(v.commit().prev, last.offset);
        EXPECT_EQ(v.commit().seals, last.seals + new_chunks + 2);
        EXPECT_FALSE(v.fell_back());
        expect_agrees_with_cli_and_originals(v);
        last = v.commit();
        return v.chain_records();
    };
    EXPECT_EQ(change_then_check([&] { add("/a.txt", "första"); }, 1), 2u);
    EXPECT_EQ(change_then_check([&] { add("/b/b.bin", noise(70000, 1)); }, 1), 3u);
    EXPECT_EQ(change_then_check([&] { add("/c.txt", text(2 * 1048576)); }, 2), 4u);
    EXPECT_EQ(change_then_check([&] { rm("/b/b.bin"); }, 0), 5u);
    EXPECT_EQ(change_then_check([&] { add("/d.txt", ""); }, 0), 6u);
    EXPECT_EQ(change_then_check([&] { rm("/a.txt"); }, 0), 7u);
    EXPECT_EQ(order_, (std::vector<std::string>{"/c.txt", "/d.txt"}));
}

TEST_F(CliVault, AChainOfLargeDeltasStartsAgainAtACheckpointHoldingTheEntries) {
    // Paths of some 3 KiB of letters that hardly deflate make each delta large, so that the
    // deltas soon outweigh the checkpoint and the next record is a checkpoint of the index.
    std::mt19937_64 rng(5);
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
        restarted = i > 0 && v.chain_records() == 1;
    }
    EXPECT_TRUE(restarted) << "no checkpoint after a dozen large deltas";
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
    EXPECT_EQ(v.commit().live_bytes, fs::file_size(vault_));
    expect_agrees_with_cli_and_originals(v);
    const std::string id_before = read_all(vault_).substr(16, 16);

    r = run_cli(dir_,
                {"passwd", vault_, "--rekey", "--password-file", pw_, "--password-file", new_pw_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THROW((void)open(password_), ReadError);
    v = open(new_password_);
    EXPECT_NE(read_all(vault_).substr(16, 16), id_before);
    EXPECT_EQ(v.chain_records(), 1u);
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

    try {
        (void)open(password_);
        ADD_FAILURE() << "the old password still opens the vault";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.failure, Failure::wrong_password);
        EXPECT_STREQ(e.what(), "wrong password or damaged vault");
    }
    const Vault2 v = open(new_password_);
    EXPECT_EQ(v.opened_slot(), 0);
    EXPECT_EQ(v.opened_copy(), 'B');
    EXPECT_EQ(after.substr(8192 + 4, 4), std::string("\0\0\0\x02", 4));  // generation 2
    EXPECT_EQ(after.substr(4096, 256), std::string(256, '\0'));          // copy A cleared
    // Nothing else changes: the header page, the other slots, every frame.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.compare(0, 4096, before, 0, 4096) == 0);
    EXPECT_TRUE(after.compare(8192 + 256, std::string::npos, before, 8192 + 256) == 0);
    pw_ = new_pw_;
    expect_agrees_with_cli_and_originals(v);
}

TEST_F(CliVault, ATornTailAfterTheLatestCommitIsIgnored) {
    add("/a.txt", "innehåll");
    const Vault2 before = open(password_);
    std::string tail = "ZQCOMMIT" + noise(76, 3) + noise(1000, 4) + "ZQCOMMIT" + noise(40, 5);
    std::ofstream(vault_, std::ios::binary | std::ios::app) << tail;
    const Vault2 v = open(password_);
    EXPECT_FALSE(v.fell_back());
    EXPECT_EQ(v.commit().offset, before.commit().offset);
    EXPECT_EQ(write_json(v.index()), write_json(before.index()));
    EXPECT_EQ(text_of(v.read_file("/a.txt")), "innehåll");
}

TEST_F(CliVault, ADamagedChunkCostsOnlyItsFile) {
    add("/stor.txt", text(2 * 1048576 + 10));
    add("/liten.txt", "liten");
    const std::uint64_t second = chunks_of(open(password_), "/stor.txt").at(1).offset;
    flip_byte(second + 40);
    const Vault2 v = open(password_);
    EXPECT_EQ(text_of(v.read_file("/liten.txt")), "liten");
    try {
        (void)v.read_file("/stor.txt");
        ADD_FAILURE() << "a damaged chunk was read";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.failure, Failure::damaged);
        EXPECT_EQ(e.what(),
                  "Damaged data at byte " + std::to_string(second) + " of the vault file");
    }
}

TEST_F(CliVault, ADamagedLatestRecordOpensTheVaultAsAtTheChangeBefore) {
    add("/a.txt", "ett");
    const Vault2 earlier = open(password_);
    add("/b.txt", "två");
    const CommitInfo latest = open(password_).commit();
    flip_byte(latest.record_offset + 14);
    const Vault2 v = open(password_);
    EXPECT_TRUE(v.fell_back());
    EXPECT_EQ(v.commit().offset, earlier.commit().offset);
    EXPECT_EQ(write_json(v.index()), write_json(earlier.index()));
}

// Each change to a program-made vault, and the failure a reader must give for it.
struct Mutation {
    const char* name;
    std::function<void(std::string&)> change;
    Failure failure;
    const char* message;
};

TEST_F(CliVault, AChangedHeaderOrSlotOrNoCommitIsRefusedAsDocumented) {
    add("/a.txt", "ett");
    const std::string image = read_all(vault_);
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
             for (std::size_t p = 0; (p = s.find("ZQCOMMIT", p)) != std::string::npos;)
                 s[p++] = 'z';
         },
         Failure::no_commit, "Invalid vault file: no intact commit"},
    };
    for (const Mutation& m : cases) {
        SCOPED_TRACE(m.name);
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
    }
    write_all(vault_, image);
    EXPECT_EQ(text_of(open(password_).read_file("/a.txt")), "ett");
}

}  // namespace
}  // namespace reader2

namespace reader2 {
namespace {

// The rules a hostile record must meet, each broken once in a record lying at 20000 whose one
// stored chunk lies right after the header pages.
TEST(Reader2Records, EveryRuleOfARecordIsChecked) {
    const std::string entry = R"({"offset":0,"size":5,"mime_type":"text/plain"})";
    const std::string ref = "00000000000030000000000600000005";  // 12288, L 6, 5 bytes
    const auto checkpoint = [&](const std::string& files) {
        return R"({"seq":3,"kind":"checkpoint","top":{"timestamp":1.5,"files":null},"files":)" +
               files + "}";
    };
    const std::string good = checkpoint(R"([["/a",)" + entry + R"(,")" + ref + R"("]])");
    const Record r = decode_record(good, 20000);
    ASSERT_EQ(r.ops.size(), 1u);
    EXPECT_EQ(r.ops[0].entry.chunks.at(0).offset, 12288u);
    const Record d = decode_record(
        R"({"seq":4,"kind":"delta","prev":[12300,100],"ops":[["/a"],["/b",7,""]]})", 20000);
    EXPECT_EQ(d.prev_offset, 12300u);
    // A chunk may end exactly where its record begins (19966 + 28 + 6 = 20000).
    EXPECT_NO_THROW((void)decode_record(
        checkpoint(R"([["/a",{"size":5},"0000000000004dfe0000000600000005"]])"), 20000));
    EXPECT_FALSE(d.top);

    const std::vector<std::pair<const char*, std::string>> broken = {
        {"not JSON", good.substr(0, good.size() - 1)},
        {"a member name twice",
         R"({"seq":3,"seq":3,"kind":"checkpoint","top":{"files":null},"files":[]})"},
        {"members out of order",
         R"({"kind":"checkpoint","seq":3,"top":{"files":null},"files":[]})"},
        {"a member too many", checkpoint("[]").insert(1, R"("x":1,)")},
        {"unknown kind", R"({"seq":3,"kind":"other","top":{"files":null},"files":[]})"},
        {"seq not an integer",
         R"({"seq":3.0,"kind":"checkpoint","top":{"files":null},"files":[]})"},
        {"top files not null", R"({"seq":3,"kind":"checkpoint","top":{"files":{}},"files":[]})"},
        {"invalid UTF-8 in a key", checkpoint("[[\"/\xc3\x28\",7,\"\"]]")},
        {"an overlong slash", checkpoint("[[\"\xc0\xaf\",7,\"\"]]")},
        {"upper-case hex",
         checkpoint(R"([["/a",)" + entry + R"(,"000000000000300A0000000600000005"]])")},
        {"a short reference",
         checkpoint(R"([["/a",)" + entry + R"(,")" + ref.substr(1) + R"("]])")},
        {"size and chunks disagree", checkpoint(R"([["/a",{"size":6},")" + ref + R"("]])")},
        {"chunks without an integer size", checkpoint(R"([["/a",{"size":"5"},")" + ref + R"("]])")},
        {"a chunk before the frames",
         checkpoint(R"([["/a",{"size":5},"00000000000020000000000600000005"]])")},
        {"a chunk not wholly before the record",
         checkpoint(R"([["/a",{"size":5},"0000000000004e0f0000000600000005"]])")},
        {"a chunk of L 0", checkpoint(R"([["/a",{"size":5},"00000000000030000000000000000005"]])")},
        {"a chunk over 1 MiB",
         checkpoint(R"([["/a",{"size":1048577},"00000000000030000010000200100001"]])")},
        {"a key twice", checkpoint(R"([["/a",1,""],["/a",2,""]])")},
        {"prev after the delta", R"({"seq":4,"kind":"delta","prev":[19990,100],"ops":[]})"},
        {"prev before the frames", R"({"seq":4,"kind":"delta","prev":[12000,10],"ops":[]})"},
        {"a remove without a string key",
         R"({"seq":4,"kind":"delta","prev":[12300,10],"ops":[[7]]})"},
        {"an op of two items", R"({"seq":4,"kind":"delta","prev":[12300,10],"ops":[["/a",7]]})"},
    };
    for (const auto& [what, text] : broken) {
        SCOPED_TRACE(what);
        EXPECT_THROW((void)decode_record(text, 20000), Damage) << text;
    }
}

// A chunk's body is raw deflate without its final block, and must inflate to exactly its
// plain length with every byte used.
TEST(Reader2Records, ADeflatedBodyMustEndWhereItsPlainLengthDoes) {
    const std::string plain = text(5000);
    const auto deflate_raw = [&](int flush) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Bytes out(plain.size() + 100);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    };
    const Bytes flushed = deflate_raw(Z_FULL_FLUSH);
    const auto ok = inflate_exact(flushed, plain.size());
    ASSERT_TRUE(ok);
    EXPECT_EQ(text_of(*ok), plain);
    EXPECT_FALSE(inflate_exact(flushed, plain.size() - 1));
    EXPECT_FALSE(inflate_exact(flushed, plain.size() + 1));
    EXPECT_FALSE(inflate_exact(deflate_raw(Z_FINISH), plain.size())) << "a final block of its own";
    Bytes longer = flushed;
    longer.push_back(0);
    EXPECT_FALSE(inflate_exact(longer, plain.size()));
    EXPECT_FALSE(inflate_exact(std::span(flushed).first(flushed.size() - 3), plain.size()));
}

}  // namespace
}  // namespace reader2
