// dolbrix-cli and odd stored names: what add refuses, what extract refuses and where it writes,
// what verify reports, and how names reach the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/format/container.h"
#include "support/cli_runner.h"
#include "support/container_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::read_file;
using testing::run_cli;

// The tests here need vaults holding names that add would refuse, so store() writes the index
// itself and seals it under the fixture's password, with no command line involved. Each test then
// runs the real commands on that vault and checks exit status, messages and what reached the disk.
class CliNames : public testing::CliTest {
  protected:
    // Seals an index holding `files` (key, bytes) into the vault, as an older or hostile writer
    // might have made it.
    void store(const std::vector<std::pair<std::string, std::string>>& files) {
        IndexJson meta = VirtualFileSystem::create_empty();
        std::string blob;
        for (const auto& [key, bytes] : files) {
            // The offset is the blob's length before this file's bytes are appended, so the files
            // lie back to back in the order given: "/evil" with 6 bytes gets offset 0, and a
            // 16-byte file after it gets offset 6. Appending first would point each entry past its
            // own bytes. A key given twice would replace its earlier entry, so keys must differ.
            meta["files"][std::string_view(key)] = {{"offset", blob.size()},
                                                    {"size", bytes.size()},
                                                    {"created", "2024-01-01 00:00:00"},
                                                    {"modified", "2024-01-01 00:00:00"},
                                                    {"mime_type", "text/plain"}};
            blob += bytes;
        }
        VaultContainer c(vault_);
        OpenContainer open(c);
        dolbrix::testing::save_bytes(
            *open, "pw-cli", meta,
            ByteView(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    }
};

TEST_F(CliNames, AddRefusesAVaultPathThatCouldNotComeBackOut) {
    const fs::path file = dir_.write("a.txt", "alpha");
    const std::string before = read_file(vault_);
    // Each path fails for its last part: it is empty, names a folder ("." or ".."), has 300 bytes
    // where common Linux file systems allow 255, or holds a control character.
    const std::vector<std::string> refused = {
        "/",           "..",        "a/..", ".", "x/.", std::string("/").append(300, 'n'),
        "/esc\x1b[2J", "/new\nline"};
    for (const std::string& as : refused) {
        SCOPED_TRACE(as.substr(0, 20));
        const CliRun r = run_cli(with_pw({"add", vault_, file.string(), "--as", as}));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Failed to add file: the vault path "), std::string::npos) << r.err;
    }
    // One comparison after the loop covers all eight refusals: a save by any of them would show up
    // as changed bytes.
    EXPECT_EQ(read_file(vault_), before);
}

TEST_F(CliNames, ExtractNeverWritesThroughALinkNamedLikeABackslashKey) {
    // The second key ends in a single backslash, which is an ordinary character in a Linux file
    // name. It therefore matches the link made below exactly, and opening that name for writing
    // would follow the link and overwrite the victim outside the output folder.
    store({{"/evil", "inside"}, {"/evil\\", "through the link"}});
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const fs::path victim = dir_.write("outside/victim", "victim");
    fs::create_symlink(victim, out / "evil\\");

    const CliRun r = run_cli(with_pw({"extract", vault_, "--all", "-o", out.string()}));

    // The status is 1 even though "/evil" is extracted: one refused name is enough to fail the
    // whole run.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unsafe extraction path: "), std::string::npos) << r.err;
    EXPECT_EQ(read_file(victim), "victim");
    EXPECT_EQ(read_file(out / "evil"), "inside");
}

TEST_F(CliNames, VerifyReportsExactlyTheNamesThatExtractRefuses) {
    // Each key is paired with the start of its report, not always the whole of it, because the
    // check below looks for a substring. The key with a NUL needs its length of 9 spelled out,
    // since building a string from the bare literal would stop at the NUL.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"//abs", "//abs: not a normalized vault path"},
        {"/..", "/..: its file name \"..\" names a folder"},
        {"/a/..", "/a/..: its file name \"..\" names a folder"},
        {"/foo/.", "/foo/.: its file name \".\" names a folder"},
        {"", "(the empty key): its file name is empty"},
        {std::string("/").append(5000, 'x'),
         std::string("/").append(5000, 'x') + ": its file name is longer"},
        {std::string("/nul\0name", 9), "/nul\\000name: its file name holds a NUL character"},
        {"/bell\x07\n.txt", "/bell\\a\\n.txt: it holds a control character"},
        {"/esc\x1b[2J/in.txt", "/esc\\033[2J/in.txt: it holds a control character"},
    };
    // Odd but extractable: a ".." or a doubled slash in the middle of a key is no problem as long
    // as the last part is a usable file name.
    const std::vector<std::string> good = {"/a/../ok", "/dir//ok2", "/x.txt"};
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [key, report] : bad) {
        files.emplace_back(key, "b");
    }
    for (const std::string& key : good) {
        files.emplace_back(key, "g");
    }
    store(files);

    const CliRun verify = run_cli(with_pw({"verify", vault_}));
    EXPECT_EQ(verify.status, 1);
    for (const auto& [key, report] : bad) {
        EXPECT_NE(verify.out.find("problem: " + report), std::string::npos)
            << report.substr(0, 40) << "\n"
            << verify.out.substr(0, 2000);
    }
    // The total equals the number of bad keys, nine, so the three good ones in the same vault must
    // have added no report.
    EXPECT_NE(verify.out.find(std::to_string(bad.size()) + " problem(s) found"), std::string::npos);

