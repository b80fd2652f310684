/*
 * Puts the program's questions, messages and file choosers on screen through Qt, behind a
 * replaceable interface. Callers reach it through one process-wide access point, which hands out
 * an installed implementation if there is one and the Qt one otherwise. The file choosers share a
 * helper that sets Swedish labels, runs the dialog and turns a cancel into an empty result. The
 * question boxes are built by hand with Swedish buttons, and each sets what Return and Escape
 * choose before it runs. All of them are modal calls that return only when the user has answered.
 */
#include "ui/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "ui/long_question.h"

namespace dolbrix {
namespace {

// Holds the replacement in a function-local static, made on first use, so it does not depend on
// the order in which other statics are initialised. The reference lets one function serve both
// reading and replacing.
std::unique_ptr<Dialogs>& installed() {
    static std::unique_ptr<Dialogs> dialogs;
    return dialogs;
}

}  // namespace

// The reference to an installed object lasts only until the next install, so fetch it anew rather
// than keep it. The Qt object lives in its own static and is unaffected by installs.
Dialogs& Dialogs::current() {
    static QtDialogs qt_dialogs;
    if (installed()) {
        return *installed();
    }
    return qt_dialogs;
}

// Takes ownership and destroys the implementation installed before. A null pointer brings the Qt
// dialogs back.
void Dialogs::install(std::unique_ptr<Dialogs> dialogs) {
    installed() = std::move(dialogs);
}

// Builds Qt's filter syntax: the pairs ("Text", "*.txt") and ("Alla", "*") give "Text
// (*.txt);;Alla (*)". An empty list gives an empty string.
QString filter_string(const QList<FileFilter>& filters) {
    QStringList parts;
    for (const FileFilter& f : filters) {
        // The two-argument arg fills both places in one pass, so a "%2" inside a name is not
        // replaced by the pattern.
        parts << QStringLiteral("%1 (%2)").arg(f.name, f.pattern);
    }
    return parts.join(QStringLiteral(";;"));
}

namespace {

// Qt's Swedish catalog leaves some labels of its own file dialog in English ("Look in:",
// "Cancel"); they are set here so that every text of the chooser is Swedish. A native chooser
// of the desktop words itself.
void use_swedish_labels(QFileDialog& dialog) {
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Leta i:"));
    // The ampersand makes the letter after it the label's keyboard shortcut; it is not displayed.
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Fil&namn:"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Filtyp:"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Avbryt"));
}

// Runs the chooser; the files picked, none when the user cancelled.
QStringList run_chooser(QFileDialog& dialog, const QString& accept_text) {
    use_swedish_labels(dialog);
    dialog.setLabelText(QFileDialog::Accept, accept_text);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles();
}

}  // namespace

QString QtDialogs::open_file(QWidget* parent, const QString& title,
                             const QList<FileFilter>& filters) {
    QFileDialog dialog(parent, title, QString(), filter_string(filters));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // value(0) gives an empty string when the list is empty, so a cancel needs no check here;
    // indexing the list would require one.
    return run_chooser(dialog, QStringLiteral("&Öppna")).value(0);
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title,
                                  const QList<FileFilter>& filters) {
    QFileDialog dialog(parent, title, QString(), filter_string(filters));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return run_chooser(dialog, QStringLiteral("&Öppna"));
}

QString QtDialogs::save_file(QWidget* parent, const QString& title,
                             const QList<FileFilter>& filters, const QString& default_extension) {
    QFileDialog dialog(parent, title, QString(), filter_string(filters));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QString suffix = default_extension;
    // ".txt" and "txt" both end up as "txt"; only one leading dot is removed. An empty extension
    // stays empty, and then no suffix is added to the name typed.
    if (suffix.startsWith(QLatin1Char('.'))) {
        suffix.remove(0, 1);
    }
    dialog.setDefaultSuffix(suffix);
    // Qt's own question would be the only guard, and a generic one with English buttons.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // The path can name an existing file, and the user has not been asked about it at this point;
    // that question belongs to the caller.
    return run_chooser(dialog, QStringLiteral("&Spara")).value(0);
}

QString QtDialogs::choose_folder(QWidget* parent, const QString& title) {
    QFileDialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::Directory);
    // Hides plain files in the listing; it takes effect only together with the Directory mode set
    // above.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return run_chooser(dialog, QStringLiteral("&Välj")).value(0);
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                           bool warning_icon) {
    // Counts line breaks, not lines: "a\nb\nc" counts as 2. Long lines that the box would wrap do
    // not add to the count.
    if (text.count(QLatin1Char('\n')) >= LONG_QUESTION_LINES) {
        return ask_long_yes_no(parent, title, text, warning_icon);  // it scrolls
    }
    QMessageBox box(warning_icon ? QMessageBox::Warning : QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // The window speaks Swedish; the standard buttons would otherwise follow the system locale.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Nej"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // True only for an explicit yes: Return, Escape and closing the box all end as No.
    return box.exec() == QMessageBox::Yes;
}

OverwriteAnswer QtDialogs::ask_overwrite(QWidget* parent, const QString& title,
                                         const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);  // the text names a file from the vault: never markup
    QPushButton* yes = box.addButton(QStringLiteral("Ja"), QMessageBox::YesRole);
    QPushButton* yes_to_all = box.addButton(QStringLiteral("Ja till alla"), QMessageBox::YesRole);
    QPushButton* skip = box.addButton(QStringLiteral("Hoppa över"), QMessageBox::NoRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Avbryt"), QMessageBox::RejectRole);
    // Return keeps the file that is there; Escape or closing the box writes nothing.
    box.setDefaultButton(skip);
    box.setEscapeButton(cancel);
    box.exec();
    // With custom buttons the value of exec() does not identify the choice, so the clicked button
    // is compared by pointer. The box owns the buttons, which are therefore valid until this
    // function returns.
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == yes) {
        return OverwriteAnswer::yes;
    }
    if (clicked == yes_to_all) {
        return OverwriteAnswer::yes_to_all;
    }
    if (clicked == skip) {
        return OverwriteAnswer::skip;
    }
    // Also the result when no known button was clicked, so an unclear ending never overwrites
    // anything.
    return OverwriteAnswer::cancel;
}

