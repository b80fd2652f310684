// The file view's rows beyond a flat list: ticks and the buttons under a filter and an order
// (as a table of cases), folders shown before names, the filter field, sorting by the column
// titles, ticking from the keyboard, and ticking a row far down a long list.
#include <gtest/gtest.h>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include "core/vfs/vfs.h"
#include "support/fake_screen_controller.h"
#include "support/file_view_rows.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/file_list_view.h"
#include "ui/gui/main_interface.h"

namespace dolbrix {
namespace {

using testing::click_tick_box;
using testing::shown_column;
using testing::shown_paths;

// Builds one index record. A size or date that is not given leaves its key out altogether instead
// of storing a zero or an empty text, so entry(std::nullopt, nullptr) has only "offset" and
// "created".
IndexJson entry(std::optional<std::uint64_t> size, const char* modified) {
    IndexJson e{{"offset", 0}, {"created", "2026-01-01 00:00:00"}};
    if (size) {
        e["size"] = *size;
    }
    if (modified != nullptr) {
        e["modified"] = modified;
    }
    return e;
}

// Five files in the index's order, two of them with one name in different folders.
std::vector<FileInfo> five_files(const testing::TempDir& dir) {
    // The tests expect the rows in the order these keys are added. That order is sorted neither by
    // path, name, size nor date, so the vault's own order can be told from one that a sort has
    // produced.
    IndexJson files;
    // The values hold ties on purpose of the sort cases: the two rapport.txt share name and size,
    // and /b/rapport.txt shares its date with /mitt.bin. Changing one of them changes the expected
    // orders further down.
    files["/b/rapport.txt"] = entry(300, "2026-02-01 10:00:00");
    // The capital Z matters: a comparison by character code would put Zeta.txt before alfa.jpg,
    // while one that ignores case puts it last.
    files["/Zeta.txt"] = entry(10, "2026-01-01 10:00:00");
    files["/a/rapport.txt"] = entry(300, "2026-03-01 10:00:00");
    // The one record with neither size nor date, for the cases where a missing value is sorted.
    files["/bilder/2026/alfa.jpg"] = entry(std::nullopt, nullptr);
    files["/mitt.bin"] = entry(20000, "2026-02-01 10:00:00");
    VirtualFileSystem vfs(std::make_unique<VaultContainer>(dir / "unused.vault"));
    // The metadata is set directly through the test access, so the list needs no file to be added
    // or saved first. The records are moved from here, and the local variable must not be read
    // afterwards.
    VirtualFileSystemTestAccess::metadata(vfs) =
        IndexJson{{"timestamp", 1.5}, {"files", std::move(files)}};
    return vfs.files();
}

// Gives each test its own window, already exposed and filled with the five files in the vault's
// order, nothing ticked. Row numbers in the tests count from 0 in that order until a filter or a
// sort changes it.
class FileViewRows : public ::testing::Test {
  protected:
    FileViewRows() {
        view.resize(900, 600);
        view.show();
        // Clicks, focus and grabbed pictures need a window that is laid out and on screen. This is
        // an EXPECT because the ASSERT macros return from the function, which a constructor does
        // not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.show_files(five_files(dir));
    }

    // The two buttons must be enabled together. A difference fails the test here, and the caller
    // then goes on with the state of the extract button.
    bool can_act() const {
        EXPECT_EQ(view.extract_button->isEnabled(), view.delete_button->isEnabled());
        return view.extract_button->isEnabled();
    }

