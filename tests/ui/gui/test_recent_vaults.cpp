// The recent vaults: what the store keeps (paths only, newest first, at most eight, nothing kept
// once "Kom ihåg senaste valv" is off), the list on the login screen (one click to the
// password, a vault whose file is gone greyed, "✕" and "Glöm listan"), the window's part in it
// and its title, and the setting in "⚙ Inställningar".
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "login_fixture.h"
#include "support/event_loop.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/lock_signals.h"
#include "ui/gui/recent_vaults.h"
#include "ui/gui/recent_vaults_panel.h"
#include "ui/gui/settings_dialog.h"
#include "ui/gui/settings_store.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

QString qpath(const std::filesystem::path& p) {
    // The store and the widgets take paths as QString while the fixtures hand out
    // std::filesystem::path, so expected values go through the same conversion as the stored ones.
    return QString::fromStdString(p.string());
}

// Every test starts and ends with the list on and empty.
class RecentVaults : public ::testing::Test {
  protected:
    // The reset in the destructor runs even when an ASSERT ends a test early, so a list left half
    // built does not leak into the next test.
    RecentVaults() { reset(); }
    ~RecentVaults() override { reset(); }

  public:
    // Static and public so that RecentOnLoginScreen, which derives from another fixture, can call
    // it too. The setting outlives a test just as the list does, so both are put back.
    static void reset() {
        recent_vaults::set_enabled(true);
        recent_vaults::forget_all();
    }

  protected:
    testing::TempDir dir;
};

TEST_F(RecentVaults, NewestFirstOnceEachAtMostEight) {
    for (int i = 0; i < 10; ++i) {
        // Ten go in and eight stay: v9 down to v2, with v1 and v0 pushed out. Remembering v5 again
        // moves it to the front instead of adding a ninth entry, which gives v5, v9, v8, v7, v6,
        // v4, v3, v2.
        recent_vaults::remember(qpath(dir / QStringLiteral("v%1.vault").arg(i).toStdString()));
    }
    recent_vaults::remember(qpath(dir / "v5.vault"));
    recent_vaults::remember(qpath(dir / "." / "v5.vault"));  // the same file, spelt otherwise
    const QStringList list = recent_vaults::paths();
    // Fatal, because the indexing below needs the entries to be there.
    ASSERT_EQ(list.size(), recent_vaults::MAX_ENTRIES);
    EXPECT_EQ(list[0], qpath(dir / "v5.vault"));
    EXPECT_EQ(list[1], qpath(dir / "v9.vault"));
    EXPECT_EQ(list.back(), qpath(dir / "v2.vault"));
    EXPECT_EQ(list.count(qpath(dir / "v5.vault")), 1);

    recent_vaults::forget(qpath(dir / "v9.vault"));
    EXPECT_FALSE(recent_vaults::paths().contains(qpath(dir / "v9.vault")));
    // Seven are left: v1 and v0 were dropped for good when the list was full and do not come back
    // to fill the gap.
    EXPECT_EQ(recent_vaults::paths().size(), recent_vaults::MAX_ENTRIES - 1);
}

TEST_F(RecentVaults, WhatTheStoreHoldsIsReadDefensively) {
    QSettings store = settings_store();
    // Written straight to the key, past remember(), as a damaged or hand-edited settings file
    // would have it. The empty entry, the relative path, the one with a NUL inside and the
    // repeated a.vault must go; the order of the rest stays. The explicit length 8 carries the NUL
    // into the string, which would otherwise end at "/med". Neither a.vault nor b.vault exists on
    // disk, so paths() does not drop missing files.
    store.setValue("recent_vaults", QStringList{"", "relativ.vault", qpath(dir / "a.vault"),
                                                QString::fromUtf8("/med\0nul", 8),
                                                qpath(dir / "a.vault"), qpath(dir / "b.vault")});
    store.sync();
    EXPECT_EQ(recent_vaults::paths(),
              QStringList({qpath(dir / "a.vault"), qpath(dir / "b.vault")}));
    // A value of the wrong type reads as an empty list.
    store.setValue("recent_vaults", 42);
    store.sync();
    EXPECT_TRUE(recent_vaults::paths().isEmpty());
}

