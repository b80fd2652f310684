#pragma once
// A Dialogs implementation for tests: every call is recorded, and every answer comes from a
// script queued beforehand. A call with nothing queued answers "cancel"/"no" and is recorded
// all the same, so a test sees dialogs it did not expect.

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>

#include "ui/dialogs.h"

namespace dolbrix::testing {

struct DialogCall {
    QString kind;  // open_file, open_files, save_file, choose_folder, information, warning,
                   // error, ask_yes_no, ask_yes_no_cancel, ask_overwrite, ask_choice,
                   // ask_add_clash
    QString title;
    QString text;  // message text; empty for choosers
    bool warning_icon = false;
    QList<FileFilter> filters;
    QString default_extension;
};

// What an ask_choice offered, beyond its DialogCall.
struct ChoiceCall {
    QStringList buttons;  // the labels, in order
    int default_index = 0;
};

class ScriptedDialogs : public Dialogs {
  public:
    // Answers, consumed in order per kind.
    std::deque<QString> open_file_answers;
    std::deque<QStringList> open_files_answers;
    std::deque<QString> save_file_answers;
    std::deque<QString> folder_answers;
    std::deque<bool> yes_no_answers;
    std::deque<OverwriteAnswer> overwrite_answers;  // none queued answers "Avbryt"
    std::deque<Answer> yes_no_cancel_answers;       // unscripted: Cancel
    std::deque<AddClashAnswer> add_clash_answers;   // unscripted: "Avbryt"
    std::deque<int> choice_answers;                 // unscripted: the default button

    QList<DialogCall> calls;
    QList<ChoiceCall> choice_calls;  // one per ask_choice, in order

    QString open_file(QWidget* parent, const QString& title,
                      const QList<FileFilter>& filters) override;
    QStringList open_files(QWidget* parent, const QString& title,
                           const QList<FileFilter>& filters) override;
    QString save_file(QWidget* parent, const QString& title, const QList<FileFilter>& filters,
                      const QString& default_extension) override;
    QString choose_folder(QWidget* parent, const QString& title) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                    bool warning_icon) override;
    OverwriteAnswer ask_overwrite(QWidget* parent, const QString& title,
                                  const QString& text) override;
    Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override;
    AddClashAnswer ask_add_clash(QWidget* parent, const QString& title,
                                 const QString& text) override;
    int ask_choice(QWidget* parent, const QString& title, const QString& text,
                   const QStringList& buttons, int default_index) override;

    // The calls of one kind, in order.
    QList<DialogCall> calls_of(const QString& kind) const;
};

// Installs a fresh ScriptedDialogs for the lifetime of the guard and gives access to it.
class ScopedScriptedDialogs {
  public:
    ScopedScriptedDialogs();
    ~ScopedScriptedDialogs();
    ScriptedDialogs* operator->() const { return dialogs_; }
    ScriptedDialogs& operator*() const { return *dialogs_; }

  private:
    ScriptedDialogs* dialogs_;
};

}  // namespace dolbrix::testing