    testing::TempDir dir;
    // The view is given this object by reference, so it is declared before the view: members are
    // destroyed in reverse order, and the controller outlives the window.
    testing::FakeScreenController app;
    MainInterface view{nullptr, app};
};

// ---- ticks, the filter, the order and the two buttons, as a table -------------------------

struct TickCase {
    const char* name;
    // Runs on a view that already shows the five files. A row number in a step means the row's
    // place among the rows shown at that moment, not its place in the vault.
    std::function<void(MainInterface&)> steps;
    QStringList selected;  // what "Extrahera" and "Ta bort" act on, in the order shown
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of TickCase. Without
// it a failing case would be listed as raw bytes.
void PrintTo(const TickCase& c, std::ostream* os) {
    *os << c.name;
}

// Replaces the whole text in one go, without key events. An empty text brings all rows back.
void filter(MainInterface& v, const QString& text) {
    v.filter_entry->setText(text);
}
void click(QPushButton* b) {
    QTest::mouseClick(b, Qt::LeftButton);
}

// FileViewRows is already a ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in Test a second time and make the base class ambiguous.
class TickRules : public FileViewRows, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickRules, SelectionAndButtonsFollowTheShownTicks) {
    GetParam().steps(view);
    // The lists are compared in order, so a right set of files in the wrong order fails too.
    EXPECT_EQ(view.selected_files(), GetParam().selected);
    EXPECT_EQ(can_act(), !GetParam().selected.isEmpty());
    // Removing asks about exactly the files selected, and passes them on.
    if (!GetParam().selected.isEmpty()) {
        testing::ScopedScriptedDialogs dialogs;
        // The answer has to be queued before the click, because the question is asked and answered
        // while the click is being handled; the result is checked directly after it.
        dialogs->yes_no_answers.push_back(true);
        click(view.delete_button);
        // Fatal, since the next line reads element 0. It also shows that one click leads to one
        // removal call for the whole selection, not one per file.
        ASSERT_EQ(app.deleted.size(), 1u);
        EXPECT_EQ(app.deleted[0], GetParam().selected);
        EXPECT_EQ(
            dialogs->calls_of(QStringLiteral("ask_yes_no"))[0].text,
            QStringLiteral("Ta bort %1 fil(er) från valvet?").arg(GetParam().selected.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickRules,
    ::testing::Values(TickCase{"nothing ticked after an open", [](MainInterface&) {}, {}},
                      TickCase{"two ticks in list order, not click order",
                               [](MainInterface& v) {
                                   // Row 2 is /a/rapport.txt and row 0 is /b/rapport.txt. They are
                                   // ticked in that order, yet row 0 must come first in the
                                   // selection.
                                   click_tick_box(v, 2);
                                   click_tick_box(v, 0);
                               },
                               {"/b/rapport.txt", "/a/rapport.txt"}},
                      TickCase{"a second click unticks",
                               [](MainInterface& v) {
                                   click_tick_box(v, 1);
                                   click_tick_box(v, 1);
                               },
                               {}},
                      TickCase{"select all on a filtered list ticks the shown rows only",
                               [](MainInterface& v) {
                                   // The capitals also check that the filter ignores case. Two
                                   // rows remain, and clearing the filter afterwards shows that
                                   // the other three were left unticked.
                                   filter(v, "RAPPORT");
                                   click(v.select_all_button);
                                   filter(v, "");
                               },
                               {"/b/rapport.txt", "/a/rapport.txt"}},
                      TickCase{"a tick hidden by the filter is not acted on",
                               [](MainInterface& v) {
                                   click_tick_box(v, 1);  // Zeta.txt
                                   // With this filter the rows are /b/rapport.txt (0) and
                                   // /a/rapport.txt (1), so the next click on row 1 hits another
                                   // file than the click before it. Zeta.txt keeps its tick but is
                                   // left out of the selection while hidden.
                                   filter(v, "rapport");
                                   click_tick_box(v, 1);  // /a/rapport.txt
                               },
                               {"/a/rapport.txt"}},
                      TickCase{"a hidden tick comes back with its row",
                               [](MainInterface& v) {
                                   click_tick_box(v, 1);
                                   filter(v, "rapport");
                                   filter(v, "");
                               },
                               {"/Zeta.txt"}},
                      TickCase{"deselect all also unticks the hidden rows",
                               [](MainInterface& v) {
                                   click_tick_box(v, 1);
                                   filter(v, "rapport");
                                   click_tick_box(v, 0);
                                   click(v.deselect_all_button);
                                   // Clearing the filter is what makes the check work: a tick left
                                   // on the hidden Zeta.txt would only now enter the selection.
                                   filter(v, "");
                               },
                               {}},
                      TickCase{"a filter matching nothing leaves nothing to act on",
                               [](MainInterface& v) {
                                   click(v.select_all_button);
                                   // All five ticks are still set, but no row is shown, so the
                                   // selection is empty and both buttons must be disabled.
                                   filter(v, "finns-inte");
                               },
                               {}},
                      TickCase{"the selection follows the order shown",
                               [](MainInterface& v) {
                                   click(v.select_all_button);
                                   // The first click sorts ascending and the second descending:
                                   // 20000, 300, 300, 10 and last the missing size. The two files
                                   // of 300 bytes stay in the vault's order, /b before /a, also
                                   // when descending.
                                   click(v.size_header);
                                   click(v.size_header);  // largest first
                               },
                               {"/mitt.bin", "/b/rapport.txt", "/a/rapport.txt", "/Zeta.txt",
                                "/bilder/2026/alfa.jpg"}},
                      TickCase{"a tick stays with its file when the order changes",
                               [](MainInterface& v) {
                                   click_tick_box(v, 4);  // mitt.bin
                                   // Sorting by name moves mitt.bin from row 4 to row 1 and puts
                                   // Zeta.txt on row 4. A tick kept by row number would now select
                                   // Zeta.txt.
                                   click(v.name_header);
                               },
                               {"/mitt.bin"}},
                      TickCase{"a refresh unticks everything, hidden rows too",
                               [](MainInterface& v) {
                                   click(v.select_all_button);
                                   filter(v, "rapport");
                                   v._refresh_file_list();
                                   // Done after the refresh, so that a tick surviving on a row the
                                   // filter hid would show up in the selection.
                                   filter(v, "");
                               },
                               {}}));

// ---- folders --------------------------------------------------------------------------------

TEST_F(FileViewRows, FoldersAreShownBeforeTheNameInGrey) {
    // The path is split at its last slash: "/bilder/2026/alfa.jpg" gives the name "alfa.jpg" and
    // the folder "bilder/2026/", without the leading slash but with the trailing one. A file at
    // the top has an empty folder.
    EXPECT_EQ(shown_column(view, FileListModel::NAME),
              (QStringList{"rapport.txt", "Zeta.txt", "rapport.txt", "alfa.jpg", "mitt.bin"}));
    EXPECT_EQ(shown_column(view, FileListModel::NAME, FileListModel::FOLDER_ROLE),
              (QStringList{"b/", "", "a/", "bilder/2026/", ""}));

    // The two files named rapport.txt no longer paint alike, and the folder is in grey.
    const QImage list = view.file_list->viewport()->grab().toImage();
    // visualRect answers in viewport coordinates, which is why the viewport was grabbed and not
    // the whole list: the rectangle can then be cut straight out of the picture.
    const auto name_cell = [&](int row) {
        return list.copy(
            view.file_list->visualRect(view.file_model->index(row, FileListModel::NAME)));
    };
    // Rows 0 and 2 have the same name and neither is ticked, so the difference in this column has
    // to come from the folders "b/" and "a/".
    EXPECT_NE(name_cell(0), name_cell(2));
    // Counts exact matches only. The blended pixels at the edges of letters have other colours and
    // are not counted, and rgb() leaves alpha out of the comparison.
    const auto count_colour = [](const QImage& image, QColor colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                n += image.pixelColor(x, y).rgb() == colour.rgb() ? 1 : 0;
            }
        }
        return n;
    };
    const QColor grey = FileRowDelegate::folder_colour();
    // The number of grey pixels depends on the font, so the test only asks for some. The zero for
    // Zeta.txt shows that neither the background nor the name itself uses this grey.
    EXPECT_GT(count_colour(name_cell(3), grey), 0) << "bilder/2026/ in grey";
    EXPECT_EQ(count_colour(name_cell(1), grey), 0) << "Zeta.txt has no folder";
}

// ---- filter ---------------------------------------------------------------------------------

TEST_F(FileViewRows, TypingInTheFilterNarrowsTheRowsByNameAndFolder) {
    EXPECT_EQ(view.filter_entry->placeholderText(), QStringLiteral("Filtrera..."));
    // y() is counted from the parent widget, so this places the field above the titles only as
    // long as both have the same parent.
    EXPECT_LT(view.filter_entry->y(), view.list_header->y());
    QTest::keyClicks(view.filter_entry, QStringLiteral("ze"));
    EXPECT_EQ(shown_paths(view), QStringList{"/Zeta.txt"});
    QTest::keyClick(view.filter_entry, Qt::Key_Backspace);
    QTest::keyClick(view.filter_entry, Qt::Key_Backspace);
    EXPECT_EQ(view.file_model->rowCount(), 5);
    // A file name cannot contain a slash, so this text can match only if the filter looks at the
    // folder as well.
    QTest::keyClicks(view.filter_entry, QStringLiteral("BILDER/"));  // a folder, any case
    EXPECT_EQ(shown_paths(view), QStringList{"/bilder/2026/alfa.jpg"});
}

TEST_F(FileViewRows, TheFilterAndTheOrderStayOverARefreshAndGoAtLogOut) {
    view.filter_entry->setText(QStringLiteral("rapport"));
    // Both visible names are equal and keep the vault's order, so the paths alone cannot show
    // whether the sort survived the refresh. That is why the sort column is checked separately.
    QTest::mouseClick(view.name_header, Qt::LeftButton);
    view.show_files(five_files(dir));  // the refresh after a save
    EXPECT_EQ(shown_paths(view), (QStringList{"/b/rapport.txt", "/a/rapport.txt"}));
    EXPECT_EQ(view.file_model->sort_column(), FileListModel::NAME);

    view.clear_files();
    EXPECT_EQ(view.file_model->rowCount(), 0);
    EXPECT_TRUE(view.files().empty());
    EXPECT_TRUE(view.filter_entry->text().isEmpty());
    // QLineEdit::clear() can be undone, whereas setText() drops the undo history. How clear_files
    // empties the field therefore decides whether the old text can return.
    view.filter_entry->undo();  // a filter typed for the last vault does not come back
    EXPECT_TRUE(view.filter_entry->text().isEmpty());
    EXPECT_EQ(view.name_header->text(), QStringLiteral("Namn"));
    view.show_files(five_files(dir));
    EXPECT_EQ(shown_paths(view).size(), 5);
    // With the sort by name still active, /bilder/2026/alfa.jpg would be first.
    EXPECT_EQ(shown_paths(view).first(), QStringLiteral("/b/rapport.txt"));  // the vault's order
}

// ---- sorting --------------------------------------------------------------------------------

struct SortCase {
    const char* name;
    // The cases fill these by position, in the order size, name, date, and the test clicks the
    // titles in that same order whatever the case is called.
    int clicks_on_size = 0, clicks_on_name = 0, clicks_on_date = 0;
    QStringList order;
    QString arrowed;  // the title with the arrow, or empty
};

void PrintTo(const SortCase& c, std::ostream* os) {
    *os << c.name;
}

class Sorting : public FileViewRows, public ::testing::WithParamInterface<SortCase> {};

TEST_P(Sorting, ClickingAColumnTitleOrdersTheRows) {
    const SortCase& c = GetParam();
    for (int i = 0; i < c.clicks_on_size; ++i) {
        QTest::mouseClick(view.size_header, Qt::LeftButton);
    }
    for (int i = 0; i < c.clicks_on_name; ++i) {
        QTest::mouseClick(view.name_header, Qt::LeftButton);
    }
    for (int i = 0; i < c.clicks_on_date; ++i) {
        QTest::mouseClick(view.modified_header, Qt::LeftButton);
    }
    EXPECT_EQ(shown_paths(view), c.order);
    // Arrows are collected from all three titles, so one left behind on a column sorted earlier
    // fails the case.
    QStringList arrowed;
    for (const QPushButton* b : {view.name_header, view.size_header, view.modified_header}) {
        if (b->text().endsWith(QStringLiteral(" ▲")) || b->text().endsWith(QStringLiteral(" ▼"))) {
            arrowed << b->text();
        }
    }
    EXPECT_EQ(arrowed, c.arrowed.isEmpty() ? QStringList{} : QStringList{c.arrowed});
}

// Repeated clicks on one title go ascending, descending, then back to the vault's order.
// Descending is not the ascending list reversed, because equal values keep the vault's order both
// ways. In the last case one click on size is followed by two on name. Had the name title carried
// on from the size column's ascending state, its second click would have restored the vault's
// order; "Namn ▼" shows that it started afresh.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sorting,
    ::testing::Values(SortCase{"the vault's own order by default",
                               0,
                               0,
                               0,
                               {"/b/rapport.txt", "/Zeta.txt", "/a/rapport.txt",
                                "/bilder/2026/alfa.jpg", "/mitt.bin"},
                               ""},
                      // Equal names keep the vault's order; case does not count.
                      SortCase{"name, ascending",
                               0,
                               1,
                               0,
                               {"/bilder/2026/alfa.jpg", "/mitt.bin", "/b/rapport.txt",
                                "/a/rapport.txt", "/Zeta.txt"},
                               "Namn ▲"},
                      SortCase{"name, descending",
                               0,
                               2,
                               0,
                               {"/Zeta.txt", "/b/rapport.txt", "/a/rapport.txt", "/mitt.bin",
                                "/bilder/2026/alfa.jpg"},
                               "Namn ▼"},
                      SortCase{"name, a third click goes back to the vault's order",
                               0,
                               3,
                               0,
                               {"/b/rapport.txt", "/Zeta.txt", "/a/rapport.txt",
                                "/bilder/2026/alfa.jpg", "/mitt.bin"},
                               ""},
                      // A missing size comes before every real one.
                      SortCase{"size, ascending",
                               1,
                               0,
                               0,
                               {"/bilder/2026/alfa.jpg", "/Zeta.txt", "/b/rapport.txt",
                                "/a/rapport.txt", "/mitt.bin"},
                               "Storlek ▲"},
                      SortCase{"date, ascending, the missing one first",
                               0,
                               0,
                               1,
                               {"/bilder/2026/alfa.jpg", "/Zeta.txt", "/b/rapport.txt", "/mitt.bin",
                                "/a/rapport.txt"},
                               "Ändrad ▲"},
                      SortCase{"date, descending, equal dates in the vault's order",
                               0,
                               0,
                               2,
                               {"/a/rapport.txt", "/b/rapport.txt", "/mitt.bin", "/Zeta.txt",
                                "/bilder/2026/alfa.jpg"},
                               "Ändrad ▼"},
                      SortCase{"another column starts ascending",
                               1,
                               2,
                               0,
                               {"/Zeta.txt", "/b/rapport.txt", "/a/rapport.txt", "/mitt.bin",
                                "/bilder/2026/alfa.jpg"},
                               "Namn ▼"}));

// ---- keyboard -------------------------------------------------------------------------------

TEST_F(FileViewRows, SpaceTicksTheCurrentRowAndCtrlATicksAllShown) {
    FileListView* list = view.file_list;
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());
    // Sets a known starting point: two steps down from row 0 lead to row 2, /a/rapport.txt. The
    // steps themselves must not tick the rows they pass.
    list->setCurrentIndex(view.file_model->index(0, FileListModel::NAME));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(view.selected_files(), QStringList{"/a/rapport.txt"});
    EXPECT_TRUE(can_act());
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(view.selected_files().isEmpty());
    EXPECT_FALSE(can_act());

