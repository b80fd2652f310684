// dolbrix-cli passwd: the current and the new password from two options (or from the first two
// lines of one descriptor), the vault sealed again under a new salt, and a wrong current password
// or a misused command line that leaves the vault as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/format/container.h"
#include "core/format/vault_header.h"
#include "core/vfs/vfs.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::CliTest;
using testing::read_file;
using testing::run_cli;

Bytes salt_of(const std::string& vault) {
    const std::string image = read_file(vault);
    return VaultHeader::parse(
               ByteView(reinterpret_cast<const std::uint8_t*>(image.data()), VaultHeader::SIZE))
        .salt;
}

TEST_F(CliTest, PasswdReadsBothPasswordsFromOptionsAndResealsUnderANewSalt) {
    ASSERT_EQ(run_cli(with_pw({"add", vault_, dir_.write("a.txt", "alpha").string()})).status, 0);
    const std::string new_file = dir_.write("new.txt", "nytt lösen\n").string();
    const Bytes before = salt_of(vault_);

    const CliRun r =
        run_cli({"passwd", vault_, "--password-file", pw_file_, "--password-file", new_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Changed the password of " + vault_ +
                         "\nCopies and backups of the old file still open with the old "
                         "password.\n");
    EXPECT_NE(salt_of(vault_), before);
    EXPECT_FALSE(testing::vault_opens_with(vault_, "pw-cli"));
    EXPECT_EQ(testing::peek_vault_file(vault_, "nytt lösen")->list_files(),
              std::vector<std::string>{"/a.txt"});

    // The old password is refused from now on, by passwd as by every command.
    const CliRun again =
        run_cli({"passwd", vault_, "--password-file", pw_file_, "--password-file", new_file});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "dolbrix-cli: wrong password or damaged vault\n");
}

// One descriptor given twice gives its first line as the current password and its second as the
// new one; a wrong current password changes nothing.
TEST_F(CliTest, PasswdTakesTwoLinesOfOneDescriptorAndAWrongCurrentOneChangesNothing) {
    struct Case {
        const char* lines;
        int status;
        const char* opens;  // the password that opens the vault afterwards
    };
    for (const Case& c :
         {Case{"not-it\nnew-one\n", 1, "pw-cli"}, Case{"pw-cli\nnew-one\n", 0, "new-one"}}) {
        SCOPED_TRACE(c.lines);
        const std::string before = read_file(vault_);
        const std::string lines = dir_.write("lines.txt", c.lines).string();
        const int fd = ::open(lines.c_str(), O_RDONLY);  // inherited by the child
        ASSERT_GE(fd, 0);
        const std::string n = std::to_string(fd);
        const CliRun r = run_cli({"passwd", vault_, "--password-fd", n, "--password-fd", n});
        ::close(fd);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(read_file(vault_), before);
        }
        EXPECT_TRUE(testing::vault_opens_with(vault_, c.opens));
    }
}

TEST_F(CliTest, PasswdWantsTwoPasswordOptionsOrNone) {
    const std::string before = read_file(vault_);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"passwd", vault_, "--password-file", pw_file_},
          std::vector<std::string>{"passwd", vault_, "--password-file", pw_file_, "--password-file",
                                   pw_file_, "--password-fd", "0"},
          std::vector<std::string>{"passwd", vault_, "extra", "--password-file", pw_file_,
                                   "--password-file", pw_file_},
          std::vector<std::string>{"ls", vault_, "--password-file", pw_file_, "--password-file",
                                   pw_file_}}) {
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.status, 2) << args.size() << "\n" << r.err;
    }
    // Without options and without a terminal it says how to give them.
    const CliRun r = run_cli({"passwd", vault_});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--password-fd"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(vault_), before);
}

}  // namespace
}  // namespace dolbrix