TEST_F(RecentVaults, TurnedOffNothingIsKeptAndTheListIsForgotten) {
    recent_vaults::remember(qpath(dir / "a.vault"));
    recent_vaults::set_enabled(false);
    EXPECT_FALSE(recent_vaults::enabled());
    EXPECT_TRUE(recent_vaults::paths().isEmpty());
    // The key itself is gone, so the old paths do not linger in the settings behind a switch.
    EXPECT_FALSE(settings_store().contains("recent_vaults"));
    recent_vaults::remember(qpath(dir / "b.vault"));
    // Turning the list on again shows whether anything was merely hidden: a.vault was forgotten,
    // and b.vault, remembered while the list was off, was dropped rather than held back.
    recent_vaults::set_enabled(true);
    EXPECT_TRUE(recent_vaults::paths().isEmpty());
}

class RecentOnLoginScreen : public testing::LoginScreenTest {
  protected:
    RecentOnLoginScreen() { RecentVaults::reset(); }
    ~RecentOnLoginScreen() override { RecentVaults::reset(); }
    RecentVaultsPanel& panel() { return *screen->recent_vaults; }
};

TEST_F(RecentOnLoginScreen, OneClickReachesThePasswordAndAMissingFileIsGreyed) {
    // An empty file will do, since the row only needs the file to exist. borta.vault is never
    // written, which makes it the missing one; it is remembered first and so lands in row 1, below
    // huvud.vault.
    const auto kept = dir.write("huvud.vault", "");
    recent_vaults::remember(qpath(dir / "borta.vault"));
    recent_vaults::remember(qpath(kept));
    EXPECT_FALSE(panel().isVisible()) << "read when the screen is shown, not before";
    screen->reload_recent_vaults();
    ASSERT_TRUE(panel().isVisible());
    ASSERT_EQ(panel().rows().size(), 2u);

    const auto& missing = panel().rows()[1];
    EXPECT_TRUE(missing.missing);
    EXPECT_FALSE(missing.open_button->isEnabled());
    EXPECT_EQ(missing.open_button->text(), QStringLiteral("borta.vault (saknas)"));
    // A disabled button ignores the click, so the screen stays at the action selection.
    QTest::mouseClick(missing.open_button, Qt::LeftButton);
    EXPECT_FALSE(screen->in_password_input());

    const auto& present = panel().rows()[0];
    EXPECT_EQ(present.open_button->text(), QStringLiteral("huvud.vault"));
    // The button shows only the file name; the tooltip holds the full path, which tells apart
    // vaults of the same name in different folders.
    EXPECT_EQ(present.open_button->toolTip(), qpath(kept));
    QTest::mouseClick(present.open_button, Qt::LeftButton);
    ASSERT_TRUE(screen->in_password_input());
    EXPECT_EQ(screen->vault_action(), LoginScreen::VaultAction::Open);
    EXPECT_EQ(screen->selected_vault_path(), qpath(kept));
    EXPECT_FALSE(panel().isVisible()) << "the list belongs to the action selection";

    QTest::mouseClick(screen->back_button, Qt::LeftButton);
    EXPECT_TRUE(panel().isVisible());
}

TEST_F(RecentOnLoginScreen, ANameIsShownAsItIsWithoutShortcutsOrLineBreaks) {
    // The file is really written, so that "(saknas)" does not join the text.
    recent_vaults::remember(qpath(dir.write("Anna & Per\nbrev.vault", "")));
    screen->reload_recent_vaults();
    ASSERT_EQ(panel().rows().size(), 1u);
    // Qt takes a single "&" in a button's text as a shortcut marker, so it is doubled to be shown
    // once. The line break becomes one U+FFFD, which keeps the name on one line.
    EXPECT_EQ(panel().rows()[0].open_button->text(), QStringLiteral("Anna && Per\uFFFDbrev.vault"));
}

