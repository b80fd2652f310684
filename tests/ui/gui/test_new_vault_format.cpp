// "Nya valv: format 2" in "⚙ Inställningar": off unless the user turns it on, kept on "Spara"
// only, and the format of every vault the window creates from then on. The dialog with the new
// box still fits the window at its smallest.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <filesystem>
#include <string>

#include "core/vfs/vfs.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "ui/gui/settings_dialog.h"
#include "ui/gui/settings_store.h"
#include "ui/gui/vault_app.h"
#include "ui/gui/vault_format_settings.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;

// Every test starts and ends with nothing stored for the setting.
class NewVaultFormat : public ::testing::Test {
  protected:
    NewVaultFormat() { reset(); }
    ~NewVaultFormat() override { reset(); }
    static void reset() {
        QSettings s = settings_store();
        s.remove(QStringLiteral("new_vaults_format2"));
        s.sync();
    }
};

TEST_F(NewVaultFormat, OffByDefaultAndKeptOnlyOnSpara) {
    EXPECT_EQ(vault_format_settings::new_vault_format(), 1);
    {
        SettingsDialog dialog(nullptr, 10, {});
        EXPECT_EQ(dialog.new_vaults_format2->text(), QStringLiteral("Nya valv: format 2"));
        EXPECT_FALSE(dialog.new_vaults_format2->isChecked());
        dialog.new_vaults_format2->setChecked(true);
        EXPECT_EQ(vault_format_settings::new_vault_format(), 1) << "nothing changes before Spara";
        QTest::mouseClick(dialog.cancel_button, Qt::LeftButton);
        EXPECT_EQ(vault_format_settings::new_vault_format(), 1) << "Avbryt keeps nothing";
    }
    {
        SettingsDialog dialog(nullptr, 10, {});
        EXPECT_FALSE(dialog.new_vaults_format2->isChecked());
        dialog.new_vaults_format2->setChecked(true);
        QTest::mouseClick(dialog.save_button, Qt::LeftButton);
        EXPECT_EQ(vault_format_settings::new_vault_format(), 2);
    }
    {
        // Read back from the store, as a later start of the program would.
        SettingsDialog dialog(nullptr, 10, {});
        EXPECT_TRUE(dialog.new_vaults_format2->isChecked());
        dialog.new_vaults_format2->setChecked(false);
        QTest::mouseClick(dialog.save_button, Qt::LeftButton);
    }
    EXPECT_EQ(vault_format_settings::new_vault_format(), 1);
    SettingsDialog dialog(nullptr, 10, {});
    EXPECT_FALSE(dialog.new_vaults_format2->isChecked());
}

// A create through the login screen, as the program runs it (standard key derivation).
TEST_F(NewVaultFormat, TheWindowCreatesVaultsInTheChosenFormat) {
    for (const int format : {2, 1}) {
        SCOPED_TRACE(format);
        vault_format_settings::set_new_vaults_in_format2(format == 2);
        testing::TempDir dir;
        testing::ScopedScriptedDialogs dialogs;
        VaultApp app{[] { return QSize(1920, 1080); }};
        testing::VaultAppDriver ui{app, *dialogs};
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        const fs::path vault = dir / "nytt.vault";
        ui.start_create(vault, QStringLiteral("tre glada kaniner hoppar"));
        ASSERT_TRUE(ui.wait_for_file_view()) << ui.texts().join('|').toStdString();
        EXPECT_EQ(app.vfs()->format_version(), format);
        const std::string image = testing::read_file(vault);
        ASSERT_GE(image.size(), 10u);
        EXPECT_EQ(image.substr(0, 8), "ZQVAULT2");
        EXPECT_EQ(image[8], 0);
        EXPECT_EQ(image[9], format);
    }
}

// The dialog at its smallest: no wider or taller than the window at its minimum size, every
// checkbox wide enough for its text and every note tall enough for its wrapped lines.
TEST_F(NewVaultFormat, TheSettingsDialogFitsAtItsMinimumSize) {
    SettingsDialog dialog(nullptr, 10, {});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.resize(dialog.minimumSizeHint().expandedTo(dialog.minimumSize()));
    QApplication::processEvents();
    EXPECT_LE(dialog.width(), VaultApp::MIN_WIDTH);
    EXPECT_LE(dialog.height(), VaultApp::MIN_HEIGHT);
    const QList<QCheckBox*> boxes = dialog.findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 2);
    for (const QCheckBox* box : boxes) {
        EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString();
        EXPECT_TRUE(dialog.rect().contains(box->geometry())) << box->text().toStdString();
    }
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 3);
    for (const QLabel* label : labels) {
        const int needed =
            label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << label->text().toStdString();
        EXPECT_GE(label->width(), label->wordWrap() ? 0 : label->sizeHint().width())
            << label->text().toStdString();
        EXPECT_TRUE(dialog.rect().contains(label->geometry())) << label->text().toStdString();
    }
}

}  // namespace
}  // namespace dolbrix
