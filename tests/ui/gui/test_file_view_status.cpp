// The file view's status row: every message is shown whole at the window's smallest and start
// sizes (wrapped, never shortened, percentage and time left included), inside the window and
// without pushing the toolbar away; a failure's detail line is drawn in its own smaller grey
// font; and nothing is left in it once the session ends.
#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "support/fake_screen_controller.h"
#include "ui/async_ops/progress_meter.h"
#include "ui/gui/file_list_view.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/status_labels.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

using testing::FakeScreenController;

// There is no space in this path, so a line that is narrower than the path has to be broken inside
// it.
const QString DEEP_FILE = QStringLiteral(
    "/home/anna/Dokument/projekt/kundmöten-2026/göteborg/anteckningar-från-mötet-i-göteborg-"
    "med-leverantören-och-styrelsen.txt");

// The longest messages of each operation, as the session writes them.
QStringList messages() {
    const QString progress_step = QStringLiteral("Lägger till fil 3/7...");
    // TheWrappingFollowsTheWidth takes the first entry and needs it to fill at least two lines at
    // a window width of 800 and to fit on one at 2400, so keep both in mind when changing the
    // order or that text. The figures come from figure_text, so that the tests measure the
    // program's own wording.
    return {
        QStringLiteral("Fel vid tillägg: Failed to add file: Source file does not exist: ") +
            DEEP_FILE,
        QStringLiteral("Kunde inte lägga till filerna.\nFailed to add file: Source path is not "
                       "a file: ") +
            DEEP_FILE,
        QStringLiteral("Fel vid sparande: Failed to save vault: Failed to write vault file: No "
                       "space left on device (/home/anna/Dokument/arkiv/mycket-langt-"
                       "katalognamn/ytterligare-en-niva/valv.vault)"),
        QStringLiteral("Fel vid extrahering: Failed to extract file: Unsafe extraction path: "
                       "/home/anna/Skrivbord/utdrag/arkiv/2025/bokslut/bilagor/"
                       "kvitton-och-underlag-för-hela-räkenskapsåret.pdf"),
        QStringLiteral("Fel vid borttagning: Failed to remove file: File not found in vault: "
                       "/arkiv/2025/bokslut/bilagor/kvitton-och-underlag-för-hela-"
                       "räkenskapsåret-inklusive-moms.pdf"),
        QStringLiteral("Lösenordet är bytt, men det gick inte att bekräfta att valvfilen nått "
                       "disken: Failed to change password: Failed to write vault file: "
                       "Input/output error"),
        QStringLiteral("Kunde inte byta lösenord: Failed to change password: Failed to write "
                       "vault file: No space left on device"),
        QStringLiteral("Fel vid radering: Permission denied when deleting file: ") + DEEP_FILE +
            QStringLiteral(" - Operation not permitted"),
        progress_step + QStringLiteral(" ") + figure_text({42, 3}),
        QStringLiteral("Extraherar fil 12345/67890... ") + figure_text({99, 3599}),
        QStringLiteral("Lägger till fil 3/7 (anteckningar-från-mötet-i-göteborg.txt)..., ") +
            figure_text({42, 3}),
        QStringLiteral("Säkerhetsraderar fil 3/7..."),
        // One word longer than any line: broken where it must be, not cut.
        QStringLiteral("Fel vid tillägg: ") + QString(300, QLatin1Char('x')),
    };
}

