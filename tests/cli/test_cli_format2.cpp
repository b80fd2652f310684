// dolbrix-cli on format-2 vaults: making one, upgrading to it and back, compacting, the key
// slots info shows, and damage that verify pins on the one file it belongs to.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/vfs/vfs.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::CliTest;
using testing::read_file;
using testing::run_cli;

// Bytes that do not deflate, so that each file's frames in the vault are about as long as it.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(gen() & 0xff);
    }
    return bytes;
}

// The version field of the vault file's header (bytes 8 and 9, big-endian, in both formats).
int header_version(const std::string& path) {
    const std::string bytes = read_file(path);
    if (bytes.size() < 10) {
        ADD_FAILURE() << path << " is too short for a header";
        return -1;
    }
    return static_cast<std::uint8_t>(bytes[8]) << 8 | static_cast<std::uint8_t>(bytes[9]);
}

void flip_byte(const std::string& path, std::uint64_t at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file) << path;
    file.seekg(static_cast<std::streamoff>(at));
    const char byte = static_cast<char>(file.get() ^ 0x20);
    file.seekp(static_cast<std::streamoff>(at));
    file.put(byte);
    ASSERT_TRUE(file.good()) << path << " at " << at;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

const char* const kFastSlot =
    "password, generation 1, time cost 2, memory cost 65536 KiB, parallelism 2, fast mode\n";

// The fixture's format-1 vault, and a fast-mode format-2 vault v2.vault under the same password.
class CliFormat2 : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        v2_ = (dir_ / "v2.vault").string();
        (void)VirtualFileSystem::create(v2_, "pw-cli", {NewVaultTarget::new_file, true, 2});
    }

    // Runs the command and expects it to succeed.
    CliRun ok(const std::vector<std::string>& args) const {
        const CliRun r = run_cli(with_pw(args));
        EXPECT_EQ(r.status, 0) << args.front() << ": " << r.out << r.err;
        return r;
    }

    std::string listing(const std::string& vault) const { return ok({"ls", vault, "--json"}).out; }

    std::string v2_;
};

