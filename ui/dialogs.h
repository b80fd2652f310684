#pragma once
// Every native dialog and message box of the program goes through this one interface, so that
// tests can answer them from a script. The real implementation uses QFileDialog and QMessageBox.

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace dolbrix {

struct FileFilter {
    QString name;     // e.g. "Valvfiler"
    QString pattern;  // e.g. "*.vault"
};

// The answers to "this file exists already: overwrite it?".
enum class OverwriteAnswer {
    yes,         // "Ja": this file
    yes_to_all,  // "Ja till alla": this one and every later one, without asking again
    skip,        // "Hoppa över": keep the file found there, do not write this one
    cancel,      // "Avbryt": write nothing
};

// The answers to "a file of this vault path is in the vault already" when adding.
enum class AddClashAnswer {
    replace,      // "Ersätt": the new file takes the stored one's place
    replace_all,  // "Ersätt alla": this one and every later clash, without asking again
    skip,         // "Hoppa över": the stored file stays, this one is not added
    keep_both,    // "Behåll båda": the new file is added under a numbered name
    cancel,       // "Avbryt": nothing of the whole add is done
};

class Dialogs {
  public:
    enum class Answer { Yes, No, Cancel };

    virtual ~Dialogs() = default;

    // Each chooser returns an empty text (or list) when the user cancels.
    virtual QString open_file(QWidget* parent, const QString& title,
                              const QList<FileFilter>& filters) = 0;
    virtual QStringList open_files(QWidget* parent, const QString& title,
                                   const QList<FileFilter>& filters) = 0;
    // Asks nothing about a file that exists already: the caller decides what happens to it.
    virtual QString save_file(QWidget* parent, const QString& title,
                              const QList<FileFilter>& filters,
                              const QString& default_extension) = 0;
    virtual QString choose_folder(QWidget* parent, const QString& title) = 0;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A yes/no question; warning_icon shows the warning symbol instead of the question mark.
    // "Nej" is the default and Escape answers it.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                            bool warning_icon = false) = 0;
    // The question whether to overwrite a file found at a destination, with the buttons "Ja",
    // "Ja till alla", "Hoppa över" (the default) and "Avbryt" (also Escape and closing).
    virtual OverwriteAnswer ask_overwrite(QWidget* parent, const QString& title,
                                          const QString& text) = 0;
    // A question with "Ja", "Nej" and "Avbryt": "Ja" is the default, Escape cancels.
    virtual Answer ask_yes_no_cancel(QWidget* parent, const QString& title,
                                     const QString& text) = 0;
    // The question what to do with a file to add whose vault path is taken, with the buttons
    // "Ersätt", "Ersätt alla", "Hoppa över" (the default), "Behåll båda" and "Avbryt" (also
    // Escape and closing).
    virtual AddClashAnswer ask_add_clash(QWidget* parent, const QString& title,
                                         const QString& text) = 0;
    // A warning question with buttons labelled `buttons` (in that order): the index of the one
    // clicked. `default_index` is the default, and Escape or closing the box answers it too.
    virtual int ask_choice(QWidget* parent, const QString& title, const QString& text,
                           const QStringList& buttons, int default_index) = 0;

    // The implementation in use: the Qt one unless another was installed.
    static Dialogs& current();
    // Installs a replacement (tests); nullptr goes back to the Qt implementation.
    static void install(std::unique_ptr<Dialogs> dialogs);
};

// The standard Qt dialogs.
class QtDialogs : public Dialogs {
  public:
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
};

// "Name (*.a *.b)" entries joined with ";;", as QFileDialog takes them.
QString filter_string(const QList<FileFilter>& filters);

}  // namespace dolbrix
