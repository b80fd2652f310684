// The file view's status line: one line at any window width, long texts shortened in the middle
// with the whole text in the tooltip, and nothing left in it once the session ends.
#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include "support/fake_screen_controller.h"
#include "ui/gui/main_interface.h"

namespace dolbrix {
namespace {

using testing::FakeScreenController;

// The tests rely on its length and its ends: it must be too wide for the label in a 900 pixel
// window and fit in one of 2400, begin with "Kunde inte" and end with "(slut)".
const QString LONG_FAILURE = QStringLiteral(
    "Kunde inte spara ändringar: Failed to save vault: could not write "
    "/home/anna/Dokument/arkiv/mycket-langt-katalognamn/ytterligare-en-niva/valv.vault: "
    "No space left on device (slut)");

class FileViewStatus : public ::testing::Test {
  protected:
    FileViewStatus() {
        view.resize(900, 600);  // the window's size at start
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // The status line stays inside the toolbar and is no taller than one line of its font.
    void expect_one_line_in_toolbar() {
        QLabel* label = view.status_label;
        // The 4 pixels leave room for a small margin but not for a second line of text.
        EXPECT_LE(label->height(), QFontMetrics(label->font()).height() + 4);
        // The label's position is translated into the toolbar's coordinates first, so the check
        // also holds if the label sits in a nested widget. mapTo requires the toolbar to be an
        // ancestor of the label.
        const QRect in_toolbar(label->mapTo(view.toolbar, QPoint(0, 0)), label->size());
        EXPECT_TRUE(view.toolbar->rect().contains(in_toolbar));
        EXPECT_FALSE(view.shown_status().contains(QLatin1Char('\n')));
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(view.shown_status()),
                  label->contentsRect().width());
    }

    FakeScreenController app;
    // Declared after app, which it takes by reference, so that the window is destroyed first.
    MainInterface view{nullptr, app};
};

TEST_F(FileViewStatus, AShortTextIsShownWhole) {
    view.show_status(QStringLiteral("✓ Lade till 2 fil(er)!"), QStringLiteral("green"));
    EXPECT_EQ(view.shown_status(), QStringLiteral("✓ Lade till 2 fil(er)!"));
    expect_one_line_in_toolbar();
}

TEST_F(FileViewStatus, ALongTextKeepsItsBeginningAndEndOnOneLine) {
    view.show_status(LONG_FAILURE, QStringLiteral("red"));
    const QString shown = view.shown_status();
    EXPECT_NE(shown, LONG_FAILURE);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Kunde inte"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("(slut)"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The label's own text stays whole and only what is shown is shortened. Without the whole text
    // there would be nothing to lengthen again when the window grows.
    EXPECT_EQ(view.status_label->text(), LONG_FAILURE);
    EXPECT_EQ(view.status_label->toolTip(), LONG_FAILURE);
    expect_one_line_in_toolbar();
}

TEST_F(FileViewStatus, TheShorteningFollowsTheWidth) {
    view.show_status(LONG_FAILURE, QStringLiteral("red"));
    view.resize(800, 500);  // the window's smallest size
    // Lets pending layout and resize events run, so that the shortened text is read for the new
    // width.
    QCoreApplication::processEvents();
    const QString narrow = view.shown_status();
    EXPECT_NE(narrow, LONG_FAILURE);
    expect_one_line_in_toolbar();
    view.resize(2400, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.shown_status(), LONG_FAILURE);
    expect_one_line_in_toolbar();
    view.resize(800, 500);
    QCoreApplication::processEvents();
    // Going narrow, wide and narrow again must give the same text, which shows that each
    // shortening starts from the whole text and not from the last shortened one.
    EXPECT_EQ(view.shown_status(), narrow);
}

TEST_F(FileViewStatus, ALineBreakInATextDoesNotMakeASecondLine) {
    view.show_status(QStringLiteral("Fel vid sparande:\nslut"), QStringLiteral("red"));
    // The line break becomes a single space, so the words on either side do not run together.
    EXPECT_EQ(view.shown_status(), QStringLiteral("Fel vid sparande: slut"));
    expect_one_line_in_toolbar();
}

TEST_F(FileViewStatus, EndingTheSessionLeavesNoStatusText) {
    view.show_files({});
    view.show_status(QStringLiteral("✓ Extraherade 1 fil(er) till /hem/anna/hemlig-plan.txt"),
                     QStringLiteral("green"));
    // The path in the message would otherwise remain readable after the session, in the tooltip as
    // well as in the label, so both are checked along with the shown text.
    view.clear_files();
    EXPECT_TRUE(view.status_label->text().isEmpty());
    EXPECT_TRUE(view.status_label->toolTip().isEmpty());
    EXPECT_TRUE(view.shown_status().isEmpty());
}

}  // namespace
}  // namespace dolbrix
