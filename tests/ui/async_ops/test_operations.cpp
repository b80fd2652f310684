// The vault operations that run under the modal progress dialog (create, save, remove), the
// completion wrapper's order, and the multi-file chooser.

#include <gtest/gtest.h>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/input_probe.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "ui/async_ops/async_operations.h"

namespace dolbrix {
namespace {

using testing::make_fast_vault;
using testing::open_vault_file;
using testing::ResultCatcher;
using testing::spin_until;
using testing::TempDir;

// The letter "ä" lies outside ASCII, so the vault opens again only when each create, save and open
// hands on the same bytes.
constexpr const char* PASSWORD = "korrekt häst batteri";

// Gives each test its own folder, main window and AsyncOperations. Members are destroyed in
// reverse order, so `ops` goes before the window it points to, and the folder with the vault files
// goes last.
class DialogOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = std::make_unique<QWidget>();
        app->show();
        ops = std::make_unique<AsyncOperations>(app.get());
    }
    void TearDown() override {
        // Leave no worker behind that could post into the next test.
        if (ops->current_worker()) {
            // A failed ASSERT leaves the test body at once, perhaps with an operation still
            // running. Processing events here lets it finish while the window and the folder still
            // exist.
            spin_until([this] { return !ops->current_worker(); });
        }
    }
    TempDir dir;
    std::unique_ptr<QWidget> app;
    std::unique_ptr<AsyncOperations> ops;
};

// What the wrapper has done by the time the caller's completion call runs.
struct SeenInCallback {
    // All four start as false, so a completion call that never runs fails the checks instead of
    // passing them.
    bool dialog_field_empty = false;
    bool window_gone = false;
    // Measured through the main window: it takes input again once no modal dialog holds it back.
    bool no_modal_window = false;
    bool worker_still_set = false;
};

// An empty list still takes the whole path of dialog, worker and completion call, so the order can
// be checked without any removal mattering.
TEST_F(DialogOperationsTest, RemovingAnEmptyListShowsAndClosesTheDialogInOrder) {
    auto vfs = make_fast_vault(dir, PASSWORD, {{"/a.txt", "A"}});
    SeenInCallback seen;
    // A QPointer turns null when the dialog is destroyed, which tells a deleted window from one
    // that is merely hidden. The callback captures it by reference because it is filled in after
    // remove_files has returned.
    QPointer<QDialog> window;
    ResultCatcher<RemoveResult> catcher;
    ops->remove_files(vfs, {}, catcher.callback([&] {
        seen.dialog_field_empty = ops->progress_dialog() == nullptr;
        seen.window_gone = window.isNull();
        seen.no_modal_window = testing::takes_input(app.get());
        seen.worker_still_set = ops->current_worker() != nullptr;
    }));
    // remove_files returns with its dialog already up. The completion call comes later, while
    // wait() below processes events, so the dialog can be examined here.
    ASSERT_NE(ops->progress_dialog(), nullptr);
    window = ops->progress_dialog()->window;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tar bort filer..."));
    EXPECT_EQ(ops->progress_dialog()->message_label->text(),
              QStringLiteral("Tar bort filer från valvet"));
    EXPECT_FALSE(testing::takes_input(app.get())) << "the main window's input is held back";
    EXPECT_NE(ops->current_worker(), nullptr);

    ASSERT_TRUE(catcher.wait());
    EXPECT_TRUE(seen.dialog_field_empty);
    EXPECT_TRUE(seen.window_gone);
    EXPECT_TRUE(seen.no_modal_window);
    EXPECT_TRUE(seen.worker_still_set);
    EXPECT_EQ(ops->current_worker(), nullptr);  // cleared after the completion call
    EXPECT_TRUE(catcher.result().success);
    EXPECT_TRUE(catcher.result().value.empty());
    EXPECT_EQ(vfs->list_files(), std::vector<std::string>{"/a.txt"});
}

