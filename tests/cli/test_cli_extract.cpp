// Where dolbrix-cli extract writes: a backup restored whole with its folders, named files with
// the folders below the one they share, and no destination that leaves DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::read_file;
using testing::run_cli;

// Gives each test a vault filled by add_backup or straight through the engine, then runs the real
// extract command on it and judges the exit status, the messages and the tree left on disk. The
// tests that call add_backup rest on the four vault paths it checks, so a changed name there
// changes what they expect. Two link tests plant a symbolic link under out_ first and look for a
// refusal that leaves nothing written.
class CliExtract : public testing::CliTest {
  protected:
    // A photo backup whose folders hold files of one name.
    void add_backup() {
        const std::vector<std::string> files = {
            dir_.write("backup/2023/IMG_0001.jpg", "bild 2023").string(),
            dir_.write("backup/2024/IMG_0001.jpg", "bild 2024").string(),
            dir_.write("backup/2024/maj/IMG_0001.jpg", "bild maj").string(),
            dir_.write("backup/notes.txt", "anteckningar").string()};
        std::vector<std::string> args = {"add", vault_};
        args.insert(args.end(), files.begin(), files.end());
        const CliRun r = run_cli(with_pw(args));
        ASSERT_EQ(r.status, 0) << r.err;
        // The vault paths start below the folder the four sources share:
        // backup/2024/maj/IMG_0001.jpg is stored as /2024/maj/IMG_0001.jpg. ASSERT_EQ returns only
        // from the function it stands in, so this helper has to return void.
        ASSERT_EQ(engine_view()->list_files(),
                  (std::vector<std::string>{"/2023/IMG_0001.jpg", "/2024/IMG_0001.jpg",
                                            "/2024/maj/IMG_0001.jpg", "/notes.txt"}));
    }
    // Only a path: the fixture does not create the folder. The plain extract tests leave that to
    // the tool, while the link tests make it themselves to hold the link.
    const fs::path out_ = dir_ / "out";
};

