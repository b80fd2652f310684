// dolbrix-cli extract against a crafted index: a stored name that add would refuse, and a file
// whose index size reaches past the stored bytes. Both end in exit status 1, never "Extracted".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cli_runner.h"
#include "support/container_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::read_file;
using testing::run_cli;

class CliHostile : public testing::CliTest {
  protected:
    // Seals an index text and a blob into the vault, as a hostile writer could.
    void seal(const std::string& index_text, const std::string& blob) {
        const testing::ImageSealer sealer("pw-cli");
        testing::write_bytes(vault_, sealer.seal_payload(testing::make_payload(index_text, blob)));
    }
    static std::string entry(const std::string& key_json, int offset, int size) {
        return key_json + R"(:{"offset":)" + std::to_string(offset) + R"(,"size":)" +
               std::to_string(size) + R"(,"created":"t","modified":"t","mime_type":"m"})";
    }

    fs::path out = dir_ / "ut";
};

TEST_F(CliHostile, ANameWithControlCharactersIsRefusedAndNothingIsWritten) {
    seal(R"({"files":{)" + entry(R"("/a\u001b]0;x\u0007\n")", 0, 1) + "," +
             entry(R"("/ok.txt")", 0, 1) + "}}",
         "k");
    const CliRun r = run_cli(with_pw({"extract", vault_, "--all", "-o", out.string()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unsafe extraction path: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Extracted /a"), std::string::npos) << r.out;
    if (fs::exists(out)) {
        for (const auto& e : fs::directory_iterator(out)) {
            EXPECT_EQ(e.path().filename().string(), "ok.txt");  // at most the sound one
        }
    }

    const CliRun verify = run_cli(with_pw({"verify", vault_}));
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.out.find("problem: /a\\033]0;x\\a\\n: it holds a control character"),
              std::string::npos)
        << verify.out;
}

TEST_F(CliHostile, AFileShorterThanItsIndexSaysFailsAfterItsBytesAreWritten) {
    seal(R"({"files":{)" + entry(R"("/hel.txt")", 0, 3) + "," + entry(R"("/kort.txt")", 3, 40) +
             "}}",
         "abcdefgh");
    const CliRun r =
        run_cli(with_pw({"extract", vault_, "/hel.txt", "/kort.txt", "-o", out.string()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "dolbrix-cli: Failed to extract file: /kort.txt: the vault holds 5 of its 40 bytes\n");
    EXPECT_EQ(r.out, "Extracted /hel.txt to " + (out / "hel.txt").string() + "\n");
    EXPECT_EQ(read_file(out / "hel.txt"), "abc");
    EXPECT_EQ(read_file(out / "kort.txt"), "defgh");  // what there is, as the window writes it
}

}  // namespace
}  // namespace dolbrix
