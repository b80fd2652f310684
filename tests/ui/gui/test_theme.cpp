// The look shared by both screens: colour names, status lines and button style sheets.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

// One row of the colour table. The expected text is compared with what QColor::name() returns, so
// it is written in the #rrggbb form.
struct ColourCase {
    const char* name;
    const char* expected;  // #rrggbb, or "" for an unknown name
};

// Readable case names in test listings.
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class ThemeColour : public ::testing::TestWithParam<ColourCase> {};

// Validity is asserted before the name is compared: name() of an invalid QColor is "#000000",
// which would pass for gray0.
TEST_P(ThemeColour, ResolvesTheNamesTheScreensUse) {
    const QColor c = theme::color(QString::fromLatin1(GetParam().name));
    if (*GetParam().expected == '\0') {
        EXPECT_FALSE(c.isValid());
    } else {
        ASSERT_TRUE(c.isValid());
        EXPECT_EQ(c.name(), QString::fromLatin1(GetParam().expected).toLower());
    }
}

// A numbered gray is that percentage of 255: gray60 gives 153, or 0x99, and gray50 gives 127.5,
// cut to 127, or 0x7f. The scale ends at 100, so gray101 must be refused. "green" and "gray"
// follow the X11 values #00ff00 and #bebebe, where Qt's own names give #008000 and #808080.
INSTANTIATE_TEST_SUITE_P(
    Names, ThemeColour,
    ::testing::Values(ColourCase{"gray60", "#999999"}, ColourCase{"gray50", "#7f7f7f"},
                      ColourCase{"gray40", "#666666"}, ColourCase{"grey60", "#999999"},
                      ColourCase{"gray0", "#000000"}, ColourCase{"gray100", "#ffffff"},
                      ColourCase{"gray101", ""}, ColourCase{"green", "#00ff00"},
                      ColourCase{"red", "#ff0000"}, ColourCase{"orange", "#ffa500"},
                      ColourCase{"darkred", "#8b0000"}, ColourCase{"gray", "#bebebe"},
                      ColourCase{"#00CED1", "#00ced1"}, ColourCase{"no-such-colour", ""}));

// The steps build on one label, each starting from the font that the step before left, so their
// order matters.
TEST(Theme, StatusKeepsTheFontWhileTheBoldFormSetsBold13) {
    QLabel label;
    theme::set_font(&label, 12);
    theme::set_status(&label, QStringLiteral("Utloggad"), QStringLiteral("green"));
    EXPECT_EQ(label.text(), QStringLiteral("Utloggad"));
    EXPECT_EQ(theme::text_color(&label), QColor(0, 255, 0));
    // A plain status changes text and colour only, so the 12 px set above must survive it.
    EXPECT_EQ(label.font().pixelSize(), 12);
    EXPECT_FALSE(label.font().bold());

    theme::set_status_bold(&label, QStringLiteral("Öppnar valv..."), QStringLiteral("#00CED1"));
    EXPECT_EQ(theme::text_color(&label), QColor(0x00, 0xCE, 0xD1));
    EXPECT_EQ(label.font().pixelSize(), 13);
    EXPECT_TRUE(label.font().bold());

    // A later plain status leaves the bold font in place.
    theme::set_status(&label, QStringLiteral("Fel"), QStringLiteral("red"));
    EXPECT_TRUE(label.font().bold());
    EXPECT_EQ(theme::text_color(&label), QColor(255, 0, 0));
}

TEST(Theme, ButtonStyleSheetCarriesFillHoverAndBorder) {
    theme::ButtonLook look;
    // In decimal the fill is 0x1e = 30, 0x3a = 58 and 0x8a = 138, the triple expected in the
    // disabled rule below.
    look.fill = QStringLiteral("#1e3a8a");
    look.hover = QStringLiteral("#1e40af");
    const QString css = theme::button_style_sheet(look);
    EXPECT_TRUE(css.contains(QStringLiteral("background-color: #1e3a8a")));
    // Selector and colour are matched as one string, so the hover colour cannot pass by turning up
    // in some other rule.
    EXPECT_TRUE(css.contains(QStringLiteral(":hover { background-color: #1e40af")));
    EXPECT_TRUE(css.contains(QStringLiteral("border: none")));
    // Disabled, the fill fades but keeps its hue.
    EXPECT_TRUE(css.contains(QStringLiteral("background-color: rgba(30, 58, 138, 40%)")));

    theme::ButtonLook clear;
    clear.fill = QStringLiteral("transparent");
    clear.border_width = 2;
    // Qt has no numbered grays among its colour names, so the sheet must carry the resolved
    // #999999 and not the name.
    clear.text_colour = QStringLiteral("gray60");
    const QString clear_css = theme::button_style_sheet(clear);
    EXPECT_TRUE(clear_css.contains(QStringLiteral("background-color: transparent")));
    EXPECT_TRUE(clear_css.contains(QStringLiteral("border: 2px solid")));
    EXPECT_TRUE(clear_css.contains(QStringLiteral("color: #999999")));

    // Without a hover colour of its own a filled button takes the theme's.
    theme::ButtonLook red;
    red.fill = QStringLiteral("red");
    EXPECT_TRUE(theme::button_style_sheet(red).contains(
        QStringLiteral(":hover { background-color: %1").arg(QColor(theme::ACCENT_HOVER).name())));
}

// The style, palette and font belong to the whole application and are not put back here, so tests
// that run later in the same process see them.
TEST(Theme, ApplicationThemeIsFusionDarkWithBlueAccentAndPixelFont) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    theme::apply_application_theme(*app);
    EXPECT_EQ(app->style()->name().toLower(), QStringLiteral("fusion"));
    const QPalette p = QApplication::palette();
    // Lightness runs from 0 to 255. The bounds ask only for a dark window with light text, which
    // leaves room to adjust the shades.
    EXPECT_LT(p.color(QPalette::Window).lightness(), 60);
    EXPECT_GT(p.color(QPalette::WindowText).lightness(), 180);
    EXPECT_EQ(p.color(QPalette::Highlight), QColor(theme::ACCENT));
    // pixelSize() is -1 for a font sized in points, so this also shows that the size was set in
    // pixels.
    EXPECT_EQ(QApplication::font().pixelSize(), theme::DEFAULT_FONT_PX);
}

}  // namespace
}  // namespace dolbrix
