// The vault operations without a dialog (open, add, extract, secure deletion): their progress
// reports, the order of reports and completion call, and their results.

#include <gtest/gtest.h>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "ui/async_ops/async_operations.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::make_fast_vault;
using testing::ResultCatcher;
using testing::TempDir;

// Holds letters outside ASCII, so the vault and the later open must agree on the encoded bytes.
constexpr const char* PASSWORD = "rätt lösenord";

// Gives each test a folder, a parent widget that is never shown, and one log shared by the
// callbacks below. `app` is declared before `ops`, so the operations are destroyed before the
// widget they point to.
class FileOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resolves symbolic links in the temporary folder's path. Results are compared as exact
        // strings, so the expected paths are built from this canonical form.
        root = fs::canonical(dir.path());
        ops = std::make_unique<AsyncOperations>(&app);
    }

    // Progress reports and the completion call, in the order they arrive.
    AsyncOperations::CountStatus count_log() {
        // Writes a report as "current/total", for example "1/2" for the first of two files.
        return [this](int current, int total) {
            log.push_back(std::to_string(current) + "/" + std::to_string(total));
        };
    }
    AsyncOperations::TextStatus text_log() {
        return [this](const QString& text) { log.push_back(text.toStdString()); };
    }
    // Passed to the catcher's callback, so that "done" lands in the same log as the reports. A
    // report that came after completion would then stand behind it.
    std::function<void()> done_mark() {
        return [this] { log.push_back("done"); };
    }

    TempDir dir;
    fs::path root;
    QWidget app;
    std::unique_ptr<AsyncOperations> ops;
    // Grows over the whole test, so a test that runs several operations must clear it between
    // them.
    std::vector<std::string> log;
};

TEST_F(FileOperationsTest, OpenReportsFourStepsThenDeliversTheFileSystem) {
    // The returned file system is dropped at once, which closes the vault. Kept in a variable, it
    // would hold the lock and the open below would fail.
    make_fast_vault(dir, PASSWORD, {{"/docs/a.txt", "alpha"}, {"/b.bin", "beta"}});
    ResultCatcher<OpenResult> catcher;
    ops->open_vault(dir / "test.vault", PASSWORD, catcher.callback(done_mark()), text_log());
    ASSERT_TRUE(catcher.wait());
    ASSERT_TRUE(catcher.result().success) << *catcher.result().error;
    EXPECT_EQ(log, (std::vector<std::string>{"Öppnar valvfil...", "Skapar filsystem...",
                                             "Dekrypterar data...", "Laddar filer...", "done"}));
    const std::shared_ptr<VirtualFileSystem>& vfs = catcher.result().value;
    ASSERT_TRUE(vfs);
    // Files are listed in the order they were stored, not sorted: "/docs/a.txt" comes before
    // "/b.bin".
    EXPECT_EQ(vfs->list_files(), (std::vector<std::string>{"/docs/a.txt", "/b.bin"}));
    EXPECT_FALSE(vfs->is_dirty());
}

TEST_F(FileOperationsTest, OpenWithWrongPasswordReportsThreeStepsThenFails) {
    make_fast_vault(dir, PASSWORD, {{"/a.txt", "secret"}});
    ResultCatcher<OpenResult> catcher;
    ops->open_vault(dir / "test.vault", "fel lösenord", catcher.callback(done_mark()), text_log());
    ASSERT_TRUE(catcher.wait());
    // Handles events still queued after completion, so that a late fourth report would show up in
    // the log and fail the comparison.
    testing::drain_events();
    // "Laddar filer..." is missing because the failure comes in the decryption step, before any
    // files are loaded.
    EXPECT_EQ(log, (std::vector<std::string>{"Öppnar valvfil...", "Skapar filsystem...",
                                             "Dekrypterar data...", "done"}));
    EXPECT_FALSE(catcher.result().success);
    // A wrong password fails authentication, whose message is empty (but present).
    EXPECT_EQ(catcher.result().error, std::optional<std::string>(""));
    // No half-opened file system may be handed out. Since the error text is empty here, callers
    // must go by `success` and not by whether there is a message.
    EXPECT_FALSE(catcher.result().value);
}

// The status callback is optional: leaving it out must not lead to a call through an empty
// function.
TEST_F(FileOperationsTest, OpenWithoutStatusCallbackStillOpens) {
    make_fast_vault(dir, PASSWORD);
    ResultCatcher<OpenResult> catcher;
    ops->open_vault(dir / "test.vault", PASSWORD, catcher.callback());
    ASSERT_TRUE(catcher.wait());
    EXPECT_TRUE(catcher.result().success) << *catcher.result().error;
}

