// Qt's side of two questions the window asks: the chooser for a new vault's place asks nothing
// itself about a file that is there (the window does, in its own words), and a question with
// labelled buttons has the one given as its default, answered by Return, Escape or closing.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/dialogs.h"

namespace dolbrix {
namespace {

TEST(QtDialogsSaveFile, AsksNothingAboutAFileThatIsThere) {
    bool checked = false;
    bool confirms = true;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr) {
            checked = true;
            confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            dialog->reject();
        }
    });
    QtDialogs dialogs;
    EXPECT_TRUE(dialogs.save_file(nullptr, "Välj plats för nytt valv", {}, ".vault").isEmpty());
    ASSERT_TRUE(checked);
    EXPECT_FALSE(confirms);
}

struct Press {
    const char* what;
    std::function<void(QMessageBox&)> press;
    int expected;
};

TEST(QtDialogsChoice, TheDefaultAnswersReturnEscapeAndCloseAndAClickAnswersItsButton) {
    const QStringList buttons{"Välj ett annat lösenord", "Använd ändå"};
    const Press presses[] = {
        {"Return", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, 0},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, 0},
        {"close", [](QMessageBox& box) { box.close(); }, 0},
        {"click the second",
         [](QMessageBox& box) {
             for (QAbstractButton* b : box.buttons()) {
                 if (b->text() == "Använd ändå") {
                     b->click();
                 }
             }
         },
         1},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        QStringList shown;
        QString default_text;
        bool warning = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            for (const QAbstractButton* b : box->buttons()) {
                shown << b->text();
            }
            default_text = box->defaultButton() ? box->defaultButton()->text() : QString();
            warning = box->icon() == QMessageBox::Warning;
            p.press(*box);
        });
        QtDialogs dialogs;
        EXPECT_EQ(dialogs.ask_choice(nullptr, "Svagt lösenord", "Lätt att gissa.", buttons, 0),
                  p.expected);
        shown.sort();
        QStringList expected = buttons;
        expected.sort();
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(default_text, buttons[0]);
        EXPECT_TRUE(warning);
    }
}

}  // namespace
}  // namespace dolbrix
