// Drives the built dolbrix-cli binary end to end against vaults made by the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/codec/payload_codec.h"
#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "support/cli_runner.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::CliTest;
using testing::read_file;
using testing::run_cli;
using testing::TempDir;

// Each command runs as a process of its own, so what a later one sees has been through the vault
// file. The engine's view checks the stored state without relying on what the program prints.
TEST_F(CliTest, AddListExtractRemoveVerifyRoundTrip) {
    const fs::path a = dir_.write("docs/a.txt", "alpha");
    // The length is given because the text starts with a NUL: built from the bare literal, the
    // string would be empty, and the size of 3 and the byte comparison after extraction would test
    // nothing.
    const fs::path b = dir_.write("pics/b.bin", std::string("\0\1\2", 3));

    CliRun r = run_cli(with_pw({"add", vault_, a.string(), b.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Files of two folders keep their folder below the one they share, as in the window.
    EXPECT_EQ(engine_view()->list_files(),
              (std::vector<std::string>{"/docs/a.txt", "/pics/b.bin"}));

    r = run_cli(with_pw({"ls", vault_, "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto listed = nlohmann::json::parse(r.out);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["path"], "/docs/a.txt");
    EXPECT_EQ(listed[0]["size"], 5);
    EXPECT_EQ(listed[1]["size"], 3);
    EXPECT_EQ(listed[0]["mime_type"], "text/plain");

    r = run_cli(with_pw({"ls", vault_}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/pics/b.bin"), std::string::npos);

    const fs::path out = dir_ / "out";
    r = run_cli(with_pw({"extract", vault_, "--all", "-o", out.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole vault comes back with its folders, as tar restores an archive.
    EXPECT_EQ(read_file(out / "docs/a.txt"), "alpha");
    EXPECT_EQ(read_file(out / "pics/b.bin"), std::string("\0\1\2", 3));

    r = run_cli(with_pw({"rm", vault_, "/docs/a.txt"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // This view stays open while verify runs below. That works because both only read and readers
    // share the lock; a command that writes would be refused here.
    const auto after = engine_view();
    EXPECT_EQ(after->list_files(), std::vector<std::string>{"/pics/b.bin"});
    // a.txt took bytes 0 to 5 and b.bin followed at offset 5, so cutting the 5 removed bytes moves
    // b.bin to 5 - 5 = 0.
    EXPECT_EQ(after->get_file_info("/pics/b.bin")->at("offset"), 0);

    r = run_cli(with_pw({"verify", vault_}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("OK"), std::string::npos);
}

// Several names in one rm: all go, the rest move down; a name that fails (here given twice)
// leaves the vault file as it was.
TEST_F(CliTest, RelativePathsAreTakenFromTheWorkingFolderAndShownAsGiven) {
    dir_.write("docs/a.txt", "alpha");
    dir_.write("docs/deep/b.txt", "beta");
    dir_.write("pics/c.bin", "gamma");
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process and is inherited by the child, which is how
    // the relative names below come to resolve inside the test's folder.
    fs::current_path(dir_.path());
    const CliRun r =
        run_cli(with_pw({"add", vault_, "docs/a.txt", "./docs/deep/b.txt", "pics/c.bin"}));
    // Restored before the first ASSERT, which returns from the test when it fails and would leave
    // the tests after it running in this one's folder.
    fs::current_path(before);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(engine_view()->list_files(),
              (std::vector<std::string>{"/docs/a.txt", "/docs/deep/b.txt", "/pics/c.bin"}));
    // The message repeats the argument as typed, leading "./" included, while the stored name has
    // lost it.
    EXPECT_EQ(r.out,
              "Added docs/a.txt as /docs/a.txt\nAdded ./docs/deep/b.txt as /docs/deep/b.txt\n"
              "Added pics/c.bin as /pics/c.bin\n");
}

// Five files of 3 bytes each lie at offsets 0, 3, 6, 9 and 12. Without a, c and e, b moves from 3
// to 0, as only a lay before it, and d from 9 to 3, as a and c did; e lay behind both and moves
// nothing. The blob shrinks from 15 bytes to 6.
TEST_F(CliTest, RemovesSeveralFilesAtOnceOrNone) {
    std::vector<std::string> add = {"add", vault_};
    for (const std::string name : {"a", "b", "c", "d", "e"}) {
        add.push_back(dir_.write("in/" + name + ".txt", name + name + name).string());
    }
    CliRun r = run_cli(with_pw(add));
    ASSERT_EQ(r.status, 0) << r.err;

    // The last name has no leading slash on purpose: it must be normalized to /c.txt before it is
    // looked up.
    r = run_cli(with_pw({"rm", vault_, "/a.txt", "/e.txt", "c.txt"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto after = engine_view();
    EXPECT_EQ(after->list_files(), (std::vector<std::string>{"/b.txt", "/d.txt"}));
    EXPECT_EQ(after->get_file_info("/b.txt")->at("offset"), 0);
    EXPECT_EQ(after->get_file_info("/d.txt")->at("offset"), 3);
    EXPECT_EQ(after->blob_size(), 6u);
    after.reset();  // lets go of the vault's lock

    const std::string before = read_file(vault_);
    // For such a list remove_files takes /b.txt out in memory first and throws at the second
    // mention, so the comparison of the file below checks that a failed command does not save a
    // half-done removal.
    r = run_cli(with_pw({"rm", vault_, "/b.txt", "/b.txt"}));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("File not found in vault: /b.txt"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(vault_), before);
}

TEST_F(CliTest, AddWithExplicitVaultPathAndPasswordFromDescriptor) {
    const fs::path a = dir_.write("x/y/z.txt", "zed");
    // Opened without O_CLOEXEC, which would close the descriptor at exec and leave --password-fd
    // naming a number that is not open in the child.
    const int fd = ::open(pw_file_.c_str(), O_RDONLY);  // inherited by the child
    ASSERT_GE(fd, 0);
    const CliRun r = run_cli(
        {"add", vault_, a.string(), "--as", "notes\\z.txt", "--password-fd", std::to_string(fd)});
    ::close(fd);
    ASSERT_EQ(r.status, 0) << r.err;
    // The name given with --as had a backslash and no leading slash; it is stored in the
    // normalized form, with forward slashes from the root.
    EXPECT_EQ(engine_view()->list_files(), std::vector<std::string>{"/notes/z.txt"});
}

TEST_F(CliTest, WrongPasswordIsNamedAndChangesNothing) {
    const fs::path a = dir_.write("a.txt", "alpha");
    const std::string before = read_file(vault_);
    for (const std::string command : {"ls", "verify", "add"}) {
        std::vector<std::string> args{command, vault_};
        // Without a source file, add would end as a usage error with status 2, and the wrong
        // password would never be tried.
        if (command == "add") {
            args.push_back(a.string());
        }
        args.insert(args.end(), {"--password-file", wrong_file_});
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("wrong password or damaged vault"), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file(vault_), before);
}

TEST_F(CliTest, FailedAddSavesNothing) {
    const fs::path a = dir_.write("a.txt", "alpha");
    const std::string before = read_file(vault_);
    // The first source is good and the second is missing, so an add that saved file by file would
    // show up as a changed vault.
    const CliRun r = run_cli(with_pw({"add", vault_, a.string(), (dir_ / "missing").string()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Source file does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(vault_), before);
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    // Status 2 is for a command line that is wrong in itself, status 1 for a valid one that fails.
    // Several rows, such as rm without a name, also lack a password option and must still give 2,
    // so the arguments have to be judged before a password is sought.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"frobnicate", vault_},
        {"ls"},
        {"add", vault_},
        {"extract", vault_, "/a"},
        {"extract", vault_, "--all"},
        {"rm", vault_},
        {"add", vault_, "a", "b", "--as", "/x"},
        {"add", vault_, "a", "--json"},
        {"ls", vault_, "--password", "secret"},
        {"ls", vault_, "--password-fd", "x"},
        {"ls", vault_, "--password-fd", "0", "--password-file", "f"},
        {"info", vault_, "--password-file", "f"},
        {"verify", vault_, "extra"},
    };
    for (const auto& args : cases) {
        const CliRun r = run_cli(args);
        std::string shown;
        for (const auto& a : args) {
            shown += a + " ";
        }
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
}

TEST_F(CliTest, HelpForEveryCommand) {
    for (const std::string command : {"create", "ls", "add", "extract", "rm", "verify", "info"}) {
        // No vault is named: --help has to win over the missing argument, which for a plain "ls"
        // is a usage error.
        const CliRun r = run_cli({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find("Usage: dolbrix-cli " + command), std::string::npos) << r.out;
    }
    const CliRun r = run_cli({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
}

TEST_F(CliTest, WithoutTerminalOrPasswordOptionItSaysHow) {
    const CliRun r = run_cli({"ls", vault_});
    // Status 1 and not 2, since the command line is complete: a password could have been typed at
    // a terminal.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--password-fd"), std::string::npos) << r.err;
}

TEST_F(CliTest, InfoNeedsNoPassword) {
    const CliRun r = run_cli({"info", vault_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("time cost:         2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fast mode"), std::string::npos) << r.out;

    // A file that is no vault must be told by its first bytes, again without a password.
    const std::string junk = dir_.write("junk.vault", std::string(60, 'x')).string();
    const CliRun bad = run_cli({"info", junk});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Invalid vault file: wrong magic bytes"), std::string::npos) << bad.err;
}

TEST_F(CliTest, ExtractKeepsFilesOfOneNameApartAndRefusesPathsOutsideTheFolder) {
    {
        // The block ends the life of this object, and with it the lock for writing, before the
        // program is run on the same vault.
        auto vfs = engine_view(OpenIntent::change);
        vfs->add_file(dir_.write("1/x.txt", "one"), "/a/x.txt");
        vfs->add_file(dir_.write("2/x.txt", "two"), "/b/x.txt");
        // Adding refuses this key; an older vault may still hold one.
        VirtualFileSystemTestAccess::metadata(*vfs)["files"]["/.."] = {
            {"offset", VirtualFileSystemTestAccess::file_data(*vfs).size()}, {"size", 0}};
        vfs->save("pw-cli");
    }
    const fs::path out = dir_ / "out";
    // Each keeps its folder below the one they share, so neither lands on the other.
    CliRun r = run_cli(with_pw({"extract", vault_, "/a/x.txt", "/b/x.txt", "-o", out.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out / "a/x.txt"), "one");
    EXPECT_EQ(read_file(out / "b/x.txt"), "two");
    // A file directly in the output folder would mean that the folders were dropped, and then the
    // second x.txt would meet the first.
    EXPECT_FALSE(fs::exists(out / "x.txt"));

    // The planted entry starts at the blob's end, offset 6 after "one" and "two", with size 0. Its
    // range is valid, so the refusal comes from its path alone.
    r = run_cli(with_pw({"extract", vault_, "/..", "-o", out.string()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unsafe extraction path"), std::string::npos) << r.err;
}

TEST_F(CliTest, VerifyReportsEachIndexProblem) {
    {
        // Saved through the container, not through the file system object, so that an index no add
        // would produce reaches the file. The block closes the container before the program opens
        // the vault.
        VaultContainer c(vault_);
        OpenContainer open(c);
        IndexJson meta = VirtualFileSystem::create_empty();
        // With a blob of 4 bytes this range would end at 2 + 10 = 12.
        meta["files"]["/past-end"] = {
            {"offset", 2}, {"size", 10}, {"created", "x"}, {"modified", "x"}, {"mime_type", "x"}};
        // Several faults in one entry, to see that verify goes on after the first: no leading
        // slash, a negative offset, and no 'created' or 'mime_type'.
        meta["files"]["no-slash"] = {{"offset", -1}, {"size", 1}, {"modified", 7}};
        const std::string blob = "abcd";
        dolbrix::testing::save_bytes(
            *open, "pw-cli", meta,
            ByteView(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    }
    const CliRun r = run_cli(with_pw({"verify", vault_}));
    EXPECT_EQ(r.status, 1);
    // Neither entry has a usable range, so neither accounts for any byte: the whole blob from 0 to
    // 4 is reported as unowned, including bytes 2 and 3, which /past-end does reach.
    for (const char* expected :
         {"/past-end: bytes 2+10 reach past the end", "no-slash: not a normalized vault path",
          "no-slash: 'offset' is negative", "no-slash: missing 'created'",
          "bytes 0 to 4 of the blob belong to no file"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }

    // Listing shows the damaged entry all the same, each member as it is stored.
    const CliRun text = run_cli(with_pw({"ls", vault_}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "          10  x  x  /past-end\n"
              "           1  7  ?  no-slash\n");
    // The missing MIME type, a "?" in the text listing, is null here, and the modified value 7
    // stays a number instead of becoming a string.
    const CliRun json = run_cli(with_pw({"ls", vault_, "--json"}));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(
        nlohmann::json::parse(json.out),
        nlohmann::json::parse(R"([{"path":"/past-end","size":10,"modified":"x","mime_type":"x"},
                                        {"path":"no-slash","size":1,"modified":7,"mime_type":null}])"));
}

TEST_F(CliTest, ListingShowsIntegersBeyond64BitsDigitForDigit) {
    {
        VaultContainer c(vault_);
        OpenContainer open(c);
        const std::string index =
            R"({"files":{"/huge":{"offset":0,"size":18446744073709551616,"created":"x",)"
            R"("modified":[-99999999999999999999],"mime_type":"x"}}})";
        // The size is 2^64, one more than an unsigned 64-bit integer holds, and the modified value
        // lies below the signed range. The codec's own parser is used because nlohmann's default
        // one would turn both into floating point and lose digits.
        const IndexJson meta = codec::parse_json(
            ByteView(reinterpret_cast<const std::uint8_t*>(index.data()), index.size()));
        dolbrix::testing::save_bytes(*open, "pw-cli", meta, ByteView());
    }
    const CliRun text = run_cli(with_pw({"ls", vault_}));
    ASSERT_EQ(text.status, 0) << text.err;
    // The size has 20 digits, more than the 12 places of its column, and must push the rest of the
    // line along instead of being cut.
    EXPECT_EQ(text.out, "18446744073709551616  [-99999999999999999999]  x  /huge\n");
    const CliRun json = run_cli(with_pw({"ls", vault_, "--json"}));
    ASSERT_EQ(json.status, 0) << json.err;
    // Compared as text: parsing the output, as the test above does, would round both numbers and
    // hide a wrong digit.
    EXPECT_EQ(json.out,
              "[\n"
              "  {\n"
              "    \"path\": \"/huge\",\n"
              "    \"size\": 18446744073709551616,\n"
              "    \"modified\": [\n"
              "      -99999999999999999999\n"
              "    ],\n"
              "    \"mime_type\": \"x\"\n"
              "  }\n"
              "]\n");
}

TEST_F(CliTest, CreateRefusesAnExistingFileAndMakesAStandardVault) {
    const std::string before = read_file(vault_);
    CliRun r = run_cli(with_pw({"create", vault_}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(vault_), before);

    const std::string fresh = (dir_ / "new.vault").string();
    r = run_cli(with_pw({"create", fresh}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the owner may read or write a new vault. The mask keeps the nine permission bits and
    // leaves out set-ID and sticky bits.
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    r = run_cli({"info", fresh});
    // The vault of the other tests reports "fast mode", so this shows that create does not take
    // over those cheaper settings.
    EXPECT_NE(r.out.find("standard mode"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace dolbrix