// Starts a save inside the remove's completion call, when the remove's own dialog is closed but
// its wrapper has not yet finished.
TEST_F(DialogOperationsTest, RemoveThenSaveFromTheCompletionCall) {
    auto vfs = make_fast_vault(dir, PASSWORD, {{"/a.txt", "A"}, {"/b.txt", "BB"}, {"/c", "C"}});
    ResultCatcher<RemoveResult> removed;
    ResultCatcher<SaveResult> saved;
    bool save_dialog_open_after_remove = false;
    // "c" lacks the leading slash and still removes "/c". The result repeats the paths as the
    // caller spelled them, not in their normalized form.
    ops->remove_files(vfs, {"/a.txt", "c"}, removed.callback([&] {
        ops->save_vault(vfs, PASSWORD, saved.callback());
        // Sampled inside the callback: the save's dialog must be up as soon as save_vault returns,
        // not at some later turn of the event loop.
        save_dialog_open_after_remove = ops->progress_dialog() != nullptr;
    }));
    ASSERT_TRUE(removed.wait());
    ASSERT_TRUE(removed.result().success);
    EXPECT_EQ(removed.result().value, (std::vector<std::string>{"/a.txt", "c"}));
    EXPECT_TRUE(save_dialog_open_after_remove);
    // The remove's wrapper ends by clearing the field, also for the save it started.
    EXPECT_EQ(ops->current_worker(), nullptr);
    // This is now the save's dialog. The remove's wrapper clears the worker field when it ends but
    // must leave the dialog of the operation started from its callback alone.
    ASSERT_NE(ops->progress_dialog(), nullptr);
    EXPECT_EQ(ops->progress_dialog()->window->windowTitle(), QStringLiteral("Sparar valv..."));
    EXPECT_EQ(ops->progress_dialog()->message_label->text(),
              QStringLiteral("Krypterar och sparar valv"));

    // Wait on the save's own catcher: current_worker() is already null at this point and says
    // nothing about the running save.
    ASSERT_TRUE(saved.wait());
    ASSERT_TRUE(saved.result().success) << *saved.result().error;
    EXPECT_EQ(saved.result().value, "Valv sparat");
    EXPECT_EQ(ops->progress_dialog(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(vfs->is_dirty());

    vfs.reset();  // let go of the vault file before reading it again
    auto reopened = open_vault_file(dir / "test.vault", PASSWORD);
    // Three files went in and two were removed, so exactly "/b.txt" may come back from disk. This
    // shows that the save wrote the model as it stood after the removal.
    EXPECT_EQ(reopened->list_files(), std::vector<std::string>{"/b.txt"});
}

// The user must not be able to dismiss the dialog while the vault is being written, since it is
// what keeps input away from the main window.
TEST_F(DialogOperationsTest, TheSaveDialogStaysUpUntilTheSaveEnds) {
    auto vfs = make_fast_vault(dir, PASSWORD, {{"/a.txt", "A"}});
    // Added after make_fast_vault has saved, so the model holds a change that the vault file
    // lacks.
    vfs->add_file(dir.write("b.txt", "B"), "/b.txt");
    ResultCatcher<SaveResult> saved;
    // Starts as true, so the final EXPECT_FALSE fails if the completion call never runs.
    bool visible_at_completion = true;
    QPointer<QDialog> window;
    ops->save_vault(vfs, PASSWORD,
                    saved.callback([&] { visible_at_completion = window && window->isVisible(); }));
    ASSERT_NE(ops->progress_dialog(), nullptr);
    window = ops->progress_dialog()->window;
    // Escape and close() are two separate ways to dismiss a dialog, and both must be ignored. They
    // are sent before wait(), while the save's completion is still to come.
    QTest::keyClick(window.data(), Qt::Key_Escape);
    window->close();
    // Checked before the window is used again, because a close that got through could also have
    // deleted it.
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(testing::takes_input(app.get()));
    ASSERT_TRUE(saved.wait());
    EXPECT_TRUE(saved.result().success);
    EXPECT_FALSE(visible_at_completion) << "closed by the operation, before its completion call";
    // Hidden is not enough: the dialog object must be gone too, or each save would leave one
    // behind as long as its parent lives.
    EXPECT_TRUE(window.isNull());
}

// Paths are removed in the order given, with no check of the whole list beforehand and no
// rollback. Here "/a.txt" goes, "/missing" fails, and "/b.txt" is never tried.
TEST_F(DialogOperationsTest, RemoveStopsAtTheFirstMissingPath) {
    auto vfs = make_fast_vault(dir, PASSWORD, {{"/a.txt", "A"}, {"/b.txt", "B"}});
    ResultCatcher<RemoveResult> catcher;
    ops->remove_files(vfs, {"/a.txt", "/missing", "/b.txt"}, catcher.callback());
    ASSERT_TRUE(catcher.wait());
    EXPECT_FALSE(catcher.result().success);
    EXPECT_EQ(catcher.result().error,
              std::optional<std::string>("File not found in vault: /missing"));
    // The list is empty although "/a.txt" has been removed. After a failure a caller must ask the
    // file system what is left and not rely on this value.
    EXPECT_TRUE(catcher.result().value.empty());
    EXPECT_EQ(vfs->list_files(), std::vector<std::string>{"/b.txt"});
    EXPECT_EQ(ops->progress_dialog(), nullptr);
}

// Takes the path real users take, with the standard key derivation, so it costs far more time and
// memory than the tests on fast-mode vaults.
TEST_F(DialogOperationsTest, CreateWritesAStandardModeVaultThatOpens) {
    const auto vault = dir / "new.vault";
    ResultCatcher<CreateResult> catcher;
    ops->create_vault(vault, PASSWORD, catcher.callback());
    ASSERT_NE(ops->progress_dialog(), nullptr);
    EXPECT_EQ(ops->progress_dialog()->window->windowTitle(), QStringLiteral("Skapar valv..."));
    EXPECT_EQ(ops->progress_dialog()->message_label->text(),
              QStringLiteral("Skapar nytt krypterat valv"));
    ASSERT_TRUE(catcher.wait());
    ASSERT_TRUE(catcher.result().success) << *catcher.result().error;
    ASSERT_TRUE(catcher.result().value) << "the file system that holds the new vault";
    EXPECT_EQ(ops->progress_dialog(), nullptr);
    EXPECT_EQ(ops->current_worker(), nullptr);

    // Standard costs in the header: 4 passes, 512 MiB, 4 lanes.
    const std::string image = testing::read_file(vault);
    // The cost fields end at byte 26 + 12 = 38. A shorter file must stop the test here, since
    // substr throws when it starts past the end.
    ASSERT_GE(image.size(), 38u);
    // Three 32-bit big-endian numbers: 00 00 00 04 is 4, 00 00 02 00 is 2 * 256 = 512, and 00 00
    // 00 04 is 4. The explicit length 12 is needed because the literal starts with a zero byte,
    // where a plain C string would end.
    EXPECT_EQ(image.substr(26, 12), std::string("\0\0\0\4\0\0\2\0\0\0\0\4", 12));
    // It holds the new vault's lock; once it goes, the vault opens by its path and is empty.
    ResultCatcher<OpenResult> locked;
    // The create's result still holds the file system, and with it the lock, so even the right
    // password must be turned away with vault_in_use.
    ops->open_vault(vault, PASSWORD, locked.callback());
    ASSERT_TRUE(locked.wait());
    EXPECT_EQ(locked.result().error_kind, ErrorKind::vault_in_use);
    // Drops the stored result and its shared pointer to the file system. Without this the vault
    // would stay locked and the next open would fail.
    catcher = {};
    auto vfs = open_vault_file(vault, PASSWORD);
    EXPECT_EQ(vfs->get_file_count(), 0u);
}

// Making a vault derives its key once: the open that follows the create reads the vault back
// through the file system the create delivered, under the key it derived.
TEST_F(DialogOperationsTest, TheOpenAfterACreateDerivesNoKey) {
    const auto vault = dir / "new.vault";
    ResultCatcher<CreateResult> created;
    // The counter is a running total for the process, so the test compares differences. Read
    // before the create, it takes in the create's own derivation.
    const std::uint64_t before = CryptoManager::derivations_started();
    ops->create_vault(vault, PASSWORD, created.callback());
    ASSERT_TRUE(created.wait());
    ASSERT_TRUE(created.result().success) << *created.result().error;
    ResultCatcher<OpenResult> opened;
    std::vector<std::string> steps;
    // This overload takes the file system itself, with neither path nor password.
    ops->open_vault(created.result().value, opened.callback(),
                    [&steps](const QString& text) { steps.push_back(text.toStdString()); });
    ASSERT_TRUE(opened.wait());
    ASSERT_TRUE(opened.result().success) << *opened.result().error;
    // The create accounts for the one derivation, which leaves none for the open.
    EXPECT_EQ(CryptoManager::derivations_started() - before, 1U);
    EXPECT_EQ(opened.result().value, created.result().value);
    EXPECT_EQ(opened.result().value->get_file_count(), 0u);
    // The same four steps as when opening by path, so a caller's status display needs no special
    // case for a new vault.
    EXPECT_EQ(steps, (std::vector<std::string>{"Öppnar valvfil...", "Skapar filsystem...",
                                               "Dekrypterar data...", "Laddar filer..."}));
}

// The open vault keeps its key: a save through it derives nothing, and the vault opens again.
TEST_F(DialogOperationsTest, ASaveWithoutPasswordSealsUnderTheOpenVaultsKey) {
    auto vfs = make_fast_vault(dir, PASSWORD, {{"/a.txt", "A"}, {"/b.txt", "BB"}});
    vfs->remove_file("/a.txt");
    ResultCatcher<SaveResult> saved;
    // Read after make_fast_vault, so that the derivation for setting up the vault does not count.
    const std::uint64_t before = CryptoManager::derivations_started();
    ops->save_vault(vfs, saved.callback());
    ASSERT_TRUE(saved.wait());
    ASSERT_TRUE(saved.result().success) << *saved.result().error;
    EXPECT_EQ(saved.result().value, "Valv sparat");
    EXPECT_EQ(CryptoManager::derivations_started() - before, 0U);
    // Releases the vault file, which open_vault_file could not lock while this file system holds
    // it.
    vfs.reset();
    EXPECT_EQ(open_vault_file(dir / "test.vault", PASSWORD)->list_files(),
              std::vector<std::string>{"/b.txt"});
}

// The folders above the file do not exist, so the vault file cannot be opened for writing. The
// worker's exception must reach the caller as a failed result.
TEST_F(DialogOperationsTest, CreateFailureArrivesAsResultAndClosesTheDialog) {
    ResultCatcher<CreateResult> catcher;
    ops->create_vault(dir / "no/such/folder/x.vault", PASSWORD, catcher.callback());
    ASSERT_TRUE(catcher.wait());
    EXPECT_FALSE(catcher.result().success);
    ASSERT_TRUE(catcher.result().error.has_value());
    // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(catcher.result().error->rfind("Failed to open vault file: ", 0), 0u)
        << *catcher.result().error;
    EXPECT_EQ(ops->progress_dialog(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A null file system must give an ordinary failed result through the completion call, not a crash
// or a call that never comes.
TEST_F(DialogOperationsTest, OperationsWithoutAnOpenVaultFail) {
    ResultCatcher<SaveResult> saved;
    ResultCatcher<RemoveResult> removed;
    ResultCatcher<AddResult> added;
    ResultCatcher<ExtractResult> extracted;
    ops->save_vault(nullptr, PASSWORD, saved.callback());
    ASSERT_TRUE(saved.wait());
    ops->remove_files(nullptr, {"/a"}, removed.callback());
    ASSERT_TRUE(removed.wait());
    // No file named "a" exists in the folder, yet the expected error is about the vault: the
    // missing vault is noticed before the source files are looked at. Add and extract show no
    // dialog and are started together here.
    ops->add_files(nullptr, {dir / "a"}, added.callback());
    ops->extract_files(nullptr, {"/a"}, dir.path().string(), extracted.callback());
    ASSERT_TRUE(added.wait());
    ASSERT_TRUE(extracted.wait());
    // A generic lambda, since the four result types differ in their value but share `success` and
    // `error`.
    const auto expect_no_vault = [](const auto& result) {
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.error, std::optional<std::string>("No open vault"));
    };
    expect_no_vault(saved.result());
    expect_no_vault(removed.result());
    expect_no_vault(added.result());
    expect_no_vault(extracted.result());
}

TEST_F(DialogOperationsTest, ChooserOffersAllFilesUnlessTypesAreGiven) {
    testing::ScopedScriptedDialogs dialogs;
    // One answer for two calls: the first call uses it up and the second finds the queue empty.
    dialogs->open_files_answers.push_back({"/x/a.txt", "/x/b.txt"});
    EXPECT_EQ(ops->show_multiple_files_dialog(QStringLiteral("Välj filer att lägga till")),
              (QStringList{"/x/a.txt", "/x/b.txt"}));
    // Nothing queued: the user cancels.
    EXPECT_TRUE(ops->show_multiple_files_dialog(QStringLiteral("Välj"),
                                                QList<FileFilter>{{"Bilder", "*.png *.jpg"}})
                    .isEmpty());
    // The calls are recorded in the order made, so index 0 is the call without filters and index 1
    // the one with "Bilder". The size checks come first because indexing past the end would crash
    // the test.
    const auto calls = dialogs->calls_of("open_files");
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].title, QStringLiteral("Välj filer att lägga till"));
    ASSERT_EQ(calls[0].filters.size(), 1);
    EXPECT_EQ(calls[0].filters[0].name, QStringLiteral("Alla filer"));
    EXPECT_EQ(calls[0].filters[0].pattern, QStringLiteral("*"));
    ASSERT_EQ(calls[1].filters.size(), 1);
    EXPECT_EQ(calls[1].filters[0].name, QStringLiteral("Bilder"));
    // Several patterns travel as one string separated by spaces and must arrive unchanged.
    EXPECT_EQ(calls[1].filters[0].pattern, QStringLiteral("*.png *.jpg"));
}

}  // namespace
}  // namespace dolbrix