TEST_F(CliFormat2, AddListExtractRemoveVerifyInfoRoundTrip) {
    const std::string bin = noise(70000, 1);
    const fs::path a = dir_.write("docs/a.txt", "alpha");
    const fs::path b = dir_.write("pics/b.bin", bin);
    ok({"add", v2_, a.string(), b.string()});

    const auto listed = nlohmann::json::parse(listing(v2_));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["path"], "/docs/a.txt");
    EXPECT_EQ(listed[1]["path"], "/pics/b.bin");
    EXPECT_EQ(listed[1]["size"], bin.size());

    const fs::path out = dir_ / "out";
    ok({"extract", v2_, "--all", "-o", out.string()});
    EXPECT_EQ(read_file(out / "docs/a.txt"), "alpha");
    EXPECT_EQ(read_file(out / "pics/b.bin"), bin);

    ok({"rm", v2_, "/docs/a.txt"});
    EXPECT_EQ(header_version(v2_), 2);  // a change appends: the vault stays in format 2
    const CliRun verify = ok({"verify", v2_});
    EXPECT_NE(verify.out.find("dead space: "), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("OK: authenticated; 1 file(s), 70000 bytes stored"),
              std::string::npos)
        << verify.out;
    EXPECT_EQ(verify.out.find("damaged:"), std::string::npos) << verify.out;

    const CliRun info = run_cli({"info", v2_});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("format version:    2\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(std::string("key slot 0 copy A: ") + kFastSlot), std::string::npos)
        << info.out;
    // A format-2 file has no one salt and no one sealed payload to show.
    EXPECT_EQ(info.out.find("salt:"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("sealed payload:"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("file size:         " + std::to_string(fs::file_size(v2_))),
              std::string::npos)
        << info.out;
}

// The CLI can only make standard-mode vaults: one of each format, made and opened once.
TEST_F(CliFormat2, CreateMakesTheFormatAsked) {
    for (const auto& [flag, version] : {std::pair{std::vector<std::string>{"--format", "2"}, 2},
                                        std::pair{std::vector<std::string>{"--format", "1"}, 1}}) {
        const std::string made = (dir_ / ("made" + std::to_string(version))).string();
        std::vector<std::string> args{"create", made};
        args.insert(args.end(), flag.begin(), flag.end());
        const CliRun r = ok(args);
        EXPECT_EQ(r.out, "Created " + made + "\n");
        EXPECT_EQ(header_version(made), version);
        const CliRun info = run_cli({"info", made});
        EXPECT_NE(info.out.find("format version:    " + std::to_string(version) + "\n"),
                  std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("standard mode"), std::string::npos) << info.out;
    }
    // A vault made in format 2 opens under its password.
    EXPECT_EQ(ok({"ls", (dir_ / "made2").string()}).out, "");
}

TEST_F(CliFormat2, UpgradeAndConvertBackKeepEveryFileByteExact) {
    const std::string big = noise(300000, 2);
    const std::vector<std::pair<std::string, std::string>> files{
        {"in/a.txt", "alpha"}, {"in/deep/big.bin", big}, {"in/empty", ""}};
    std::vector<std::string> add{"add", vault_};
    for (const auto& [name, content] : files) {
        add.push_back(dir_.write(name, content).string());
    }
    ok(add);
    const std::string before = listing(vault_);

    const auto extracts_whole = [&](const std::string& where) {
        const fs::path out = dir_ / where;
        ok({"extract", vault_, "--all", "-o", out.string()});
        for (const auto& [name, content] : files) {
            EXPECT_EQ(read_file(out / fs::path(name).lexically_relative("in")), content) << name;
        }
    };

    EXPECT_EQ(ok({"upgrade", vault_}).out, "Upgraded " + vault_ + " to format 2\n");
    EXPECT_EQ(header_version(vault_), 2);
    EXPECT_EQ(listing(vault_), before);
    extracts_whole("up");
    // It opens under the key it had: still the fast derivation, now in its first key slot.
    EXPECT_NE(run_cli({"info", vault_}).out.find(std::string("key slot 0 copy A: ") + kFastSlot),
              std::string::npos);

    const std::string upgraded = read_file(vault_);
    for (const std::vector<std::string>& again :
         {std::vector<std::string>{"upgrade", vault_},
          std::vector<std::string>{"convert", vault_, "--format", "2"}}) {
        EXPECT_EQ(ok(again).out, vault_ + " is in format 2 already; it is left as it is\n");
        EXPECT_EQ(read_file(vault_), upgraded);
    }

    EXPECT_EQ(ok({"convert", vault_, "--format", "1"}).out,
              "Converted " + vault_ + " to format 1\n");
    EXPECT_EQ(header_version(vault_), 1);
    EXPECT_EQ(listing(vault_), before);
    extracts_whole("down");
    EXPECT_NE(run_cli({"info", vault_}).out.find("sealed payload:"), std::string::npos);
}

// The numbers compact prints are the file's own, and the space of a removed file goes.
TEST_F(CliFormat2, CompactGivesBackTheSpaceOfARemovedFile) {
    const std::string kept = noise(100000, 3);
    // Under 1 MiB, so that the removal leaves the space dead instead of compacting on its own.
    const std::string dropped = noise(600000, 4);
    ok({"add", v2_, dir_.write("k/kept.bin", kept).string(),
        dir_.write("k/dropped.bin", dropped).string()});
    ok({"rm", v2_, "/dropped.bin"});
    const std::uint64_t before = fs::file_size(v2_);
    const std::string verify = ok({"verify", v2_}).out;
    const std::string dead_line = "dead space: ";
    const auto at = verify.find(dead_line);
    ASSERT_NE(at, std::string::npos) << verify;
    const std::uint64_t dead = std::stoull(verify.substr(at + dead_line.size()));
    EXPECT_GE(dead, dropped.size());
    EXPECT_NE(verify.find(" of " + std::to_string(before) + " bytes (compact gives it back)"),
              std::string::npos)
        << verify;

    const CliRun r = ok({"compact", v2_});
    const std::uint64_t after = fs::file_size(v2_);
    EXPECT_LE(after + dropped.size(), before);
    EXPECT_EQ(r.out, "Compacted " + v2_ + ": " + std::to_string(before) + " bytes before, " +
                         std::to_string(after) + " bytes after; " + std::to_string(dead) +
                         " bytes of dead space given back\n");
    EXPECT_NE(
        ok({"verify", v2_}).out.find("dead space: 0 of " + std::to_string(after) + " bytes\n"),
        std::string::npos);
    const fs::path out = dir_ / "out";
    ok({"extract", v2_, "/kept.bin", "-o", out.string()});
    EXPECT_EQ(read_file(out / "kept.bin"), kept);

    const std::string v1 = read_file(vault_);
    EXPECT_EQ(ok({"compact", vault_}).out,
              vault_ + " is in format 1, which leaves no dead space: nothing to compact\n");
    EXPECT_EQ(read_file(vault_), v1);
}

// A password change rewrites the other copy of the slot and clears the old one; --rekey draws a
// new vault id with the new master key.
TEST_F(CliFormat2, InfoShowsTheKeySlotCopiesAPasswordChangeLeaves) {
    const auto vault_id = [&] {
        const std::string out = run_cli({"info", v2_}).out;
        const auto at = out.find("vault id:          ");
        EXPECT_NE(at, std::string::npos) << out;
        return at == std::string::npos ? std::string() : out.substr(at + 19, 32);
    };
    const std::string id = vault_id();
    ASSERT_EQ(id.size(), 32u);
    const std::string new_pw = dir_.write("new.txt", "pw-new\n").string();
    const std::string third_pw = dir_.write("third.txt", "pw-third\n").string();
    ok({"add", v2_, dir_.write("a.txt", "alpha").string()});

    CliRun r = run_cli({"passwd", v2_, "--password-file", pw_file_, "--password-file", new_pw});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("passwd --rekey"), std::string::npos) << r.out;
    std::string info = run_cli({"info", v2_}).out;
    EXPECT_NE(info.find("key slot 0 copy B: password, generation 2, time cost 2"),
              std::string::npos)
        << info;
    EXPECT_EQ(count_of(info, "key slot "), 1u) << info;
    EXPECT_EQ(vault_id(), id);

    r = run_cli({"passwd", v2_, "--rekey", "--password-file", new_pw, "--password-file", third_pw});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("passwd --rekey"), std::string::npos) << r.out;
    EXPECT_NE(vault_id(), id);
    info = run_cli({"info", v2_}).out;
    EXPECT_EQ(count_of(info, "key slot "), 1u) << info;
    r = run_cli({"ls", v2_, "--password-file", third_pw});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/a.txt"), std::string::npos) << r.out;
    EXPECT_EQ(run_cli({"ls", v2_, "--password-file", new_pw}).status, 1);
}