    // Extracting each one alone: refused exactly for those verify names (a NUL cannot be
    // passed as an argument; the engine's own tests cover it).
    const fs::path out = dir_ / "out";
    for (const auto& [key, report] : bad) {
        if (key.find('\0') != std::string::npos) {
            continue;
        }
        const CliRun r = run_cli(with_pw({"extract", vault_, key, "-o", out.string()}));
        EXPECT_EQ(r.status, 1) << key.substr(0, 40) << "\n" << r.err.substr(0, 300);
    }
    for (const std::string& key : good) {
        const CliRun r = run_cli(with_pw({"extract", vault_, key, "-o", out.string()}));
        EXPECT_EQ(r.status, 0) << key << "\n" << r.err;
    }
    // "/a/../ok" lands directly in the output folder under its last part; its folders are not
    // recreated or followed.
    EXPECT_EQ(read_file(out / "ok"), "g");
}

TEST_F(CliNames, VerifyReportsANameTheIndexRepeats) {
    // The index is written as raw text because store() builds a JSON object, which keeps one
    // member per key and could not repeat a name.
    const testing::ImageSealer sealer("pw-cli");
    const std::string text =
        R"({"files":{"/a":{"offset":0,"size":1,"created":"t","modified":"t","mime_type":"m"}},)"
        R"("files":{"/b":{"offset":0,"size":1,"created":"t","modified":"t","mime_type":"m"},)"
        R"("/b":{"offset":0,"size":1,"created":"t","modified":"t","mime_type":"m"}}})";
    testing::write_bytes(vault_, sealer.seal_payload(testing::make_payload(text, "x")));

    const CliRun ls = run_cli(with_pw({"ls", vault_}));
    EXPECT_EQ(ls.status, 0) << ls.err;  // it still opens, as before
    EXPECT_NE(ls.out.find("/b"), std::string::npos);

    const CliRun r = run_cli(with_pw({"verify", vault_}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("problem: member \"/b\" of \"files\" appears more than once"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("problem: member \"files\" of the index appears more than once"),
              std::string::npos)
        << r.out;
    // One problem is the second "files" member, the other the second "/b" inside it.
    EXPECT_NE(r.out.find("2 problem(s) found"), std::string::npos) << r.out;
}

TEST_F(CliNames, LsAndExtractPrintControlCharactersEscaped) {
    // ESC ] 0; up to BEL is the sequence that sets a terminal's window title.
    const std::string title = "/a\x1b]0;pwned\x07";
    // The bytes c2 9b are the UTF-8 form of U+009B, a control character that some terminals take
    // as the start of a command, like ESC [. The å is also two bytes but printable, so it must
    // come through unchanged.
    const std::string lines = "/two\nlines\x7f\xc2\x9bJ å";
    const std::string backslash = "/back\\slash";  // listed, though not extractable
    store({{title, "1"}, {lines, "2"}, {backslash, "3"}});

    const CliRun ls = run_cli(with_pw({"ls", vault_}));
    ASSERT_EQ(ls.status, 0) << ls.err;
    // Listed, but never extracted: add would have refused these names. The refusal names the
    // destination escaped as well.
    for (const std::string& key : {title, lines}) {
        const CliRun extract =
            run_cli(with_pw({"extract", vault_, key, "-o", (dir_ / "out").string()}));
        EXPECT_EQ(extract.status, 1);
        EXPECT_NE(extract.err.find("dolbrix-cli: Unsafe extraction path: "), std::string::npos)
            << extract.err;
        EXPECT_EQ(extract.err.find('\x1b'), std::string::npos);
        EXPECT_EQ(extract.err.find('\x07'), std::string::npos);
        EXPECT_EQ(extract.err.find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(extract.out, "");
    }
    // The leading slash is cut off because joining an absolute path with / would discard the
    // output folder and test a path at the root instead.
    EXPECT_FALSE(fs::exists(dir_ / "out" / lines.substr(1)));
    EXPECT_FALSE(fs::exists(dir_ / "out" / title.substr(1)));

    const std::string title_shown = "/a\\033]0;pwned\\a";
    // DEL becomes octal 177 and the two bytes of U+009B become 302 and 233, one escape per byte.
    const std::string lines_shown = "/two\\nlines\\177\\302\\233J å";
    for (const std::string& printed : {ls.out}) {
        EXPECT_NE(printed.find(title_shown), std::string::npos) << printed;
        EXPECT_NE(printed.find(lines_shown), std::string::npos) << printed;
        EXPECT_EQ(printed.find('\x1b'), std::string::npos);
        EXPECT_EQ(printed.find('\x7f'), std::string::npos);
        EXPECT_EQ(printed.find("\xc2\x9b"), std::string::npos);
    }
    // A real backslash is doubled, so a name that contains the text \n cannot be mistaken for one
    // with a newline.
    EXPECT_NE(ls.out.find("/back\\\\slash"), std::string::npos) << ls.out;
    // One line per file: no newline of a name reached the output.
    EXPECT_EQ(std::count(ls.out.begin(), ls.out.end(), '\n'), 3);

    for (const char* command : {"ls", "extract", "verify"}) {
        const CliRun help = run_cli({command, "--help"});
        EXPECT_NE(help.out.find("C-style escapes"), std::string::npos) << help.out;
    }
}

}  // namespace
}  // namespace dolbrix