TEST_F(RecentOnLoginScreen, TheCrossRemovesOneRowAndForgetTheListEmptiesIt) {
    for (const char* name : {"a.vault", "b.vault", "c.vault"}) {
        // Newest first, the rows are c, b, a, so row 1 is b.vault. None of the files exists: a
        // greyed row can still be removed.
        recent_vaults::remember(qpath(dir / name));
    }
    screen->reload_recent_vaults();
    ASSERT_EQ(panel().rows().size(), 3u);
    QTest::mouseClick(panel().rows()[1].remove_button, Qt::LeftButton);  // b.vault
    EXPECT_EQ(recent_vaults::paths(),
              QStringList({qpath(dir / "c.vault"), qpath(dir / "a.vault")}));
    // The rows are fetched anew after the click, since removing one changes what rows() returns.
    ASSERT_EQ(panel().rows().size(), 2u);
    EXPECT_EQ(panel().rows()[1].path, qpath(dir / "a.vault"));

    QTest::mouseClick(panel().forget_all_button, Qt::LeftButton);
    EXPECT_TRUE(recent_vaults::paths().isEmpty());
    EXPECT_TRUE(panel().rows().empty());
    EXPECT_FALSE(panel().isVisible());
}

// A desktop lock the test sends itself.
class TriggeredLock : public LockSignals {
  public:
    void fire() const { _lock_now(); }
};

