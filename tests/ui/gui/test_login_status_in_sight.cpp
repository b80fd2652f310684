// The login screen's status line is in sight, whole, at the window's smallest size and at its
// size at start, in every state: the action selection (also with a full list of recent vaults),
// the password input of an open and that of a create with its confirmation and strength meter.
// Whole means every line of the text at the label's width, the technical detail after "\n"
// included, and the label's rectangle inside the scroll area's viewport with nothing over it.
#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <string>

#include "support/event_loop.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/password_strength.h"
#include "ui/gui/recent_vaults.h"
#include "ui/gui/recent_vaults_panel.h"
#include "ui/gui/status_labels.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

QString qpath(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

struct State {
    const char* name;
    std::function<void(testing::ScriptedDialogs&, VaultApp&, const testing::TempDir&)> enter;
};

const State STATES[] = {
    {"action selection", [](auto&, VaultApp&, const testing::TempDir&) {}},
    {"action selection with eight recent vaults",
     [](auto&, VaultApp& app, const testing::TempDir& dir) {
         for (int i = 0; i < recent_vaults::MAX_ENTRIES; ++i) {
             recent_vaults::remember(qpath(dir / ("valv-" + std::to_string(i) + ".vault")));
         }
         app.login_screen->reload_recent_vaults();
     }},
    {"open's password input",
     [](testing::ScriptedDialogs& dialogs, VaultApp& app, const testing::TempDir& dir) {
         const auto vault = dir / "huvud.vault";
         testing::create_fast_vault_file(vault, "lösen");
         dialogs.open_file_answers.push_back(qpath(vault));
         QTest::mouseClick(app.login_screen->open_vault_button, Qt::LeftButton);
     }},
    {"create's password input",
     [](testing::ScriptedDialogs& dialogs, VaultApp& app, const testing::TempDir& dir) {
         dialogs.save_file_answers.push_back(qpath(dir / "nytt"));
         QTest::mouseClick(app.login_screen->create_vault_button, Qt::LeftButton);
         QTest::keyClicks(app.login_screen->password_entry, "Xk9qL");
     }},
};

const QString MESSAGES[] = {
    QStringLiteral("Kunde inte öppna valv: fel lösenord eller skadad valvfil"),
    QStringLiteral("Lösenorden matchar inte"),
    QStringLiteral("Filen är inte ett Dolbrix-valv.\nKunde inte öppna valv: Failed to load vault: "
                   "Invalid vault file: wrong magic bytes"),
    QStringLiteral("Öppnar valv... 42 %, cirka 12 s kvar"),
    QStringLiteral("Kunde inte öppna valv: /home/anna/ett/mycket/langt/katalognamn/utan/"
                   "mellanslag/som/inte/kan/brytas/vid/ett/ord/valv.vault"),
};

// Where the label's text is not fully shown, or is hidden, or lies outside the visible window.
std::string problems(VaultApp& app) {
    LoginScreen& login = *app.login_screen;
    auto* label = dynamic_cast<StatusLine*>(login.status_label);
    if (label == nullptr) {
        return "the status line is no StatusLine";
    }
    std::string out;
    if (!label->isVisible()) {
        out += "not visible; ";
    }
    if (label->shown_text() != label->text()) {
        out += "shown: '" + label->shown_text().toStdString() + "'; ";
    }
    const int room = label->contentsRect().width();
    for (const StatusLine::Line& line : label->lines()) {
        const QFont font = line.paragraph == 0 ? label->font() : label->detail_font();
        if (QFontMetrics(font).horizontalAdvance(line.text.trimmed()) > room) {
            out += "line wider than the label: '" + line.text.toStdString() + "'; ";
        }
    }
    const QRect in_window(label->mapTo(&app, QPoint(0, 0)), label->size());
    if (!app.rect().contains(in_window)) {
        out += "outside the window; ";
    }
    QWidget* viewport = login.scroll_area->viewport();
    const QRect viewport_in_window(viewport->mapTo(&app, QPoint(0, 0)), viewport->size());
    if (!viewport_in_window.contains(in_window)) {
        out += "outside the scroll area's viewport; ";
    }
    if (login.scroll_area->verticalScrollBar()->isVisible()) {
        out += "the screen scrolls; ";
    }
    // Nothing lies over the label: at its corners and the middle of each line, the widget
    // under the point is the label itself.
    std::vector<QPoint> probes{{1, 1}, {label->width() - 2, label->height() - 2}};
    for (const StatusLine::Line& line : label->lines()) {
        probes.emplace_back(label->width() / 2, line.top + line.height / 2);
    }
    for (const QPoint& p : probes) {
        if (app.childAt(label->mapTo(&app, p)) != label) {
            out += "covered; ";
            break;
        }
    }
    // The buttons of each state stay in sight as well.
    for (QWidget* button :
         {static_cast<QWidget*>(login.open_vault_button),
          static_cast<QWidget*>(login.create_vault_button),
          static_cast<QWidget*>(login.confirm_button), static_cast<QWidget*>(login.back_button)}) {
        if (button->isVisible() && !viewport_in_window.contains(
                                       QRect(button->mapTo(&app, QPoint(0, 0)), button->size()))) {
            out += "button '" + static_cast<QPushButton*>(button)->text().toStdString() +
                   "' out of sight; ";
        }
    }
    return out;
}

class StatusInSight : public ::testing::TestWithParam<QSize> {};

TEST_P(StatusInSight, EveryMessageIsShownWholeInEveryState) {
    for (const State& state : STATES) {
        testing::TempDir dir;
        recent_vaults::forget_all();
        testing::ScopedScriptedDialogs dialogs;
        VaultApp app([] { return QSize(1920, 1080); });
        app.show();
        app.resize(GetParam());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        state.enter(*dialogs, app, dir);
        for (const QString& message : MESSAGES) {
            app.login_screen->show_error(message);
            // A change of size travels up the widget tree one posted layout request at a time.
            for (int level = 0; level < 10; ++level) {
                testing::drain_events();
            }
            ASSERT_EQ(app.size(), GetParam());
            EXPECT_EQ(problems(app), "") << state.name << " / " << message.toStdString();
        }
    }
    recent_vaults::forget_all();
}

INSTANTIATE_TEST_SUITE_P(Sizes, StatusInSight,
                         ::testing::Values(QSize(VaultApp::MIN_WIDTH, VaultApp::MIN_HEIGHT),
                                           QSize(VaultApp::WINDOW_WIDTH, VaultApp::WINDOW_HEIGHT)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace dolbrix
