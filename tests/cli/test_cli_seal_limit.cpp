// dolbrix-cli refuses an add or a save that could make the vault larger than one seal holds,
// with the engine's message and exit status 1, and leaves the vault file as it was. The child
// process gets a limit of a few KiB through the environment in place of 64 GiB.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/vault_fixture.h"

namespace dolbrix {
namespace {

using testing::CliRun;
using testing::CliTest;
using testing::read_file;
using testing::run_cli;

// The limit the CLI processes of one test run under.
class ChildSealLimit {
  public:
    explicit ChildSealLimit(std::uint64_t limit) {
        ::setenv("DOLBRIX_SEAL_LIMIT_FOR_TESTS", std::to_string(limit).c_str(), 1);
    }
    ChildSealLimit(const ChildSealLimit&) = delete;
    ChildSealLimit& operator=(const ChildSealLimit&) = delete;
    ~ChildSealLimit() { ::unsetenv("DOLBRIX_SEAL_LIMIT_FOR_TESTS"); }
};

TEST_F(CliTest, AnAddOrASavePastWhatOneSealHoldsIsRefusedAndTheVaultStaysAsItWas) {
    const std::string image = read_file(vault_);
    const ChildSealLimit lowered(1100);
    const struct {
        const char* what;
        std::string file;
        const char* message;
    } cases[] = {
        // Refused before the file is read.
        {"a file too large by itself", dir_.write("big.bin", std::string(5000, 'b')).string(),
         "dolbrix-cli: Failed to add file: Vault would exceed the largest size one seal holds "
         "(64 GiB)\n"},
        // Its bytes fit, but not with the index the save writes beside them.
        {"a file that fits without the index",
         dir_.write("near.bin", std::string(1000, 'n')).string(),
         "dolbrix-cli: Failed to save vault: Vault would exceed the largest size one seal holds "
         "(64 GiB)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun r = run_cli(with_pw({"add", vault_, c.file}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(read_file(vault_), image);
    }
    // A small file still goes in under the same limit.
    const CliRun small = run_cli(with_pw({"add", vault_, dir_.write("s.txt", "s").string()}));
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(engine_view()->list_files(), std::vector<std::string>{"/s.txt"});
}

}  // namespace
}  // namespace dolbrix
