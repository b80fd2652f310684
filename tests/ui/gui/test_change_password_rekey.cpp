// "Kryptera också om hela valvet med en ny nyckel" in "🔑 Byt lösenord": offered for a format-2
// vault only, off unless ticked, and handed on as the user left it. Through the window on a
// fast-mode format-2 vault: ticked, the whole vault is written anew under a new master key (a new
// vault id) that the new password opens with its files; unticked, only the key slot changes.
// A wrong current password re-keys nothing. At its smallest the dialog shows the note whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "core/error.h"
#include "core/vfs/vfs.h"
#include "support/fake_screen_controller.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/change_password_dialog.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/theme.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

using testing::VaultAppDriver;

const char* const PASSWORD = "gammalt lösen";
const char* const NEW_PASSWORD = "nytt långt lösen ✓";
const QString REKEY_TEXT = QStringLiteral("Kryptera också om hela valvet med en ny nyckel");

// Where a format-2 file keeps its vault id, which names the master key, and its key slot.
constexpr std::size_t VAULT_ID_BEGIN = 16;
constexpr std::size_t VAULT_ID_SIZE = 16;
constexpr std::size_t SLOT_BEGIN = 4096;
constexpr std::size_t SLOT_END = 12288;

std::string vault_id(const std::string& image) {
    return image.substr(VAULT_ID_BEGIN, VAULT_ID_SIZE);
}

// ---- The dialog over a file view whose controller only records ----

class RekeyDialogTest : public ::testing::Test {
  protected:
    RekeyDialogTest() {
        view.resize(900, 600);
        view.show_files({});
        view.show();
    }

