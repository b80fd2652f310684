// Qt's own texts in the window are Swedish: the context menu of a text field and the labels of
// Qt's file dialog, once the window entry has started.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "support/scripted_dialogs.h"
#include "ui/dialogs.h"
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

// The labels that Qt's Swedish catalog leaves in English are set by the choosers themselves;
// Qt's own widget chooser (the one used without a desktop's native chooser) is all Swedish.
TEST(QtTranslations, EveryChooserSpeaksSwedish) {
    struct Case {
        const char* what;
        std::function<void(QtDialogs&)> open;
        QString accept;
    };
    const std::vector<Case> cases = {
        {"open one", [](QtDialogs& d) { d.open_file(nullptr, "Välj valv", {}); }, "&Öppna"},
        {"open several", [](QtDialogs& d) { d.open_files(nullptr, "Välj filer", {}); }, "&Öppna"},
        {"save", [](QtDialogs& d) { d.save_file(nullptr, "Nytt valv", {}, ".vault"); }, "&Spara"},
        {"folder", [](QtDialogs& d) { d.choose_folder(nullptr, "Välj mapp"); }, "&Välj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList seen;
        bool found = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            found = true;
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
                const auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
                seen << (label != nullptr ? label->text() : QStringLiteral("?"));
            }
            const auto* box = dialog->findChild<QDialogButtonBox*>();
            for (const QAbstractButton* button : box->buttons()) {
                seen << button->text();
            }
            dialog->reject();
        });
        QtDialogs dialogs;
        c.open(dialogs);
        ASSERT_TRUE(found);
        seen.sort();
        QStringList expected = {"Leta i:", "Fil&namn:", "Filtyp:", c.accept, "Avbryt"};
        expected.sort();
        EXPECT_EQ(seen, expected);
    }
}

}  // namespace
}  // namespace dolbrix
