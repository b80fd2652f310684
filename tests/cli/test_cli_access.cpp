// dolbrix-cli beside other users of the same vault: a writer is refused at once while anyone
// holds the vault, readers share it, two adds started together never lose a file, and a vault
// of mode 0400 is still listed, verified, extracted from and described by its owner.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_unprivileged.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::CliProcess;
using testing::CliRun;
using testing::read_file;
using testing::run_cli;
using testing::TempDir;

constexpr const char* kPw = "pw-access";
const std::string kInUse = "dolbrix-cli: Vault is in use by another program\n";

class CliAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        ::chmod(dir.path().c_str(), 0755);  // walked through by the unprivileged cases
        testing::create_fast_vault_file(vault, kPw);
        auto vfs = testing::open_vault_file(vault, kPw);
        vfs->add_file(dir.write("src/a.txt", "alpha"), "/a.txt");
        vfs->save(kPw);
        pw_file = dir.write("pw.txt", std::string(kPw) + "\n").string();
        ::chmod(pw_file.c_str(), 0644);
    }

    std::vector<std::string> with_pw(std::vector<std::string> args) const {
        args.insert(args.end(), {"--password-file", pw_file});
        return args;
    }

    std::vector<std::string> stored() const {
        return testing::open_vault_file(vault, kPw)->list_files();
    }

    TempDir dir;
    fs::path vault = dir / "v.vault";
    std::string pw_file;
};

// Every command, while another program holds the vault for writing or for reading.
TEST_F(CliAccess, WritersAreRefusedAtOnceAndReadersShareTheVault) {
    const fs::path b = dir.write("src/b.txt", "beta");
    const std::string out = (dir / "ut").string();
    struct Command {
        std::vector<std::string> args;
        bool writes;
    };
    const std::vector<Command> commands = {
        {{"ls", vault.string()}, false},
        {{"verify", vault.string()}, false},
        {{"extract", vault.string(), "/a.txt", "-o", out}, false},
        {{"info", vault.string()}, false},
        {{"add", vault.string(), b.string()}, true},
        {{"rm", vault.string(), "/a.txt"}, true},
    };
    const std::string image = read_file(vault);
    for (const OpenMode holder_mode : {OpenMode::read_write, OpenMode::read_only}) {
        VaultContainer holder(vault);
        holder.open(holder_mode);
        for (const Command& c : commands) {
            const bool refused = c.writes || holder_mode == OpenMode::read_write;
            SCOPED_TRACE(c.args[0] + (holder_mode == OpenMode::read_write ? " beside a writer"
                                                                          : " beside a reader"));
            // A refused command does not even ask for the password: none is given here.
            const bool needs_pw = !refused && c.args[0] != "info";
            const CliRun r = run_cli(needs_pw ? with_pw(c.args) : c.args);
            if (refused) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, kInUse);
                EXPECT_EQ(r.out, "");
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
            }
        }
        EXPECT_EQ(read_file(vault), image);
    }
    EXPECT_EQ(read_file(fs::path(out) / "a.txt"), "alpha");
}

// Two adds started together: each either stores its file and says so, or is refused and says
// that; never do both report success while one file is lost.
TEST_F(CliAccess, TwoAddsStartedTogetherNeverLoseAFile) {
    constexpr int kRounds = 10;
    std::set<std::string> expected = {"/a.txt"};
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::array<std::string, 2> names;
        std::vector<std::unique_ptr<CliProcess>> running;
        for (int i = 0; i < 2; ++i) {
            names[i] = std::to_string(round) + "-" + std::to_string(i) + ".txt";
            const fs::path source = dir.write("src/" + names[i], names[i]);
            running.push_back(std::make_unique<CliProcess>(
                with_pw({"add", vault.string(), source.string(), "--as", "/" + names[i]}), false));
        }
        for (int i = 0; i < 2; ++i) {
            const CliRun r = running[i]->finish();
            if (r.status == 0) {
                EXPECT_NE(r.out.find("Added "), std::string::npos) << r.out;
                expected.insert("/" + names[i]);
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, kInUse);
                EXPECT_EQ(r.out, "");
                ++refused;
            }
        }
        const std::vector<std::string> now = stored();
        EXPECT_EQ(std::set<std::string>(now.begin(), now.end()), expected);
    }
    std::cout << "two adds at once: " << kRounds << " rounds, " << refused
              << " adds refused as in use, " << expected.size() - 1 << " stored" << std::endl;
}

// The owner of a vault it may not write (mode 0400) reads it like any other; only the commands
// that save fail, at the open, with the vault untouched. In its owner's folder and in one it may
// not write.
TEST_F(CliAccess, AVaultWithMode0400IsListedVerifiedExtractedAndDescribed) {
    for (const bool own_folder : {true, false}) {
        SCOPED_TRACE(own_folder ? "in its owner's folder" : "in a folder it may not write");
        const fs::path folder = dir / (own_folder ? "egen" : "arkiv");
        fs::create_directories(folder);
        const fs::path copy = folder / "kopia.vault";
        fs::copy_file(vault, copy);
        ::chmod(copy.c_str(), 0400);
        testing::give_to_unprivileged(copy.string());
        if (own_folder) {
            testing::give_to_unprivileged(folder.string());
        }
        const fs::path out = dir / (own_folder ? "ut-egen" : "ut-arkiv");
        fs::create_directories(out);
        testing::give_to_unprivileged(out.string());
        const std::string image = read_file(copy);

        CliRun r = run_cli(with_pw({"ls", copy.string()}), true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("/a.txt"), std::string::npos) << r.out;
        r = run_cli(with_pw({"verify", copy.string()}), true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("OK: authenticated; 1 file(s)"), std::string::npos) << r.out;
        r = run_cli(with_pw({"extract", copy.string(), "--all", "-o", out.string()}), true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(out / "a.txt"), "alpha");
        r = run_cli({"info", copy.string()}, true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("fast mode"), std::string::npos) << r.out;

        r = run_cli(with_pw({"rm", copy.string(), "/a.txt"}), true);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "dolbrix-cli: Failed to open vault file: Permission denied\n");
        EXPECT_EQ(read_file(copy), image);
        // The lock is the file's own: nothing of it is left beside the vault.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace dolbrix