// A flipped byte in the middle of one file's frames costs that file alone: verify names it, and
// the files before and after it still come out whole.
TEST_F(CliFormat2, VerifyNamesTheOneFileWhoseBytesAreDamaged) {
    const std::string b = noise(200000, 5);
    ok({"add", v2_, dir_.write("a.txt", "alpha").string()});
    const std::uint64_t before_b = fs::file_size(v2_);
    ok({"add", v2_, dir_.write("b.bin", b).string()});
    const std::uint64_t after_b = fs::file_size(v2_);
    ok({"add", v2_, dir_.write("c.txt", "gamma").string()});
    flip_byte(v2_, before_b + (after_b - before_b) / 2);

    const CliRun verify = run_cli(with_pw({"verify", v2_}));
    EXPECT_EQ(verify.status, 1) << verify.err;
    EXPECT_NE(verify.out.find("damaged: /b.bin\n"), std::string::npos) << verify.out;
    EXPECT_EQ(count_of(verify.out, "damaged: "), 1u) << verify.out;
    EXPECT_NE(verify.out.find("1 damaged file(s) found\n"), std::string::npos) << verify.out;
    EXPECT_EQ(verify.out.find("OK"), std::string::npos) << verify.out;

    const fs::path out = dir_ / "out";
    ok({"extract", v2_, "/a.txt", "/c.txt", "-o", out.string()});
    EXPECT_EQ(read_file(out / "a.txt"), "alpha");
    EXPECT_EQ(read_file(out / "c.txt"), "gamma");
    const CliRun broken = run_cli(with_pw({"extract", v2_, "/b.bin", "-o", out.string()}));
    EXPECT_EQ(broken.status, 1);
    EXPECT_FALSE(fs::exists(out / "b.bin"));
}

