// The vault file view: rows built from the file system's index, tick boxes and the selection,
// the toolbar's requests to the controller, busy state and status line.
#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/vfs/vfs.h"
#include "support/fake_screen_controller.h"
#include "support/file_view_rows.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

using testing::FakeScreenController;
using testing::ScopedScriptedDialogs;
using testing::shown_column;
using testing::shown_paths;
using testing::TempDir;

// The listing of a file system whose index is written directly, so the view sees exactly these
// entries.
std::vector<FileInfo> files_of(const TempDir& dir, IndexJson files) {
    // The file system lives only for this call. The path merely gives the container a name inside
    // the temporary folder; nothing in this function writes a vault there.
    VirtualFileSystem vfs(std::make_unique<VaultContainer>(dir / "unused.vault"));
    // The whole index is replaced in one assignment, so nothing the constructor may have put there
    // can show up as a row.
    VirtualFileSystemTestAccess::metadata(vfs) =
        IndexJson{{"timestamp", 1.5}, {"files", std::move(files)}};
    return vfs.files();
}

// Builds one well-formed index entry. A null `modified` leaves the key out altogether instead of
// storing an empty value, which is how a file without a date is made. Every entry gets offset 0,
// so these entries are good for listing but not for reading contents.
IndexJson entry(std::uint64_t size, const char* modified) {
    IndexJson e{{"offset", 0}, {"size", size}, {"created", "2026-01-01 00:00:00"}};
    if (modified != nullptr) {
        e["modified"] = modified;
    }
    e["mime_type"] = "application/octet-stream";
    return e;
}

// Googletest builds a new fixture for each test, so each one starts with an unfilled view and a
// new fake controller. The member order matters: `view` is declared last and therefore destroyed
// first, while the controller it was given and the scripted dialogs still exist.
class MainInterfaceTest : public ::testing::Test {
  protected:
    // The view gets a fixed size and is shown at once, because the tests compare positions and
    // heights, which mean little before the layout has run, and send mouse clicks to its buttons.
    MainInterfaceTest() {
        view = std::make_unique<MainInterface>(nullptr, app);
        view->resize(900, 600);
        view->show();
    }

    // Four listed files; a key that is not in normalized form cannot be acted on and is left out.
    void open_four_files() {
        IndexJson files;
        // The order of these assignments is the order of the rows, so it must not be sorted. With
        // the third key dropped the rows are 0 for /docs/rapporter/rapport.pdf, 1 for /a.txt, 2
        // for /b/rapport.pdf and 3 for /nodate.bin; the tests below tick by these numbers. Two
        // paths share the name rapport.pdf, so a selection kept by name alone would mix them up.
        files["/docs/rapporter/rapport.pdf"] = entry(1280, "2026-03-07 09:05:41");
        files["/a.txt"] = entry(0, "2026-03-07 09:05:42");
        files["relative/ignored.txt"] = entry(1, "2026-03-07 09:05:43");
        // The `ull` suffix is needed: 5 << 30 is 5368709120, which does not fit a 32-bit int.
        files["/b/rapport.pdf"] = entry(5ull << 30, "2026-03-07 09:05:44");
        files["/nodate.bin"] = entry(2048, nullptr);
        view->show_files(files_of(dir, files));
    }

    // Clicks the box instead of setting a state, so a second call on the same row removes the
    // tick.
    void tick(int row) { testing::click_tick_box(*view, row); }

    int row_count() const { return view->file_model->rowCount(); }

    TempDir dir;
    ScopedScriptedDialogs dialogs;
    FakeScreenController app;
    std::unique_ptr<MainInterface> view;
};

