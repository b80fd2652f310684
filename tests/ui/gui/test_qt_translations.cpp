// Qt's own texts in the window are Swedish: the context menu of a text field and the labels of
// Qt's file dialog, once the window entry has started.
#include <gtest/gtest.h>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <memory>

#include "support/scripted_dialogs.h"
#include "ui/gui/app_entry.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

QStringList context_menu_texts() {
    QLineEdit field;
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
        }
    }
    return texts;
}

QString file_name_label() {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    return label != nullptr ? label->text() : QString();
}

TEST(QtTranslations, TheWindowEntryMakesQtsOwnTextsSwedish) {
    testing::ScopedScriptedDialogs dialogs;
    // The test program's own application starts without translations.
    ASSERT_EQ(context_menu_texts().value(0), QStringLiteral("&Undo"));
    ASSERT_EQ(file_name_label(), QStringLiteral("File &name:"));

    QStringList menu;
    QString label;
    run_window_entry([&](VaultApp& window) {
        menu = context_menu_texts();
        label = file_name_label();
        QTimer::singleShot(0, &window, [&window] { window.close(); });
    });
    EXPECT_EQ(menu, QStringList({"&Ångra", "&Gör om", "Klipp &ut", "&Kopiera", "Klistra &in",
                                 "Ta bort", "Markera alla"}));
    EXPECT_EQ(label, QStringLiteral("Fil&namn:"));
    // Once is enough: a second call finds them in place.
    EXPECT_TRUE(install_qt_translations());
}

}  // namespace
}  // namespace dolbrix