    // Hides alfa.jpg and mitt.bin, so Ctrl+A has three rows to tick and two it must leave alone.
    view.filter_entry->setText(QStringLiteral(".txt"));
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selected_files(),
              (QStringList{"/b/rapport.txt", "/Zeta.txt", "/a/rapport.txt"}));
    EXPECT_TRUE(can_act());
}

TEST_F(FileViewRows, CtrlAInTheFilterFieldSelectsItsTextNotTheRows) {
    view.filter_entry->setText(QStringLiteral("rapport"));
    view.filter_entry->setFocus();
    // The same keys tick rows when the list has focus. A shortcut that covered the whole window
    // would tick rows while the user is editing the filter.
    QTest::keyClick(view.filter_entry, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.filter_entry->selectedText(), QStringLiteral("rapport"));
    EXPECT_TRUE(view.selected_files().isEmpty());
}

// ---- a long list ----------------------------------------------------------------------------

TEST(FileViewLongList, AClickFarDownTicksTheRowUnderIt) {
    testing::TempDir dir;
    testing::FakeScreenController app;
    MainInterface view{nullptr, app};
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    IndexJson files;
    for (int i = 0; i < 500; ++i) {
        // The string_view points into a temporary string that lives until the end of the whole
        // assignment, so it is valid while the key is added. It must not be kept in a variable of
        // its own.
        files[std::string_view("/mapp" + std::to_string(i % 7) + "/fil" + std::to_string(i) +
                               ".txt")] =
            entry(static_cast<std::uint64_t>(i), "2026-01-01 00:00:00");
    }
    VirtualFileSystem vfs(std::make_unique<VaultContainer>(dir / "unused.vault"));
    VirtualFileSystemTestAccess::metadata(vfs) =
        IndexJson{{"timestamp", 1.5}, {"files", std::move(files)}};
    view.show_files(vfs.files());
    ASSERT_EQ(view.file_model->rowCount(), 500);
    // Numbering starts at 0 for rows and files alike, so row 437 holds fil437.txt, and 437 % 7 = 3
    // gives its folder, /mapp3. The row lies far below what the window shows at first.
    click_tick_box(view, 437);
    EXPECT_EQ(view.selected_files(), QStringList{"/mapp3/fil437.txt"});
    // Rows have one height, so the list is as long as its rows, not longer.
    EXPECT_EQ(view.file_list->verticalScrollBar()->maximum() + view.file_list->viewport()->height(),
              500 * (FileListView::ROW_HEIGHT + FileListView::ROW_GAP));
}

}  // namespace
}  // namespace dolbrix