    ChangePasswordDialog* open_dialog(int format) {
        app.format = format;
        QTest::mouseClick(view.password_button, Qt::LeftButton);
        ChangePasswordDialog* dialog = view.password_dialog;
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    testing::ScopedScriptedDialogs dialogs;
    testing::FakeScreenController app;
    MainInterface view{nullptr, app};
};

TEST_F(RekeyDialogTest, OfferedForFormatTwoOnlyOffByDefaultAndHandedOnAsLeft) {
    struct Case {
        int format;
        bool tick;
        bool offered;
        bool asked;
    };
    for (const Case& c :
         {Case{1, false, false, false}, Case{2, false, true, false}, Case{2, true, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << " tick " << c.tick);
        ChangePasswordDialog* dialog = open_dialog(c.format);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_EQ(dialog->rekey_box->isVisible(), c.offered);
        EXPECT_EQ(dialog->rekey_note->isVisible(), c.offered);
        EXPECT_FALSE(dialog->rekey_box->isChecked());
        EXPECT_EQ(dialog->rekey_box->text(), REKEY_TEXT);
        if (c.tick) {
            QTest::mouseClick(dialog->rekey_box, Qt::LeftButton);
            EXPECT_TRUE(dialog->rekey_box->isChecked());
        }
        QTest::keyClicks(dialog->current_entry, QStringLiteral("gammalt"));
        dialog->new_entry->insert(QStringLiteral("nytt lösen"));
        dialog->confirm_entry->insert(QStringLiteral("nytt lösen"));
        QTest::mouseClick(dialog->change_button, Qt::LeftButton);
        ASSERT_EQ(app.password_rekeys.size(), app.password_changes.size());
        ASSERT_FALSE(app.password_rekeys.empty());
        EXPECT_EQ(app.password_rekeys.back(), c.asked);
        // The choice cannot be changed while the change it was made for runs.
        EXPECT_FALSE(dialog->rekey_box->isEnabled());
        app.password_replies.back()({PasswordChangeOutcome::Kind::failed, QStringLiteral("nej")});
        EXPECT_TRUE(dialog->rekey_box->isEnabled());
        EXPECT_EQ(dialog->rekey_box->isChecked(), c.tick);  // kept for another try
        QTest::mouseClick(dialog->cancel_button, Qt::LeftButton);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(view.password_dialog, nullptr);
    }
}

// At its smallest, with the re-key offered: no larger than the window at its minimum size, the
// checkbox wide enough for its text and the note tall enough for all its wrapped lines.
TEST_F(RekeyDialogTest, AtItsMinimumSizeTheCheckboxAndItsNoteAreWhole) {
    theme::apply_application_theme(*qApp);
    ChangePasswordDialog* dialog = open_dialog(2);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    dialog->resize(dialog->minimumSizeHint().expandedTo(dialog->minimumSize()));
    QApplication::processEvents();
    EXPECT_LE(dialog->width(), VaultApp::MIN_WIDTH);
    EXPECT_LE(dialog->height(), VaultApp::MIN_HEIGHT);

    QCheckBox* box = dialog->rekey_box;
    EXPECT_GE(box->width(), box->sizeHint().width());
    EXPECT_TRUE(dialog->rect().contains(box->geometry()));
    QLabel* note = dialog->rekey_note;
    ASSERT_TRUE(note->wordWrap());
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    EXPECT_TRUE(dialog->rect().contains(note->geometry()));
    // Below the note the buttons are whole too.
    EXPECT_TRUE(dialog->rect().contains(dialog->change_button->geometry()));
    EXPECT_GE(dialog->change_button->y(), note->geometry().bottom());
}

// ---- Through the window, on a fast-mode vault on disk ----

class RekeyTest : public ::testing::Test {
  protected:
    void open(int format) {
        testing::make_fast_vault(dir, PASSWORD, {{"/a.txt", "alfa"}, {"/mapp/b.txt", "bravo"}})
            ->convert(format);
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        ui.start_open(vault, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui.wait_for_file_view());
        ASSERT_EQ(app.vfs()->format_version(), format);
        ui.history.clear();
    }

    // Opens the dialog, types both passwords, ticks the re-key if asked and confirms.
    void change(const char* current, bool rekey) {
        app.main_interface->password_button->click();
        dialog = app.main_interface->password_dialog;
        ASSERT_NE(dialog, nullptr);
        dialog->current_entry->insert(QString::fromUtf8(current));
        dialog->new_entry->insert(QString::fromUtf8(NEW_PASSWORD));
        dialog->confirm_entry->insert(QString::fromUtf8(NEW_PASSWORD));
        dialog->rekey_box->setChecked(rekey);
        dialog->change_button->click();
        ASSERT_TRUE(ui.wait_idle());
    }

    // The files the vault opens with under `password`, read from the file after a log-out;
    // each one's bytes are extracted to show that the content went along.
    std::vector<std::string> files_opened_with(const char* password) {
        auto reader = VirtualFileSystem::open(vault, password, OpenIntent::read);
        std::vector<std::string> names = reader->list_files();
        for (const std::string& name : names) {
            const auto out = dir / "ut" / std::filesystem::path(name).filename();
            std::filesystem::create_directories(out.parent_path());
            reader->extract_file(name, out);
            EXPECT_EQ(testing::read_file(out), name == "/a.txt" ? "alfa" : "bravo") << name;
        }
        return names;
    }

    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
    std::filesystem::path vault = dir / "test.vault";
    QPointer<ChangePasswordDialog> dialog;
};

TEST_F(RekeyTest, AFormatOneVaultIsNotOfferedTheChoice) {
    open(1);
    app.main_interface->password_button->click();
    ChangePasswordDialog* shown = app.main_interface->password_dialog;
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    EXPECT_FALSE(shown->rekey_box->isVisible());
    EXPECT_FALSE(shown->rekey_note->isVisible());
}

TEST_F(RekeyTest, TickedTheWholeVaultIsWrittenAnewUnderANewMasterKey) {
    open(2);
    const std::string before = testing::read_file(vault);
    change(PASSWORD, true);
    EXPECT_EQ(ui.history.back().text, QStringLiteral("Lösenordet är bytt."));
    EXPECT_EQ(ui.history.front().progress_title, QStringLiteral("Byter lösenord..."));
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());

    const std::string after = testing::read_file(vault);
    EXPECT_NE(vault_id(after), vault_id(before));
    EXPECT_EQ(app.vfs()->format_version(), 2);

    // The session goes on under the new key: the next add is sealed so that the new password
    // opens it too.
    ui.add({dir.write("källa/c.txt", "charlie")});
    ASSERT_TRUE(ui.wait_for_status(QStringLiteral("Filer tillagda och sparade!")));
    ui.logout();
    EXPECT_THROW(VirtualFileSystem::open(vault, PASSWORD, OpenIntent::read), Error);
    auto reader = VirtualFileSystem::open(vault, NEW_PASSWORD, OpenIntent::read);
    EXPECT_EQ(reader->list_files(), (std::vector<std::string>{"/a.txt", "/mapp/b.txt", "/c.txt"}));
}

TEST_F(RekeyTest, TickedTheNewPasswordOpensTheFilesAsTheyWere) {
    open(2);
    change(PASSWORD, true);
    ui.logout();
    EXPECT_EQ(files_opened_with(NEW_PASSWORD), (std::vector<std::string>{"/a.txt", "/mapp/b.txt"}));
}

TEST_F(RekeyTest, UntickedOnlyTheKeySlotChangesAndTheVaultIdStays) {
    open(2);
    const std::string before = testing::read_file(vault);
    change(PASSWORD, false);
    EXPECT_EQ(ui.history.back().text, QStringLiteral("Lösenordet är bytt."));

    const std::string after = testing::read_file(vault);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_GE(before.size(), SLOT_END);
    EXPECT_EQ(vault_id(after), vault_id(before));
    EXPECT_EQ(after.substr(0, SLOT_BEGIN), before.substr(0, SLOT_BEGIN));
    EXPECT_EQ(after.substr(SLOT_END), before.substr(SLOT_END));
    EXPECT_NE(after.substr(SLOT_BEGIN, SLOT_END - SLOT_BEGIN),
              before.substr(SLOT_BEGIN, SLOT_END - SLOT_BEGIN));
    ui.logout();
    EXPECT_EQ(files_opened_with(NEW_PASSWORD), (std::vector<std::string>{"/a.txt", "/mapp/b.txt"}));
}

TEST_F(RekeyTest, TickedAWrongCurrentPasswordRewritesNothing) {
    open(2);
    const std::string before = testing::read_file(vault);
    change("fel lösen", true);
    EXPECT_EQ(testing::read_file(vault), before);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("Fel nuvarande lösenord."));
    EXPECT_TRUE(dialog->current_entry->text().isEmpty());
    EXPECT_TRUE(dialog->rekey_box->isChecked());

    // The right one then re-keys it.
    dialog->current_entry->insert(QString::fromUtf8(PASSWORD));
    dialog->change_button->click();
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_NE(vault_id(testing::read_file(vault)), vault_id(before));
}

}  // namespace
}  // namespace dolbrix