AddClashAnswer QtDialogs::ask_add_clash(QWidget* parent, const QString& title,
                                        const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);  // the text names a path from the vault: never markup
    const std::pair<QString, AddClashAnswer> choices[] = {
        {QStringLiteral("Ersätt"), AddClashAnswer::replace},
        {QStringLiteral("Ersätt alla"), AddClashAnswer::replace_all},
        {QStringLiteral("Hoppa över"), AddClashAnswer::skip},
        {QStringLiteral("Behåll båda"), AddClashAnswer::keep_both},
        {QStringLiteral("Avbryt"), AddClashAnswer::cancel},
    };
    // Pairs each button with its answer as it is added, so a new choice needs only a row in the
    // table above.
    QList<std::pair<QAbstractButton*, AddClashAnswer>> buttons;
    for (const auto& [label, answer] : choices) {
        const auto role =
            answer == AddClashAnswer::cancel ? QMessageBox::RejectRole : QMessageBox::ActionRole;
        QPushButton* button = box.addButton(label, role);
        buttons.append({button, answer});
        // Return keeps the stored file; Escape or closing the box adds nothing.
        if (answer == AddClashAnswer::skip) {
            box.setDefaultButton(button);
        } else if (answer == AddClashAnswer::cancel) {
            box.setEscapeButton(button);
        }
    }
    box.exec();
    for (const auto& [button, answer] : buttons) {
        if (box.clickedButton() == button) {
            return answer;
        }
    }
    return AddClashAnswer::cancel;
}

Dialogs::Answer QtDialogs::ask_yes_no_cancel(QWidget* parent, const QString& title,
                                             const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Nej"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Avbryt"));
    // Enter keeps the user's work (yes), and Escape or closing the box changes nothing.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    // Standard buttons keep their identity when relabelled, so exec() can be compared directly
    // here.
    switch (box.exec()) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel;
    }
}

// Returns the position in `buttons` of the one clicked. `default_index` must be a valid position,
// so the list cannot be empty.
int QtDialogs::ask_choice(QWidget* parent, const QString& title, const QString& text,
                          const QStringList& buttons, int default_index) {
    Q_ASSERT(default_index >= 0 && default_index < buttons.size());
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QList<QPushButton*> added;
    for (const QString& label : buttons) {
        added.append(box.addButton(label, QMessageBox::ActionRole));
    }
    box.setDefaultButton(added.at(default_index));
    // Escape gives the same answer as Return. It must be named because every button has the action
    // role, and none is a reject button Qt could pick.
    box.setEscapeButton(added.at(default_index));
    box.exec();
    // Looks up the button rather than its text, so equal labels stay distinct. With three buttons
    // and default 2, clicking the first gives 0; a button not found gives -1, which becomes 2.
    const auto clicked = added.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
    return clicked < 0 ? default_index : static_cast<int>(clicked);
}

}  // namespace dolbrix
