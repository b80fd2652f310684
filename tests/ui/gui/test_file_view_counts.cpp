// The file view's count beside the filter ("{shown} av {total} filer, {ticked} markerade", in the
// singular for one) as the filter and the ticks change, and the hint in the list of an empty
// vault.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/fake_screen_controller.h"
#include "support/file_view_rows.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"
#include "ui/gui/file_list_view.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

using testing::FakeScreenController;

struct CountCase {
    std::size_t shown, total, ticked;
    const char* text;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.text;
}

class CountText : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountText, UsesTheSingularForOne) {
    const CountCase& c = GetParam();
    EXPECT_EQ(MainInterface::count_text(c.shown, c.total, c.ticked), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(Counts, CountText,
                         ::testing::Values(CountCase{0, 0, 0, "0 av 0 filer, 0 markerade"},
                                           CountCase{1, 1, 1, "1 av 1 fil, 1 markerad"},
                                           CountCase{0, 1, 0, "0 av 1 fil, 0 markerade"},
                                           CountCase{1, 2, 1, "1 av 2 filer, 1 markerad"},
                                           CountCase{12, 40, 3, "12 av 40 filer, 3 markerade"},
                                           CountCase{40, 40, 40, "40 av 40 filer, 40 markerade"}));

std::vector<FileInfo> files_of(const testing::TempDir& dir,
                               std::initializer_list<const char*> paths) {
    VirtualFileSystem vfs(std::make_unique<VaultContainer>(dir / "unused.vault"));
    IndexJson files = IndexJson::object();
    for (const char* path : paths) {
        files[path] = IndexJson{{"offset", 0},
                                {"size", 10},
                                {"created", "2026-01-01 00:00:00"},
                                {"modified", "2026-01-01 00:00:00"},
                                {"mime_type", "text/plain"}};
    }
    VirtualFileSystemTestAccess::metadata(vfs) =
        IndexJson{{"timestamp", 1.5}, {"files", std::move(files)}};
    return vfs.files();
}

class FileViewCounts : public ::testing::Test {
  protected:
    FileViewCounts() {
        theme::apply_application_theme(*qApp);
        view.resize(800, 500);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    QString count() const { return view.count_label->text(); }

    // Pixels of the list's viewport that are neither its background nor dark: painted text.
    int text_pixels_in_middle() {
        QApplication::processEvents();
        const QImage image = view.file_list->viewport()->grab().toImage();
        const int mid = image.height() / 2;
        int n = 0;
        for (int y = mid - 20; y < mid + 20; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                n += image.pixelColor(x, y).lightness() > 110 ? 1 : 0;
            }
        }
        return n;
    }

    testing::TempDir dir;
    FakeScreenController app;
    MainInterface view{nullptr, app};
};

TEST_F(FileViewCounts, FollowTheFilterAndTheTicks) {
    view.show_files(files_of(dir, {"/rapport.pdf", "/arkiv/rapport-2025.pdf", "/bild.jpg"}));
    EXPECT_EQ(count(), QStringLiteral("3 av 3 filer, 0 markerade"));
    testing::click_tick_box(view, 0);
    EXPECT_EQ(count(), QStringLiteral("3 av 3 filer, 1 markerad"));
    QTest::mouseClick(view.select_all_button, Qt::LeftButton);
    EXPECT_EQ(count(), QStringLiteral("3 av 3 filer, 3 markerade"));
    // The ticked count is what the toolbar acts on: the rows the filter shows.
    view.filter_entry->setText(QStringLiteral("rapport"));
    EXPECT_EQ(count(), QStringLiteral("2 av 3 filer, 2 markerade"));
    view.filter_entry->setText(QStringLiteral("bild"));
    EXPECT_EQ(count(), QStringLiteral("1 av 3 filer, 1 markerad"));
    QTest::mouseClick(view.deselect_all_button, Qt::LeftButton);
    EXPECT_EQ(count(), QStringLiteral("1 av 3 filer, 0 markerade"));
    view.show_files(files_of(dir, {"/bild.jpg"}));
    EXPECT_EQ(count(), QStringLiteral("1 av 1 fil, 0 markerade"));
    // The count is whole beside the filter at the smallest window.
    QApplication::processEvents();
    EXPECT_GE(view.count_label->width(),
              view.count_label->fontMetrics().horizontalAdvance(count()));
}

TEST_F(FileViewCounts, AnEmptyVaultSaysHowToAddFiles) {
    view.show_files({});
    EXPECT_EQ(count(), QStringLiteral("0 av 0 filer, 0 markerade"));
    EXPECT_EQ(QString::fromUtf8(FileListView::EMPTY_VAULT_TEXT),
              QStringLiteral("Dra filer hit eller klicka Lägg till fil"));
    const int empty = text_pixels_in_middle();
    EXPECT_GT(empty, 50);
    // A vault with a file shows its row at the top and nothing in the middle.
    view.show_files(files_of(dir, {"/bild.jpg"}));
    EXPECT_EQ(text_pixels_in_middle(), 0);
    // So does a filter that shows none of a vault's files: the vault is not empty.
    view.filter_entry->setText(QStringLiteral("finns-inte"));
    EXPECT_EQ(view.file_model->rowCount(), 0);
    EXPECT_EQ(text_pixels_in_middle(), 0);
}

}  // namespace
}  // namespace dolbrix