// Vault paths are relative to a base folder that climbs from the first file's folder until it
// contains all the files.
TEST_F(FileOperationsTest, AddBuildsVaultPathsFromTheClimbingBase) {
    for (const char* name :
         {"home/u/docs/a.txt", "home/u/docs/b.txt", "home/u/docs/c.txt", "home/u/pics/b.png"}) {
        dir.write(name, name);
    }
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> vault_paths;
    };
    // While all files lie in docs, that folder is the base and the bare names remain. With
    // home/u/docs/a.txt and home/u/pics/b.png the base climbs to home/u, so "docs" and "pics" stay
    // in the vault paths.
    const std::vector<Case> cases = {
        {{"home/u/docs/a.txt"}, {"/a.txt"}},
        {{"home/u/docs/a.txt", "home/u/docs/b.txt"}, {"/a.txt", "/b.txt"}},
        {{"home/u/docs/a.txt", "home/u/docs/b.txt", "home/u/docs/c.txt"},
         {"/a.txt", "/b.txt", "/c.txt"}},
        {{"home/u/docs/a.txt", "home/u/pics/b.png"}, {"/docs/a.txt", "/pics/b.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vault_paths.front());
        // A new vault for each case: "/a.txt" occurs in the first three, and adding it twice to
        // one vault would fail as already stored.
        TempDir vault_dir;
        auto vfs = make_fast_vault(vault_dir, PASSWORD);
        std::vector<fs::path> files;
        std::vector<std::string> expected_reports;
        std::vector<std::string> originals;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            files.push_back(root / c.files[i]);
            originals.push_back((root / c.files[i]).string());
            // Reports count from 1, so two files give "1/2" and "2/2", never "0/2".
            expected_reports.push_back(std::to_string(i + 1) + "/" +
                                       std::to_string(c.files.size()));
        }
        expected_reports.push_back("done");
        // Removes the previous case's reports, which would otherwise stand in front of this one's.
        log.clear();
        ResultCatcher<AddResult> catcher;
        ops->add_files(vfs, files, catcher.callback(done_mark()), count_log());
        ASSERT_TRUE(catcher.wait());
        ASSERT_TRUE(catcher.result().success) << *catcher.result().error;
        const AddFilesResult* added = &catcher.result().value;
        EXPECT_EQ(added->vault_paths, c.vault_paths);
        // Both lists keep the order of the input, so entry i of one belongs to entry i of the
        // other.
        EXPECT_EQ(added->original_paths, originals);
        EXPECT_EQ(vfs->list_files(), c.vault_paths);
        EXPECT_EQ(log, expected_reports);
    }
}

TEST_F(FileOperationsTest, AddStopsAtAVaultPathAlreadyStored) {
    auto vfs = make_fast_vault(dir, PASSWORD, {{"/b.txt", "old"}});
    dir.write("in/docs/a.txt", "A");
    dir.write("in/docs/b.txt", "B");
    const fs::path a = root / "in/docs/a.txt";
    const fs::path b = root / "in/docs/b.txt";
    ResultCatcher<AddResult> catcher;
    // Two files of one folder are stored under their names: /a.txt, /b.txt.
    ops->add_files(vfs, {a, b}, catcher.callback(done_mark()), count_log());
    ASSERT_TRUE(catcher.wait());
    EXPECT_FALSE(catcher.result().success);
    EXPECT_EQ(catcher.result().error,
              std::optional<std::string>("File already exists in vault: /b.txt"));
    // "/a.txt" was added before the clash and stays: a failed add is not rolled back. The old
    // "/b.txt" keeps its place in front.
    EXPECT_EQ(vfs->list_files(), (std::vector<std::string>{"/b.txt", "/a.txt"}));
    // "2/2" is reported although the second file fails, so a report means that a file's turn has
    // come, not that it was stored.
    EXPECT_EQ(log, (std::vector<std::string>{"1/2", "2/2", "done"}));
}

// Nothing to do counts as success, and the completion call still comes, so a caller can wait for
// it without treating an empty list specially.
TEST_F(FileOperationsTest, AddingNoFilesGivesTwoEmptyListsAndNoReport) {
    auto vfs = make_fast_vault(dir, PASSWORD);
    ResultCatcher<AddResult> catcher;
    ops->add_files(vfs, {}, catcher.callback(done_mark()), count_log());
    ASSERT_TRUE(catcher.wait());
    ASSERT_TRUE(catcher.result().success);
    const AddFilesResult* added = &catcher.result().value;
    EXPECT_TRUE(added->vault_paths.empty());
    EXPECT_TRUE(added->original_paths.empty());
    EXPECT_EQ(log, std::vector<std::string>{"done"});
    // make_fast_vault saved the vault, so it starts out unchanged. Adding nothing must not mark it
    // as needing a save.
    EXPECT_FALSE(vfs->is_dirty());
}