class FileViewStatus : public ::testing::Test {
  protected:
    // ASSERT_TRUE cannot be used in a constructor, so a window that is not exposed in time is
    // recorded and the test goes on. The body runs after `app` and `view` are built, in that
    // order.
    FileViewStatus() {
        view.resize(900, 600);  // the window's size at start
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // An unchecked cast: status_label must really point to a StatusLine, or the calls through the
    // result are undefined.
    StatusLine& status() { return *static_cast<StatusLine*>(view.status_label); }

    // Needed after a change of text or size and before geometry is read, which could otherwise
    // still be the old one.
    void settle() {
        // A new height travels up the layouts one posted request at a time.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // `widget` lies wholly inside the view.
    void expect_inside_view(const QWidget* widget) {
        // mapTo gives the corner in the view's own coordinates, however deep the widget is nested.
        // In a view 500 high, a label at y 480 that is 30 high ends at 510 and fails.
        const QRect in_view(widget->mapTo(&view, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(view.rect().contains(in_view))
            << widget->objectName().toStdString() << " at " << in_view.x() << "," << in_view.y()
            << " " << in_view.width() << "x" << in_view.height();
    }

    void expect_shown_whole(const QString& message) {
        SCOPED_TRACE(message.toStdString());
        EXPECT_EQ(view.status_label->text(), message);
        EXPECT_EQ(view.shown_status(), message);
        const QRect room = status().contentsRect();
        const QFontMetrics message_metrics(status().font());
        const QFontMetrics detail_metrics(status().detail_font());
        const std::vector<StatusLine::Line> lines = status().lines();
        ASSERT_FALSE(lines.empty());
        for (const StatusLine::Line& line : lines) {
            // Paragraph 0 is the message and later ones are the detail, in a smaller font, so a
            // line has to be measured in the font it is drawn with.
            const QFontMetrics& m = line.paragraph == 0 ? message_metrics : detail_metrics;
            // A space left at the break is not visible and may stick out, so it is trimmed off
            // before measuring.
            EXPECT_LE(m.horizontalAdvance(line.text.trimmed()), room.width())
                << line.text.toStdString();
            // U+2026 is the single ellipsis character that shortened text ends in. The messages
            // above are typed with three separate full stops, so finding it means that text was
            // cut.
            EXPECT_FALSE(line.text.contains(QChar(0x2026)));
        }
        EXPECT_LE(lines.back().top + lines.back().height, room.height());
        expect_inside_view(view.status_label);
        for (const QPushButton* b :
             {view.add_button, view.deselect_all_button, view.logout_button}) {
            expect_inside_view(b);
        }
        // The list keeps most of the window.
        EXPECT_GE(view.file_list_frame->height(), view.height() / 2);
    }

    FakeScreenController app;
    MainInterface view{nullptr, app};
};

TEST_F(FileViewStatus, EveryMessageIsShownWholeAtTheSmallestAndTheStartSize) {
    for (const QSize size : {QSize(800, 500), QSize(900, 600)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        for (const QString& message : messages()) {
            view.show_status(message, QStringLiteral("red"));
            settle();
            expect_shown_whole(message);
        }
    }
}

TEST_F(FileViewStatus, TheWrappingFollowsTheWidth) {
    const QString message = messages().front();
    view.show_status(message, QStringLiteral("red"));
    view.resize(800, 500);
    settle();
    // The count must come back to exactly this value at the end, so a height or a break kept from
    // the wide layout would show.
    const std::size_t narrow = status().lines().size();
    EXPECT_GE(narrow, 2u);
    expect_shown_whole(message);
    view.resize(2400, 500);
    settle();
    EXPECT_EQ(status().lines().size(), 1u);
    expect_shown_whole(message);
    view.resize(800, 500);
    settle();
    EXPECT_EQ(status().lines().size(), narrow);
}

TEST_F(FileViewStatus, MessagesOfOneAndTwoLinesLeaveTheToolbarWhereItIs) {
    view.resize(800, 500);
    settle();
    // Both rectangles are taken before this test sets a message. They can stay the same only if
    // the row keeps room for two lines from the start, and the empty string checks that it does
    // not give that room up again.
    const QRect toolbar = view.toolbar->geometry();
    const QRect list = view.file_list_frame->geometry();
    for (const QString& message :
         {QStringLiteral("Filer tillagda och sparade!"),
          QStringLiteral("Kunde inte spara ändringar.\nFailed to save vault: Failed to write "
                         "vault file: No space left on device"),
          QString()}) {
        view.show_status(message, QStringLiteral("green"));
        settle();
        EXPECT_EQ(view.toolbar->geometry(), toolbar) << message.toStdString();
        EXPECT_EQ(view.file_list_frame->geometry(), list) << message.toStdString();
    }
}

TEST_F(FileViewStatus, TheDetailAfterALineBreakIsItsOwnSmallerGreyLine) {
    view.resize(900, 600);
    view.show_status(QStringLiteral("Kunde inte spara ändringar.\nNo space left on device"),
                     QStringLiteral("red"));
    settle();
    const std::vector<StatusLine::Line> lines = status().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, QStringLiteral("Kunde inte spara ändringar."));
    EXPECT_EQ(lines[1].text, QStringLiteral("No space left on device"));
    EXPECT_EQ(lines[1].paragraph, 1);
    EXPECT_LT(status().detail_font().pixelSize(), status().font().pixelSize());
    EXPECT_EQ(theme::text_color(view.status_label), theme::color(QStringLiteral("red")));

    // The message is painted red, the detail grey and not red.
    const QImage image = view.status_label->grab().toImage();
    // `bottom` is excluded, and both ends are clamped to the image: from -2 to 20 in an image 18
    // high, rows 0 to 17 are read.
    auto count_pixels = [&](int top, int bottom, auto&& is) {
        int n = 0;
        for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                n += is(image.pixelColor(x, y)) ? 1 : 0;
            }
        }
        return n;
    };
    const QRect room = status().contentsRect();
    // The limits are wide because anti-aliasing blends the text with its background. A pixel of
    // (200, 40, 40) is red but not grey, as its red and blue differ by 160.
    auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; };
    auto grey = [](const QColor& c) {
        return c.lightness() > 120 && std::abs(c.red() - c.blue()) < 20 &&
               std::abs(c.red() - c.green()) < 20;
    };
    // Line tops count from the contents rectangle and image rows from the label's own top edge, so
    // the offset is added.
    const int message_top = room.top() + lines[0].top;
    const int detail_top = room.top() + lines[1].top;
    // The exact number of pixels depends on the font, so 20 is just a floor; the 0 below is
    // strict, as the detail must hold no red at all.
    EXPECT_GT(count_pixels(message_top, message_top + lines[0].height, red), 20);
    EXPECT_EQ(count_pixels(detail_top, detail_top + lines[1].height, red), 0);
    EXPECT_GT(count_pixels(detail_top, detail_top + lines[1].height, grey), 20);
}

TEST_F(FileViewStatus, EndingTheSessionLeavesNoStatusText) {
    view.show_files({});
    view.show_status(QStringLiteral("✓ Extraherade 1 fil(er) till /hem/anna/hemlig-plan.txt"),
                     QStringLiteral("green"));
    // The message names a file path, and the text could linger in the label, its tooltip or what
    // shown_status() returns, so each is checked.
    view.clear_files();
    EXPECT_TRUE(view.status_label->text().isEmpty());
    EXPECT_TRUE(view.status_label->toolTip().isEmpty());
    EXPECT_TRUE(view.shown_status().isEmpty());
    EXPECT_TRUE(view.count_label->text().isEmpty());
}

}  // namespace
}  // namespace dolbrix