// A damaged latest change opens the vault as it was before it, and every command that loads it
// says so on standard error.
TEST_F(CliFormat2, EveryLoadTellsWhatADamagedLatestChangeCost) {
    ok({"add", v2_, dir_.write("a.txt", "alpha").string()});
    ok({"add", v2_, dir_.write("b.txt", "beta").string()});
    // The last byte of the latest index record, which lies just before its 84-byte commit.
    flip_byte(v2_, fs::file_size(v2_) - 84 - 1);

    const std::string warning =
        "warning: The vault's latest changes are damaged; it opened as it was at an earlier "
        "change";
    for (const std::string command : {"ls", "verify"}) {
        const CliRun r = run_cli(with_pw({command, v2_}));
        EXPECT_EQ(r.status, 0) << command << ": " << r.out << r.err;
        EXPECT_EQ(r.err.rfind(warning, 0), 0u) << command << ": " << r.err;
        EXPECT_EQ(r.out.find("b.txt"), std::string::npos) << r.out;
    }
    EXPECT_NE(run_cli(with_pw({"ls", v2_})).out.find("/a.txt"), std::string::npos);
    // A vault that opened whole says nothing.
    EXPECT_EQ(ok({"ls", vault_}).err, "");
}

TEST_F(CliFormat2, UsageErrorsNameTheMistake) {
    const std::string fresh = (dir_ / "fresh.vault").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"create", fresh, "--format", "3"}, "--format needs 1 or 2, got '3'"},
        {{"create", fresh, "--format", "two"}, "--format needs 1 or 2, got 'two'"},
        {{"create", fresh, "--format", ""}, "--format needs 1 or 2, got ''"},
        {{"create", fresh, "--format"}, "--format needs a value"},
        {{"convert", vault_, "--format", "02"}, "--format needs 1 or 2, got '02'"},
        {{"convert", vault_}, "convert needs --format 1 or --format 2"},
        {{"upgrade", vault_, "extra"}, "unexpected argument 'extra'"},
        {{"upgrade", vault_, "--format", "2"}, "--format belongs to create and convert"},
        {{"compact", vault_, "extra"}, "unexpected argument 'extra'"},
        {{"ls", vault_, "--format", "1"}, "--format belongs to create and convert"},
        {{"verify", vault_, "--rekey"}, "--rekey belongs to passwd"},
        {{"upgrade"}, "upgrade needs a VAULT file"},
    };
    const std::string image = read_file(vault_);
    for (const auto& [args, message] : cases) {
        const CliRun r = run_cli(args);  // the command line fails before any password
        EXPECT_EQ(r.status, 2) << args.front() << " " << message;
        EXPECT_EQ(r.err.rfind("dolbrix-cli: " + message + "\n", 0), 0u) << r.err;
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(read_file(vault_), image);
}

TEST_F(CliFormat2, HelpListsTheFormatCommandsAndOptions) {
    const std::string overview = run_cli({"--help"}).out;
    for (const char* line :
         {"create VAULT [--format 1|2]", "upgrade VAULT", "convert VAULT --format 1|2",
          "compact VAULT", "passwd VAULT [--rekey]"}) {
        EXPECT_NE(overview.find(line), std::string::npos) << line << "\n" << overview;
    }
    for (const std::string command : {"upgrade", "convert", "compact"}) {
        const CliRun r = run_cli({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind("Usage: dolbrix-cli " + command + " VAULT", 0), 0u) << r.out;
    }
    EXPECT_NE(run_cli({"passwd", "--help"}).out.find("--rekey"), std::string::npos);
    EXPECT_NE(run_cli({"create", "--help"}).out.find("--format 2"), std::string::npos);
}

}  // namespace
}  // namespace dolbrix