TEST_F(CliExtract, AllRestoresABackupWithFilesOfOneNameWhole) {
    add_backup();
    CliRun r = run_cli(with_pw({"extract", vault_, "--all", "-o", out_.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out_ / "2023/IMG_0001.jpg"), "bild 2023");
    EXPECT_EQ(read_file(out_ / "2024/IMG_0001.jpg"), "bild 2024");
    EXPECT_EQ(read_file(out_ / "2024/maj/IMG_0001.jpg"), "bild maj");
    EXPECT_EQ(read_file(out_ / "notes.txt"), "anteckningar");
    EXPECT_NE(r.out.find("Extracted /2024/maj/IMG_0001.jpg to " +
                         (out_ / "2024/maj/IMG_0001.jpg").string()),
              std::string::npos)
        << r.out;

    // Restored again over itself, as tar would: each file is replaced in its place.
    fs::remove(out_ / "2023/IMG_0001.jpg");
    // Three of the four files are still in place, so status 0 also shows that existing files are
    // no error; the one removed above must come back.
    r = run_cli(with_pw({"extract", vault_, "--all", "-o", out_.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out_ / "2023/IMG_0001.jpg"), "bild 2023");
}

TEST_F(CliExtract, NamedFilesKeepTheFoldersBelowTheOneTheyShare) {
    add_backup();
    struct Case {
        std::vector<std::string> named;
        std::vector<std::string> written;  // below -o
    };
    // A single file shares its own folder with nobody else, so /2024/maj falls away and the bare
    // name is left. The second pair shares /2024, which keeps maj/. The third shares only the
    // root, so 2023/ stays; it also names a file without the leading slash.
    const std::vector<Case> cases = {
        {{"/2024/maj/IMG_0001.jpg"}, {"IMG_0001.jpg"}},
        {{"/2024/IMG_0001.jpg", "/2024/maj/IMG_0001.jpg"}, {"IMG_0001.jpg", "maj/IMG_0001.jpg"}},
        {{"2023/IMG_0001.jpg", "/notes.txt"}, {"2023/IMG_0001.jpg", "notes.txt"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.named));
        // Each round writes to a folder of its own, out/1 to out/3, so that the listing below
        // cannot pick up files of an earlier round.
        const fs::path out = out_ / std::to_string(++round);
        std::vector<std::string> args = {"extract", vault_};
        args.insert(args.end(), c.named.begin(), c.named.end());
        args.insert(args.end(), {"-o", out.string()});
        const CliRun r = run_cli(with_pw(args));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            // Folders such as maj are walked through but not counted; they show in the relative
            // paths of their files.
            if (entry.is_regular_file()) {
                found.push_back(fs::relative(entry.path(), out).string());
            }
        }
        // Directory iteration has no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = c.written;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
    }
}

TEST_F(CliExtract, AFileNamedLikeAFolderOfTheVaultIsNumbered) {
    {
        // The vault can hold a file /b beside a file /b/c, but on disk b cannot be both file and
        // folder. The block ends the scope of vfs before the tool opens the same vault.
        auto vfs = engine_view(OpenIntent::change);
        vfs->add_file(dir_.write("src/file", "the file b"), "/b");
        vfs->add_file(dir_.write("src/inner", "inside b"), "/b/c");
        vfs->save("pw-cli");
    }
    const CliRun r = run_cli(with_pw({"extract", vault_, "--all", "-o", out_.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The folder keeps the name b, so /b/c lands where its path says, and the file gives way with
    // a number.
    EXPECT_EQ(read_file(out_ / "b (2)"), "the file b");
    EXPECT_EQ(read_file(out_ / "b/c"), "inside b");
}

TEST_F(CliExtract, ALinkInDirNamedLikeAVaultFolderIsNeverFollowed) {
    add_backup();
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    fs::create_directories(out_);
    fs::create_directory_symlink(outside, out_ / "2024");

    const CliRun r = run_cli(with_pw({"extract", vault_, "--all", "-o", out_.string()}));
    EXPECT_EQ(r.status, 1);
    // The destination named is the first one, in listing order, that would pass through the link.
    EXPECT_NE(r.err.find("Unsafe extraction path: " + (out_ / "2024/IMG_0001.jpg").string()),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(out_ / "2023"));  // refused before anything was written
}

// Any link among the folders below DIR, wherever it leads, and however deep: nothing of the
// request is written, least of all where the link leads.
TEST_F(CliExtract, NoLinkBelowDirIsEnteredWhereverItLeads) {
    add_backup();
    struct Case {
        const char* what;
        fs::path link;    // below DIR
        fs::path target;  // made first unless it is to dangle
        bool dangling;
        std::string refused;  // the destination named, below DIR
    };
    // The first link stays inside DIR, so the refusal must rest on its being a link, not on where
    // it ends. The second sits one level down, below a real 2024, so 2024/IMG_0001.jpg is no
    // longer the path refused. The third has no target at all.
    const std::vector<Case> cases = {
        {"to a folder inside DIR", "2024", out_ / "kept", false, "2024/IMG_0001.jpg"},
        {"below a real folder", "2024/maj", dir_ / "elsewhere", false, "2024/maj/IMG_0001.jpg"},
        {"dangling", "2024", dir_ / "nowhere", true, "2024/IMG_0001.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous round; remove_all deletes a link itself without following it, and a
        // missing path is no error.
        fs::remove_all(out_);
        fs::remove_all(c.target);
        // The parent is out_ itself for 2024, and a real folder out_/2024 for 2024/maj.
        fs::create_directories((out_ / c.link).parent_path());
        if (!c.dangling) {
            fs::create_directories(c.target);
        }
        fs::create_directory_symlink(c.target, out_ / c.link);

        const CliRun r = run_cli(with_pw({"extract", vault_, "--all", "-o", out_.string()}));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Unsafe extraction path: " + (out_ / c.refused).string()),
                  std::string::npos)
            << r.err;
        // For the dangling link this checks that the tool did not create the missing target by
        // writing through it.
        EXPECT_EQ(fs::exists(c.target), !c.dangling);
        // fs::is_empty throws on a missing path, so the dangling case is left out.
        if (!c.dangling) {
            EXPECT_TRUE(fs::is_empty(c.target));
        }
        // In listing order 2023 comes before the refused destination and notes.txt after it, so
        // neither side of it was written.
        EXPECT_FALSE(fs::exists(out_ / "2023"));
        EXPECT_FALSE(fs::exists(out_ / "notes.txt"));
    }
}

}  // namespace
}  // namespace dolbrix