TEST_F(MainInterfaceTest, StartsEmptyWithEveryButtonEnabledAndTheLayoutTexts) {
    EXPECT_EQ(row_count(), 0);
    EXPECT_TRUE(view->selected_files().isEmpty());
    EXPECT_EQ(view->status_label->text(), QString());
    // Before the first listing, extract and delete are enabled too, even though nothing is
    // selected. They turn dependent on the selection once files are shown or a selection button is
    // clicked.
    for (QPushButton* b :
         {view->add_button, view->extract_button, view->delete_button, view->select_all_button,
          view->deselect_all_button, view->manual_button, view->logout_button}) {
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    }
    const QStringList toolbar{view->add_button->text(), view->extract_button->text(),
                              view->delete_button->text(), view->select_all_button->text(),
                              view->deselect_all_button->text()};
    EXPECT_EQ(toolbar, (QStringList{"Lägg till fil", "Extrahera", "Ta bort", "Välj alla",
                                    "Avmarkera alla"}));
    EXPECT_EQ(view->add_button->width(), 120);
    EXPECT_EQ(view->select_all_button->width(), 100);
    EXPECT_LT(view->add_button->x(), view->extract_button->x());
    // The status has a row of its own between the toolbar and the footer.
    const int status_top = view->status_label->mapTo(view.get(), QPoint(0, 0)).y();
    // Positions are mapped into the view's coordinates, since y() alone is relative to each
    // widget's own parent. The point (0, height) is the toolbar's lower edge, so the status row
    // may touch the toolbar but not overlap it.
    EXPECT_GE(status_top, view->toolbar->mapTo(view.get(), QPoint(0, view->toolbar->height())).y());
    EXPECT_LE(status_top + view->status_label->height(),
              view->footer->mapTo(view.get(), QPoint(0, 0)).y());
    EXPECT_EQ(view->manual_button->text(), QStringLiteral("ℹ️ Manual"));
    EXPECT_EQ(view->logout_button->text(), QStringLiteral("⌧ Logga ut"));
    EXPECT_EQ(view->logout_button->size(), QSize(100, 30));
    EXPECT_EQ(view->footer_label->text(), QStringLiteral("Dolbrix v1.0 © 2026 Dolbrix-projektet"));
    EXPECT_GT(view->footer_label->x(), view->logout_button->x());
    EXPECT_EQ(view->list_header->height(), 30);
    EXPECT_EQ(view->toolbar->height(), 50);
    EXPECT_EQ(view->footer->height(), 40);
}

