// The symbols at the start of the buttons' texts read on their fills: the cross of the green
// "Skapa nytt valv" is light, and "ℹ️" of the Manual and Om buttons on both screens is drawn in
// colour, as 📂 and 🔑 are.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include "support/fake_screen_controller.h"
#include "support/temp_dir.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

using testing::FakeScreenController;

// Pixels of `area` in the button's picture that pass `is`.
template <typename Test>
int pixels(QPushButton* button, QRect area, Test is) {
    const QImage image = button->grab().toImage();
    area &= image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += is(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return n;
}

bool coloured(const QColor& c) {
    return c.hsvSaturation() > 100 && c.value() > 80;
}

class ButtonSymbols : public ::testing::Test {
  protected:
    ButtonSymbols() {
        theme::apply_application_theme(*qApp);
        app.assets = dir / "assets";  // no logo there
        login.resize(900, 700);
        login.show();
        view.resize(900, 600);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&login));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    testing::TempDir dir;
    FakeScreenController app;
    LoginScreen login{nullptr, app};
    MainInterface view{nullptr, app};
};

TEST_F(ButtonSymbols, TheCrossOfSkapaNyttValvIsLightOnItsGreen) {
    QPushButton* button = login.create_vault_button;
    ASSERT_TRUE(button->text().endsWith(QStringLiteral(" Skapa nytt valv")));
    // The text is centred; the symbol is its first character.
    const QFontMetrics m(button->font());
    const int left = (button->width() - m.horizontalAdvance(button->text())) / 2;
    const QRect symbol(left - 2, 0, m.horizontalAdvance(button->text().left(1)) + 4,
                       button->height());
    const QColor fill = theme::color(QStringLiteral("#059669"));
    const int light = pixels(button, symbol, [&](const QColor& c) {
        return c.lightness() > fill.lightness() + 80 && c.hsvSaturation() < 80;
    });
    EXPECT_GT(light, 15);
    const int dark = pixels(button, symbol,
                            [&](const QColor& c) { return c.lightness() + 20 < fill.lightness(); });
    EXPECT_EQ(dark, 0);
}

TEST_F(ButtonSymbols, InformationIsDrawnInColourOnBothScreens) {
    for (QPushButton* button : {login.manual_button, login.about_button, view.manual_button}) {
        SCOPED_TRACE(button->text().toStdString());
        ASSERT_TRUE(button->text().startsWith(QStringLiteral("ℹ️ ")));
        EXPECT_GT(pixels(button, button->rect(), coloured), 15);
        // The space after it is as wide as the text font's, not the emoji font's.
        QFont text_font = button->font();
        text_font.setFamilies({});
        text_font.setFamily(QApplication::font().family());
        text_font.setWordSpacing(0);
        EXPECT_NEAR(QFontMetricsF(button->font()).horizontalAdvance(QStringLiteral("a b")),
                    QFontMetricsF(text_font).horizontalAdvance(QStringLiteral("a b")), 1.0);
        // The letters after it are the button's usual light text.
        EXPECT_GT(pixels(button, button->rect(),
                         [](const QColor& c) { return c.lightness() > 180 && !coloured(c); }),
                  15);
    }
}

TEST_F(ButtonSymbols, TheOtherEmojiKeepTheirColour) {
    for (QPushButton* button : {login.open_vault_button, view.password_button}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_GT(pixels(button, button->rect(), coloured), 15);
    }
}

}  // namespace
}  // namespace dolbrix