// The members are destroyed in reverse order: the driver, then the window, then the scripted
// dialogs it may still ask. The base class resets the list before the window is built and again
// after it is gone.
class RecentInTheWindow : public RecentVaults {
  protected:
    void SetUp() override {
        app.show();
        // Child widgets report isVisible() only inside a shown window. The check sits in SetUp()
        // because a fatal assertion cannot be used in a constructor.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    }
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    testing::VaultAppDriver ui{app, *dialogs};
};

TEST_F(RecentInTheWindow, AnOpenedVaultIsListedAndNamedInTheTitleWhileOpen) {
    const auto vault = dir / "huvud.vault";
    testing::create_fast_vault_file(vault, "rätt lösen");
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Dolbrix"));

    ui.start_open(vault, QStringLiteral("fel lösen"));
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Dolbrix"));
    EXPECT_TRUE(recent_vaults::paths().isEmpty()) << "only a vault that opened is listed";

    // After the wrong password the screen still waits for the same vault's password, so typing it
    // again is enough. The same holds after the log-out further down.
    app.login_screen->password_entry->setText(QStringLiteral("rätt lösen"));
    QTest::mouseClick(app.login_screen->confirm_button, Qt::LeftButton);
    ASSERT_TRUE(ui.wait_for_file_view());
    EXPECT_EQ(app.windowTitle(), QStringLiteral("huvud.vault – Dolbrix"));
    EXPECT_EQ(recent_vaults::paths(), QStringList{qpath(vault)});

    ui.logout();
    ASSERT_TRUE(ui.wait_for_status(QStringLiteral("Utloggad")));
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Dolbrix"));

    // Locked by the desktop: the title no longer names the vault either.
    auto source = std::make_unique<TriggeredLock>();
    // The window takes ownership of the source; this plain pointer is only good while the window
    // keeps it.
    TriggeredLock* lock = source.get();
    app.set_lock_signals(std::move(source));
    app.login_screen->password_entry->setText(QStringLiteral("rätt lösen"));
    QTest::mouseClick(app.login_screen->confirm_button, Qt::LeftButton);
    ASSERT_TRUE(ui.wait_for_file_view());
    EXPECT_EQ(app.windowTitle(), QStringLiteral("huvud.vault – Dolbrix"));
    lock->fire();
    ASSERT_TRUE(testing::spin_until([&] { return app.current_screen() == app.login_screen; }));
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Dolbrix"));
    // A lock also leaves the screen at the password, where the list is hidden; going back brings
    // it out. The vault was opened twice but has one row.
    QTest::mouseClick(app.login_screen->back_button, Qt::LeftButton);
    ASSERT_EQ(app.login_screen->recent_vaults->rows().size(), 1u);
    EXPECT_TRUE(app.login_screen->recent_vaults->isVisible());
}

TEST_F(RecentInTheWindow, AFileThatIsNoVaultIsToldWhenItIsChosen) {
    const auto file = dir.write("brev.vault", std::string(200, 'x'));
    // Queued before the click, because the click itself opens the chooser and takes the answer.
    dialogs->open_file_answers.push_back(qpath(file));
    QTest::mouseClick(app.login_screen->open_vault_button, Qt::LeftButton);
    EXPECT_FALSE(app.login_screen->in_password_input());
    // In the words a failed open uses, before any password is asked.
    const QString text = app.login_screen->status_label->text();
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(ui.history.back().text, text);
    EXPECT_EQ(ui.history.back().colour, testing::VaultAppDriver::colour("red"));

    // The same from the list of recent vaults.
    recent_vaults::remember(qpath(file));
    app.login_screen->reload_recent_vaults();
    // Clears the message of the first attempt, so that the same text at the end can only come from
    // the click in the list.
    app.login_screen->show_status(QString());
    ASSERT_EQ(app.login_screen->recent_vaults->rows().size(), 1u);
    QTest::mouseClick(app.login_screen->recent_vaults->rows()[0].open_button, Qt::LeftButton);
    EXPECT_FALSE(app.login_screen->in_password_input());
    EXPECT_EQ(app.login_screen->status_label->text(), text);
}

// A vault that appears at the chosen place while the password is typed is left as it was.
TEST_F(RecentInTheWindow, AVaultThatAppearedMeanwhileIsNotReplaced) {
    // Nothing exists here when the place is chosen, so the screen goes on to ask for a password.
    // The other vault is put there only afterwards, which means the check that counts is the one
    // made at confirmation.
    const auto path = dir / "nytt.vault";
    dialogs->save_file_answers.push_back(qpath(path));
    QTest::mouseClick(app.login_screen->create_vault_button, Qt::LeftButton);
    ASSERT_TRUE(app.login_screen->in_password_input());
    testing::create_fast_vault_file(path, "någon annans");
    // Taken after the other vault is written, to compare byte for byte with what is there after
    // the refusal.
    const std::string image = testing::read_file(path);

    const QString password = QStringLiteral("tre glada kaniner hoppar");
    app.login_screen->password_entry->setText(password);
    app.login_screen->confirm_password_entry->setText(password);
    QTest::mouseClick(app.login_screen->confirm_button, Qt::LeftButton);
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(app.login_screen->status_label->text(),
              QStringLiteral("Det finns redan ett valv i nytt.vault. Välj ett annat namn."));
    EXPECT_EQ(testing::read_file(path), image);
    EXPECT_EQ(app.vfs(), nullptr);
    EXPECT_EQ(app.windowTitle(), QStringLiteral("Dolbrix"));
}

TEST_F(RecentVaults, TheSettingIsOnByDefaultAndTurningItOffForgetsTheList) {
    recent_vaults::remember(qpath(dir / "a.vault"));
    // -1 is a value the dialog was not given, so the 10 further down shows that the callback ran
    // and passed on the minutes unchanged.
    int saved_minutes = -1;
    SettingsDialog dialog(nullptr, 10, [&](int minutes) { saved_minutes = minutes; });
    EXPECT_EQ(dialog.remember_recent->text(), QStringLiteral("Kom ihåg senaste valv"));
    EXPECT_TRUE(dialog.remember_recent->isChecked());

    dialog.remember_recent->setChecked(false);
    // The check box alone does not touch the store; the save button writes the setting and forgets
    // the list with it.
    EXPECT_TRUE(recent_vaults::enabled()) << "nothing changes before Spara";
    QTest::mouseClick(dialog.save_button, Qt::LeftButton);
    EXPECT_EQ(saved_minutes, 10);
    EXPECT_FALSE(recent_vaults::enabled());
    EXPECT_TRUE(recent_vaults::paths().isEmpty());

    // A new dialog reads the setting back from the store. Its callback may be empty because this
    // one is never saved.
    SettingsDialog again(nullptr, 10, {});
    EXPECT_FALSE(again.remember_recent->isChecked());
}

}  // namespace
}  // namespace dolbrix