TEST_F(MainInterfaceTest, ListsTheIndexInOrderWithNameSizeAndDate) {
    open_four_files();
    ASSERT_EQ(row_count(), 4);
    EXPECT_EQ(shown_paths(*view), (QStringList{"/docs/rapporter/rapport.pdf", "/a.txt",
                                               "/b/rapport.pdf", "/nodate.bin"}));
    EXPECT_EQ(shown_column(*view, FileListModel::NAME),
              (QStringList{"rapport.pdf", "a.txt", "rapport.pdf", "nodate.bin"}));
    // Units step by 1024 with one decimal: 1280 / 1024 = 1.25 reads "1.2 KB", not 1.3, and 2048
    // reads "2.0 KB". Plain bytes carry no decimal, as in "0 B".
    EXPECT_EQ(shown_column(*view, FileListModel::SIZE),
              (QStringList{"1.2 KB", "0 B", "5.0 GB", "2.0 KB"}));
    EXPECT_EQ(
        shown_column(*view, FileListModel::MODIFIED),
        (QStringList{"2026-03-07 09:05:41", "2026-03-07 09:05:42", "2026-03-07 09:05:44", ""}));
    for (int row = 0; row < row_count(); ++row) {
        EXPECT_FALSE(view->file_model->is_ticked(row));
        // The tick column carries its state in the check role alone; its display text must stay
        // empty, or words would appear beside the box.
        const QModelIndex box = view->file_model->index(row, FileListModel::TICK);
        EXPECT_EQ(box.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        EXPECT_EQ(box.data(Qt::DisplayRole).toString(), QString());
        EXPECT_TRUE(box.flags().testFlag(Qt::ItemIsUserCheckable));
    }
    // Right after an open nothing is ticked and the two buttons wait for a selection.
    EXPECT_TRUE(view->selected_files().isEmpty());
    EXPECT_FALSE(view->extract_button->isEnabled());
    EXPECT_FALSE(view->delete_button->isEnabled());
}

TEST_F(MainInterfaceTest, DamagedEntriesAreShownWithoutSizeOrDateAndNamesStayPlainText) {
    IndexJson files;
    // Both fields have the wrong type here: text for the size and a number for the date. The next
    // entry has a negative size but a valid date. A bad field blanks its own cell only, so neither
    // row is lost and the second keeps its date.
    files["/<img src=x>fet.txt"] = IndexJson{{"size", "stor"}, {"modified", 17}};
    files["/negativ"] = IndexJson{{"size", -5}, {"modified", "2026-01-01 00:00:00"}};
    view->show_files(files_of(dir, files));
    ASSERT_EQ(row_count(), 2);
    EXPECT_EQ(shown_column(*view, FileListModel::NAME),
              (QStringList{"<img src=x>fet.txt", "negativ"}));
    EXPECT_EQ(shown_column(*view, FileListModel::SIZE), (QStringList{"", ""}));
    EXPECT_EQ(shown_column(*view, FileListModel::MODIFIED),
              (QStringList{"", "2026-01-01 00:00:00"}));
    // A tooltip takes text that looks like markup as markup: the path goes in escaped.
    const QString tip =
        view->file_model->index(0, FileListModel::NAME).data(Qt::ToolTipRole).toString();
    // The name column shows the raw text while the tooltip holds the escaped form, so both sides
    // are checked: the escaped path is present and no literal tag is left.
    EXPECT_TRUE(tip.contains(QStringLiteral("/&lt;img src=x&gt;fet.txt"))) << tip.toStdString();
    EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << tip.toStdString();
}

TEST_F(MainInterfaceTest, SelectionFollowsListOrderNotClickOrder) {
    open_four_files();
    // The lower row is ticked first on purpose. Once row 0 is ticked as well, its path must come
    // first, which a list kept in click order would get wrong.
    tick(2);
    EXPECT_EQ(view->selected_files(), QStringList{"/b/rapport.pdf"});
    EXPECT_TRUE(view->extract_button->isEnabled());
    EXPECT_TRUE(view->delete_button->isEnabled());
    tick(0);
    EXPECT_EQ(view->selected_files(),
              (QStringList{"/docs/rapporter/rapport.pdf", "/b/rapport.pdf"}));
    // Unticking one of two rows must leave the other selected; the buttons go off again only when
    // the last tick is gone.
    tick(2);
    EXPECT_EQ(view->selected_files(), QStringList{"/docs/rapporter/rapport.pdf"});
    tick(0);
    EXPECT_TRUE(view->selected_files().isEmpty());
    EXPECT_FALSE(view->extract_button->isEnabled());
    EXPECT_FALSE(view->delete_button->isEnabled());
}

TEST_F(MainInterfaceTest, SelectAllAndDeselectAll) {
    // With no rows there is nothing to tick, yet the click still re-evaluates the buttons: extract
    // and delete go from their enabled start state to disabled.
    QTest::mouseClick(view->select_all_button, Qt::LeftButton);
    EXPECT_TRUE(view->selected_files().isEmpty());
    EXPECT_FALSE(view->extract_button->isEnabled());
    EXPECT_FALSE(view->delete_button->isEnabled());

    open_four_files();
    // One row is ticked beforehand to show that selecting all sets the ticks and does not flip
    // them; flipping would leave /nodate.bin out.
    tick(3);
    QTest::mouseClick(view->select_all_button, Qt::LeftButton);
    EXPECT_EQ(view->selected_files(), (QStringList{"/docs/rapporter/rapport.pdf", "/a.txt",
                                                   "/b/rapport.pdf", "/nodate.bin"}));
    EXPECT_TRUE(view->delete_button->isEnabled());
    QTest::mouseClick(view->deselect_all_button, Qt::LeftButton);
    EXPECT_TRUE(view->selected_files().isEmpty());
    for (int row = 0; row < row_count(); ++row) {
        EXPECT_FALSE(view->file_model->is_ticked(row));
    }
    EXPECT_FALSE(view->extract_button->isEnabled());
}

TEST_F(MainInterfaceTest, RefreshAndNewFileSystemUntickEverything) {
    open_four_files();
    tick(0);
    tick(1);
    // A refresh rebuilds the same four rows but drops their ticks, so a caller that needs the
    // selection has to read it before refreshing.
    view->_refresh_file_list();
    EXPECT_EQ(row_count(), 4);
    EXPECT_TRUE(view->selected_files().isEmpty());
    EXPECT_FALSE(view->delete_button->isEnabled());

    // Row 1 is ticked just before a listing with a single row replaces the old one, so a tick
    // remembered by row number would point past the end.
    tick(1);
    IndexJson other;
    other["/ny.txt"] = entry(10, "2026-01-01 00:00:00");
    view->show_files(files_of(dir, other));
    ASSERT_EQ(row_count(), 1);
    EXPECT_TRUE(view->selected_files().isEmpty());
    // Nothing of the earlier selection can be acted on.
    dialogs->yes_no_answers.push_back(true);
    // A "yes" is already queued, so if a question did appear it would be answered and the deletion
    // would show up in the fake controller.
    QTest::mouseClick(view->delete_button, Qt::LeftButton);
    EXPECT_TRUE(app.deleted.empty());
    EXPECT_TRUE(dialogs->calls.isEmpty());
}

TEST_F(MainInterfaceTest, AddAsksForFilesAndPassesThemInOrder) {
    // Without a file system nothing is asked.
    QTest::mouseClick(view->add_button, Qt::LeftButton);
    EXPECT_TRUE(dialogs->calls.isEmpty());

    open_four_files();
    QTest::mouseClick(view->add_button, Qt::LeftButton);  // cancelled
    // With no answer queued the scripted dialog acts as cancelled. The call is still recorded,
    // which is why two calls are counted further down and the answered one is calls[1].
    EXPECT_TRUE(app.added.empty());

    dialogs->open_files_answers.push_back({"/home/u/b.txt", "/home/u/å ä.txt", "/home/u/a.txt"});
    QTest::mouseClick(view->add_button, Qt::LeftButton);
    const auto calls = dialogs->calls_of(QStringLiteral("open_files"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].title, QStringLiteral("Välj filer att lägga till"));
    ASSERT_EQ(app.added.size(), 1u);
    // All three files arrive in one request, in the order the dialog gave them: b.txt stays ahead
    // of a.txt. The middle name has a space and non-ASCII letters, which must survive the
    // conversion from QString to a path.
    EXPECT_EQ(app.added[0], (std::vector<std::filesystem::path>{"/home/u/b.txt", "/home/u/å ä.txt",
                                                                "/home/u/a.txt"}));
}

TEST_F(MainInterfaceTest, ExtractShowsItsStatusOnlyAfterAFolderWasChosen) {
    open_four_files();
    tick(2);
    tick(0);
    QTest::mouseClick(view->extract_button, Qt::LeftButton);  // folder dialog cancelled
    // Cancelling must leave the status empty, since no work was started that could later replace a
    // message.
    EXPECT_EQ(view->status_label->text(), QString());
    EXPECT_TRUE(app.extracted.empty());

    dialogs->folder_answers.push_back(QStringLiteral("/tmp/ut"));
    QTest::mouseClick(view->extract_button, Qt::LeftButton);
    const auto calls = dialogs->calls_of(QStringLiteral("choose_folder"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].title, QStringLiteral("Välj extraheringsmapp"));
    EXPECT_EQ(view->status_label->text(), QStringLiteral("Extraherar 2 fil(er)..."));
    EXPECT_EQ(theme::text_color(view->status_label), QColor(0x00, 0xCE, 0xD1));
    EXPECT_TRUE(view->status_label->font().bold());
    EXPECT_EQ(view->status_label->font().pixelSize(), 13);
    ASSERT_EQ(app.extracted.size(), 1u);
    // Row 2 was ticked before row 0, yet the request lists the paths in row order, the same as the
    // selection does.
    EXPECT_EQ(app.extracted[0].vault_paths,
              (QStringList{"/docs/rapporter/rapport.pdf", "/b/rapport.pdf"}));
    EXPECT_EQ(app.extracted[0].target_folder, QStringLiteral("/tmp/ut"));
}

TEST_F(MainInterfaceTest, RemoveAsksBekraftaAndActsOnlyOnYes) {
    open_four_files();
    tick(0);
    tick(1);
    tick(3);
    dialogs->yes_no_answers.push_back(false);
    QTest::mouseClick(view->delete_button, Qt::LeftButton);
    auto calls = dialogs->calls_of(QStringLiteral("ask_yes_no"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].title, QStringLiteral("Bekräfta"));
    EXPECT_EQ(calls[0].text, QStringLiteral("Ta bort 3 fil(er) från valvet?"));
    EXPECT_TRUE(app.deleted.empty());
    // Answering no keeps the ticks, so the second click below asks about the same three files
    // without ticking them again.
    EXPECT_EQ(view->selected_files().size(), 3);

    dialogs->yes_no_answers.push_back(true);
    QTest::mouseClick(view->delete_button, Qt::LeftButton);
    ASSERT_EQ(app.deleted.size(), 1u);
    EXPECT_EQ(app.deleted[0],
              (QStringList{"/docs/rapporter/rapport.pdf", "/a.txt", "/nodate.bin"}));
}

TEST_F(MainInterfaceTest, BusyDisablesWorkAndLogOutUntilTheChainEnds) {
    open_four_files();
    tick(1);
    // A row is ticked first, so extract and delete would be enabled if only the selection counted;
    // finding them disabled shows that the busy state overrides it.
    view->set_busy(true);
    for (QPushButton* b :
         {view->add_button, view->extract_button, view->delete_button, view->logout_button}) {
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    }
    // Ticking still works and keeps the two buttons disabled meanwhile.
    EXPECT_TRUE(view->select_all_button->isEnabled());
    QTest::mouseClick(view->select_all_button, Qt::LeftButton);
    EXPECT_EQ(view->selected_files().size(), 4);
    // Each change of the ticks re-evaluates these buttons, and that path has to respect the busy
    // state too, or selecting all would switch them on in the middle of the work.
    EXPECT_FALSE(view->extract_button->isEnabled());
    QTest::mouseClick(view->logout_button, Qt::LeftButton);
    EXPECT_EQ(app.logouts, 0);

    view->set_busy(false);
    for (QPushButton* b :
         {view->add_button, view->extract_button, view->delete_button, view->logout_button}) {
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    }
    // The end of the busy state must not simply enable everything. With no ticks left, extract
    // stays disabled while add, which needs no selection, comes back.
    QTest::mouseClick(view->deselect_all_button, Qt::LeftButton);
    view->set_busy(true);
    view->set_busy(false);
    EXPECT_FALSE(view->extract_button->isEnabled());
    EXPECT_TRUE(view->add_button->isEnabled());
}

TEST_F(MainInterfaceTest, FooterButtonsCallTheController) {
    QTest::mouseClick(view->manual_button, Qt::LeftButton);
    QTest::mouseClick(view->logout_button, Qt::LeftButton);
    EXPECT_EQ(app.manuals, 1);
    EXPECT_EQ(app.logouts, 1);
    // The about counter stays at zero, so neither footer button is wired to the wrong request.
    EXPECT_EQ(app.abouts, 0);
}

TEST_F(MainInterfaceTest, StatusIsAlwaysBold13InTheGivenColour) {
    view->show_status(QStringLiteral("Fel vid sparande: <i>x</i>"), QStringLiteral("red"));
    EXPECT_EQ(view->status_label->text(), QStringLiteral("Fel vid sparande: <i>x</i>"));
    // text() returns the same string whatever the format, so this check is what shows that the
    // tags are displayed as characters and not rendered as italics.
    EXPECT_EQ(view->status_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(theme::text_color(view->status_label), QColor(255, 0, 0));
    EXPECT_TRUE(view->status_label->font().bold());
    EXPECT_EQ(view->status_label->font().pixelSize(), 13);
    view->show_status(QStringLiteral("Säkerhetsraderar fil 1/2..."), QStringLiteral("orange"));
    EXPECT_EQ(theme::text_color(view->status_label), QColor(255, 165, 0));
    // Leaving out the colour gives black, and does not keep the orange of the message before.
    view->show_status(QStringLiteral("standard"));
    EXPECT_EQ(theme::text_color(view->status_label), QColor(0, 0, 0));
}

}  // namespace
}  // namespace dolbrix