// Under bare names both files would land on out/x.txt and the second would clash with the first.
// Their common base is the vault's root, so the folders "a" and "b" are kept.
TEST_F(FileOperationsTest, ExtractingTwoFilesOfOneNameKeepsTheirFolders) {
    auto vfs = make_fast_vault(dir, PASSWORD, {{"/a/x.txt", "first"}, {"/b/x.txt", "second"}});
    const std::string out = (root / "out").string();
    ResultCatcher<ExtractResult> catcher;
    ops->extract_files(vfs, {"/a/x.txt", "/b/x.txt"}, out, catcher.callback(done_mark()),
                       count_log());
    ASSERT_TRUE(catcher.wait());
    ASSERT_TRUE(catcher.result().success) << *catcher.result().error;
    // The written paths come back in the order of the request, each below the output folder.
    EXPECT_EQ(catcher.result().value,
              (std::vector<std::string>{out + "/a/x.txt", out + "/b/x.txt"}));
    EXPECT_EQ(testing::read_file(out + "/a/x.txt"), "first");
    EXPECT_EQ(testing::read_file(out + "/b/x.txt"), "second");
    EXPECT_FALSE(fs::exists(out + "/x.txt"));
    EXPECT_EQ(log, (std::vector<std::string>{"1/2", "2/2", "done"}));
}

TEST_F(FileOperationsTest, ExtractNeverWritesThroughALinkNamedLikeABackslashKey) {
    // Not saved, since the entry added below is needed in the model alone and the extraction reads
    // from there.
    auto vfs = make_fast_vault(dir, PASSWORD, {{"/evil", "inside"}}, false);
    // A key that adding would have normalized: only a crafted vault holds it.
    VirtualFileSystemTestAccess::metadata(*vfs)["files"]["/evil\\"] =
        VirtualFileSystemTestAccess::metadata(*vfs)["files"]["/evil"];
    const fs::path out = root / "out";
    fs::create_directories(out);
    const fs::path victim = dir.write("outside/victim", "victim");
    // The link's name is "evil" followed by one backslash. Were the key used as a file name
    // unchanged, the write would follow the link and overwrite the victim outside the output
    // folder.
    fs::create_symlink(victim, out / "evil\\");

    ResultCatcher<ExtractResult> catcher;
    // list_files gives both keys, "/evil" and the one ending in a backslash, so both are asked for
    // in one extraction.
    ops->extract_files(vfs, vfs->list_files(), out.string(), catcher.callback());
    ASSERT_TRUE(catcher.wait());

    EXPECT_FALSE(catcher.result().success);
    // The key is looked up as "/evil", so it is laid out beside that one, and refused there.
    EXPECT_EQ(catcher.result().error.value_or("").rfind("Unsafe extraction path: ", 0), 0u)
        << catcher.result().error.value_or("");
    // The regular entry was written before the refusal, and stays there with its content whole.
    EXPECT_EQ(testing::read_file(out / "evil"), "inside");
    // The file behind the link must be unchanged, which is the point of the test; the error alone
    // would not prove it.
    EXPECT_EQ(testing::read_file(victim), "victim");
}

// Files are extracted in the order given, up to the first failure: "/a.txt" is written and stays
// on disk, "/b.txt" is missing, and "/c.txt" is never reached though it exists.
TEST_F(FileOperationsTest, ExtractStopsAtTheFirstMissingFile) {
    auto vfs = make_fast_vault(dir, PASSWORD, {{"/a.txt", "A"}, {"/c.txt", "C"}});
    const std::string out = (root / "out").string();
    ResultCatcher<ExtractResult> catcher;
    ops->extract_files(vfs, {"/a.txt", "/b.txt", "/c.txt"}, out, catcher.callback());
    ASSERT_TRUE(catcher.wait());
    EXPECT_FALSE(catcher.result().success);
    EXPECT_EQ(catcher.result().error,
              std::optional<std::string>("File not found in vault: /b.txt"));
    EXPECT_TRUE(fs::exists(out + "/a.txt"));
    EXPECT_FALSE(fs::exists(out + "/c.txt"));
}

// A file that cannot be deleted must not keep the others from being deleted, so errors are
// collected per file and the operation as a whole still succeeds.
TEST_F(FileOperationsTest, SecureDeletionGoesOnAfterAFailureAndReportsEachFile) {
    const auto a = dir.write("a.txt", "secret a");
    const auto b = dir.write("b.txt", "secret b");
    const fs::path missing = root / "missing.txt";
    ResultCatcher<DeleteResult> catcher;
    // The missing file stands in the middle, so that the deletion of `b` proves the loop went on
    // after the failure.
    ops->secure_delete_files({a, missing, b}, catcher.callback(done_mark()), count_log());
    ASSERT_TRUE(catcher.wait());
    // `success` here says that the run was completed. Whether each file is gone must be read from
    // the report's two lists.
    ASSERT_TRUE(catcher.result().success);
    const DeletionReport* report = &catcher.result().value;
    EXPECT_EQ(report->success, (std::vector<std::string>{a.string(), b.string()}));
    ASSERT_EQ(report->failed.size(), 1u);
    EXPECT_EQ(report->failed[0].path, missing.string());
    // The wording is left open; what counts is that the user can be given some reason.
    EXPECT_FALSE(report->failed[0].error.empty());
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    // The failed file is counted too, so the reports reach "3/3" even when something goes wrong.
    EXPECT_EQ(log, (std::vector<std::string>{"1/3", "2/3", "3/3", "done"}));
}

}  // namespace
}  // namespace dolbrix
