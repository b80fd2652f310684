// Every word Qt itself puts in front of the user is Swedish once the translations are in: the
// widget file dialog walked widget by widget (labels, buttons and their tool tips, column titles,
// the side bar, the type names of its list, its context menu), the standard buttons of message
// boxes and button boxes, and the context menus of text fields, text views and spin boxes.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <memory>

#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "ui/gui/app_entry.h"

namespace dolbrix {
namespace {

// Words of Qt's English texts; none may be seen once the Swedish ones are in.
const QStringList ENGLISH = {
    "Computer", "Folder", "File",       "New Folder", "Delete", "Rename",    "Show hidden files",
    "Look in",  "Name",   "Size",       "Type",       "Date",   "Modified",  "Files of type",
    "Cancel",   "Open",   "Back",       "Forward",    "Parent", "Directory", "List View",
    "Detail",   "Drive",  "Yes",        "No",         "Undo",   "Redo",      "Cut",
    "Copy",     "Paste",  "Select All", "Save",       "Close",  "Discard",   "Apply",
    "Help",     "Reset",  "Retry",      "Ignore",     "Abort",  "Restore",   "Show ",
};

QString plain(const QString& text) {
    QString out = text.section(QLatin1Char('\t'), 0, 0);
    out.remove(QLatin1Char('&'));
    return out;
}

// The English words found in `texts`, with the text they were found in.
QStringList english_in(const QStringList& texts) {
    QStringList found;
    for (const QString& text : texts) {
        for (const QString& word : ENGLISH) {
            if (plain(text).contains(word, Qt::CaseSensitive)) {
                found << word + QStringLiteral(" in \"") + text + QLatin1Char('"');
            }
        }
    }
    return found;
}

QStringList menu_texts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            texts << action->text();
        }
    }
    return texts;
}

class QtSwedishTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { install_qt_translations(); }
};

TEST_F(QtSwedishTest, TheWidgetFileDialogHasNoEnglishWordLeft) {
    testing::TempDir dir;
    dir.write("mapp/inne.txt", "x");
    dir.write("anteckning.txt", "text");
    dir.write("utan_typ", "y");

    QFileDialog dialog(nullptr, QStringLiteral("Välj filer"),
                       QString::fromStdString(dir.path().string()));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    // The model reads the folder on a thread of its own: its three entries come in time.
    ASSERT_TRUE(testing::spin_until([&] {
        const QModelIndex root = tree->rootIndex();
        return tree->model()->rowCount(root) == 3;
    }));

    QStringList seen;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        seen << label->text();
    }
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        seen << button->text() << button->toolTip() << button->whatsThis()
             << button->accessibleName();
    }
    for (const QAction* action : dialog.findChildren<QAction*>()) {
        seen << action->text();
    }
    const QAbstractItemModel& model = *tree->model();
    for (int column = 0; column < model.columnCount(); ++column) {
        seen << model.headerData(column, Qt::Horizontal).toString();
    }
    QStringList types;
    for (int row = 0; row < model.rowCount(tree->rootIndex()); ++row) {
        types << model.index(row, 2, tree->rootIndex()).data().toString();
    }
    seen << types;
    const auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
        seen << sidebar->model()->index(row, 0).data().toString();
    }
    for (const QComboBox* box : dialog.findChildren<QComboBox*>()) {
        seen << box->toolTip() << box->accessibleName();
    }
    seen.removeAll(QString());

    EXPECT_TRUE(english_in(seen).isEmpty()) << english_in(seen).join('\n').toStdString();
    // The words a user meets most, as they read.
    for (const char* word : {"Dator", "Namn", "Storlek", "Typ", "Ändrad", "&Ny mapp", "&Ta bort",
                             "&Byt namn", "Visa &dolda filer", "Leta i:", "Fil&namn:"}) {
        EXPECT_TRUE(seen.contains(QString::fromUtf8(word))) << word;
    }
    // A folder is a "Mapp"; a file is named as the system's MIME database names its type, in
    // the Swedish locale.
    EXPECT_EQ(types.count(QStringLiteral("Mapp")), 1) << types.join('|').toStdString();
    EXPECT_FALSE(types.contains(QString())) << types.join('|').toStdString();
}

TEST_F(QtSwedishTest, StandardButtonsReadSwedish) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Fråga"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel |
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Close);
    QStringList texts;
    for (const QAbstractButton* button : box.buttons()) {
        texts << plain(button->text());
    }
    texts.sort();
    EXPECT_EQ(texts, QStringList({"Avbryt", "Förkasta", "Ja", "Nej", "OK", "Spara", "Stäng"}));

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                             QDialogButtonBox::Apply | QDialogButtonBox::Help);
    QStringList labels;
    for (const QAbstractButton* button : buttons.buttons()) {
        labels << plain(button->text());
    }
    labels.sort();
    EXPECT_EQ(labels, QStringList({"Avbryt", "Hjälp", "OK", "Verkställ"}));
}

TEST_F(QtSwedishTest, ContextMenusOfTextFieldsTextViewsAndSpinBoxesReadSwedish) {
    QLineEdit field(QStringLiteral("text"));
    const std::unique_ptr<QMenu> field_menu(field.createStandardContextMenu());
    EXPECT_EQ(
        menu_texts(*field_menu),
        QStringList({"&Ångra\tCtrl+Z", "&Gör om\tCtrl+Y", "Klipp &ut\tCtrl+X", "&Kopiera\tCtrl+C",
                     "Klistra &in\tCtrl+V", "Ta bort", "Markera alla\tCtrl+A"}));

    QTextBrowser view;
    view.setHtml(QStringLiteral("<a href='#x'>länk</a>"));
    const std::unique_ptr<QMenu> view_menu(view.createStandardContextMenu(QPoint(2, 2)));
    ASSERT_NE(view_menu, nullptr);
    EXPECT_TRUE(english_in(menu_texts(*view_menu)).isEmpty())
        << menu_texts(*view_menu).join('|').toStdString();

    QSpinBox spin;
    spin.show();
    // A spin box builds its menu only when asked, and the menu runs an event loop of its own
    // until closed: a timer looks for it there, again and again until it is up, reads it and
    // closes it.
    QStringList spin_texts;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            spin_texts = menu_texts(*menu);
            reader.stop();
            menu->close();
        }
    });
    reader.start(0);
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2),
                            spin.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&spin, &event);
    EXPECT_FALSE(spin_texts.isEmpty());
    EXPECT_TRUE(english_in(spin_texts).isEmpty()) << spin_texts.join('|').toStdString();
}

}  // namespace
}  // namespace dolbrix
