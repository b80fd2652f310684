/*
 * Runs the command-line program on a vault in a temporary folder and compares what it stored with
 * what an independent reader finds. The fixture seals a format 1 vault by hand, has the program
 * upgrade it, and then adds and removes files through the program. Beside the vault it keeps the
 * original bytes by path and the expected order of the paths; add and rm update both after the
 * program succeeds, and the final comparison depends on them. A test that changes the vault in
 * some other way leaves these records behind.
 */
#include "cli_vault.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>

extern char** environ;

namespace reader2 {

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The assertion ends just this function; a caller goes on after a failed write, with the test
// marked as failed.
void write_all(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << p;
}

TempDir::TempDir() {
    // mkdtemp fills in the X's in place, so it needs a writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "reader2-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Output goes to files and not pipes, so a long output cannot block the program while this side
// waits for it. Each run overwrites the files of the one before. Input is /dev/null, so a read
// from it ends at once.
CliRun run_cli(const TempDir& dir, const std::vector<std::string>& args) {
    const fs::path out = dir.path() / "cli.out";
    const fs::path err = dir.path() / "cli.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv points into these strings, so the list must be complete before the pointers are taken
    // and must outlive the spawn.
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
        // A signal can interrupt the wait; it is then repeated, so that the output is read after
        // the program has ended.
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        // -1 stands for a program that a signal ended.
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

// The same seed gives the same bytes on every platform, and they hardly compress, unlike those of
// text().
std::string noise(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string text(std::size_t n) {
    std::string s;
    // Adds whole lines until n is reached; the last one is then cut so that the length is exactly
    // n.
    for (std::size_t line = 0; s.size() < n; ++line)
        s += "Rad " + std::to_string(line) + ": valvet sparar filerna krypterade.\n";
    s.resize(n);
    return s;
}

// Builds a whole format 1 file: the 38-byte header, the nonce, the sealed zlib stream and the tag.
// The payload is the index behind its length, with no file data after it.
std::string fast_format1_vault(std::string_view password, std::string_view index) {
    // The length is given because the version bytes include a zero, which would end the literal.
    std::string header("ZQVAULT2\x00\x01", 10);
    unsigned char salt[16];
    unsigned char nonce[12];
    RAND_bytes(salt, sizeof salt);
    RAND_bytes(nonce, sizeof nonce);
    header.append(reinterpret_cast<char*>(salt), 16);
    // time_cost 2, memory 64 (0x40) and parallelism 2, each as four bytes, high byte first. The
    // cost must agree with the 2 passed to derive_password_key below, or the file does not open.
    header.append("\x00\x00\x00\x02\x00\x00\x00\x40\x00\x00\x00\x02", 12);
    std::string payload(4, '\0');
    // Highest byte first: an index of 300 bytes gives 00 00 01 2c.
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
    // The whole header is authenticated, so a change to any of its fields makes the tag fail.
    EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(header.data()),
                      static_cast<int>(header.size()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(sealed.data()), &len,
                      reinterpret_cast<const unsigned char*>(stream.data()),
                      static_cast<int>(stream.size()));
    // GCM writes no bytes here; tag just serves as a valid pointer and is filled by the next call.
    EVP_EncryptFinal_ex(ctx, tag, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    return header + std::string(reinterpret_cast<char*>(nonce), 12) + sealed +
           std::string(reinterpret_cast<char*>(tag), 16);
}

// The reference points into object, so object must outlive it; pass a named value, not a
// temporary.
const Json& member(const Json& object, std::string_view name) {
    const Json* v = object.find(name);
    if (!v)
        throw std::runtime_error("no member " + std::string(name));
    return *v;
}

void CliVault::SetUp() {
    vault_ = (dir_.path() / "v.vault").string();
    pw_ = (dir_.path() / "pw.txt").string();
    new_pw_ = (dir_.path() / "new-pw.txt").string();
    write_all(pw_, std::string(password_) + "\n");
    write_all(new_pw_, std::string(new_password_) + "\n");
    write_all(vault_, fast_format1_vault(password_, kSeedIndex));
    // The upgrade brings the vault to format 2, so the tests start from a file the program itself
    // converted.
    const CliRun up = run_cli(dir_, {"upgrade", vault_, "--password-file", pw_});
    ASSERT_EQ(up.status, 0) << up.err;
    fs::create_directory(dir_.path() / "src");
}

void CliVault::add(const std::string& vault_path, const std::string& bytes) {
    const fs::path src = dir_.path() / "src" / std::to_string(++sources_);
    write_all(src, bytes);
    const CliRun r =
        run_cli(dir_, {"add", vault_, src.string(), "--as", vault_path, "--password-file", pw_});
    ASSERT_EQ(r.status, 0) << r.err;
    originals_[vault_path] = bytes;
    // A path added again moves to the end: with a and b stored, adding a once more gives the order
    // b, a.
    order_.erase(std::remove(order_.begin(), order_.end(), vault_path), order_.end());
    order_.push_back(vault_path);
}

void CliVault::rm(const std::string& vault_path) {
    const CliRun r = run_cli(dir_, {"rm", vault_, vault_path, "--password-file", pw_});
    ASSERT_EQ(r.status, 0) << r.err;
    originals_.erase(vault_path);
    order_.erase(std::remove(order_.begin(), order_.end(), vault_path), order_.end());
}

// Expects the index, the program's listing and order_ to agree entry by entry and in the same
// order, not merely as sets.
void CliVault::expect_agrees_with_cli_and_originals(const Vault2& v) const {
    const CliRun ls = run_cli(dir_, {"ls", vault_, "--json", "--password-file", pw_});
    ASSERT_EQ(ls.status, 0) << ls.err;
    const Json listing = parse_json(ls.out);
    const Json index = v.index();
    const Json& files = member(index, "files");
    // Both sizes are asserted before the loop, which uses one index for all three lists.
    ASSERT_EQ(files.members.size(), order_.size());
    ASSERT_EQ(listing.items.size(), order_.size());
    const std::regex local_time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    // Offsets must run on without gaps in index order: sizes 5, 0 and 3 give offsets 0, 5 and 5.
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const auto& [key, entry] = files.members[i];
        SCOPED_TRACE(key);
        EXPECT_EQ(key, order_[i]);
        std::vector<std::string> names;
        for (const auto& m : entry.members)
            names.push_back(m.first);
        // Compares the names as a list, so a missing, extra or reordered member fails.
        EXPECT_EQ(names,
                  (std::vector<std::string>{"offset", "size", "created", "modified", "mime_type"}));
        const std::string& bytes = originals_.at(order_[i]);
        EXPECT_EQ(member(entry, "offset").as_u64(), offset);
        EXPECT_EQ(member(entry, "size").as_u64(), bytes.size());
        EXPECT_TRUE(std::regex_match(member(entry, "created").text, local_time));
        const Json& listed = listing.items[i];
        EXPECT_EQ(member(listed, "path").text, key);
        EXPECT_EQ(member(listed, "size"), member(entry, "size"));
        EXPECT_EQ(member(listed, "modified"), member(entry, "modified"));
        EXPECT_EQ(member(listed, "mime_type"), member(entry, "mime_type"));
        // Compared inside EXPECT_TRUE so that a failure does not print the whole contents.
        EXPECT_TRUE(text_of(v.read_file(key)) == bytes) << "the bytes differ";
        offset += bytes.size();
    }
    // Dead space aside, the commit counts exactly the chain's and the live chunks' frames.
    EXPECT_EQ(v.commit().live_bytes, v.computed_live_bytes());
    // 84 is the size of a commit frame, so the commit in use must be the last thing in the file.
    EXPECT_EQ(v.commit().offset + 84, fs::file_size(vault_));
}

// A path that is not stored throws, which keeps it apart from a stored file whose chunk list is
// empty.
const std::vector<ChunkRef>& CliVault::chunks_of(const Vault2& v, std::string_view key) const {
    for (const Entry& e : v.entries())
        if (e.key == key)
            return e.chunks;
    throw std::runtime_error("not stored: " + std::string(key));
}

// Changes one bit and keeps the file's size; a second call with the same offset restores the byte.
void CliVault::flip_byte(std::uint64_t offset) const {
    std::fstream f(vault_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x40);
    // The read moved the position on by one, and a file stream needs a seek between reading and
    // writing.
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(&c, 1);
    ASSERT_TRUE(f.good());
}

}  // namespace reader2
