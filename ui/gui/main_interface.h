#pragma once
// The screen shown while a vault is open: the list of stored files with tick boxes and a count
// of them, the toolbar, the status row under it, and the footer with the manual and log-out
// buttons. Every request goes to the controller; the controller writes progress and results
// back through show_status.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "core/vfs/vfs.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace dolbrix {

class ChangePasswordDialog;
class FileListModel;
class FileListView;
class ScreenController;
class SettingsDialog;

class MainInterface : public QFrame {
  public:
    MainInterface(QWidget* parent, ScreenController& app);

    // Keeps this list of the open vault's files (never the file system itself, which holds the
    // secrets) and shows it.
    void show_files(std::vector<FileInfo> files);
    // Forgets the list and the status text at the end of a session: no row and no name of a
    // stored file is left.
    void clear_files();
    // Builds the rows again from the list held; nothing is ticked after. The filter and the
    // order chosen stay.
    void _refresh_file_list();
    // Status text and colour, always bold 13 pixels. The text is shown whole; its first line is
    // the message, what follows a line break its detail.
    void show_status(const QString& message, const QString& colour = QStringLiteral("black"));
    // While an operation on the open vault runs, the buttons that start work (the password
    // change among them) and the log-out button are disabled; they come back (by the selection's
    // rule) when it ends. The keyboard focus goes back to the widget that had it when the work
    // started, if that one can take it again, and to the list otherwise; while the work runs it
    // waits in the list rather than on whichever button comes next.
    void set_busy(bool busy);
    bool is_busy() const { return busy_; }

    // The status text as far as the status row shows it at its present size: the whole text
    // whenever it fits, which the row's layout sees to.
    QString shown_status() const;
    // "{shown} av {total} filer, {ticked} markerade", in the singular for one.
    static QString count_text(std::size_t shown, std::size_t total, std::size_t ticked);

    // The vault paths of the ticked rows that the filter shows, in the order shown: the files
    // that "Extrahera" and "Ta bort" act on.
    const QStringList& selected_files() const { return selected_files_; }
    const std::vector<FileInfo>& files() const;

    QFrame* main_frame = nullptr;
    QFrame* file_list_frame = nullptr;
    QLineEdit* filter_entry = nullptr;
    // Beside the filter: how many files the list shows of how many, and how many are ticked.
    QLabel* count_label = nullptr;
    // The column titles "Namn", "Storlek" and "Ändrad": a click sorts by the column, a second
    // click reverses, a third goes back to the vault's own order.
    QFrame* list_header = nullptr;
    QPushButton* name_header = nullptr;
    QPushButton* size_header = nullptr;
    QPushButton* modified_header = nullptr;
    FileListModel* file_model = nullptr;
    FileListView* file_list = nullptr;
    QFrame* toolbar = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* extract_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* select_all_button = nullptr;
    QPushButton* deselect_all_button = nullptr;
    QLabel* status_label = nullptr;  // a StatusLine
    QFrame* footer = nullptr;
    QPushButton* manual_button = nullptr;
    // "🔑 Byt lösenord": opens password_dialog over the window.
    QPushButton* password_button = nullptr;
    QPointer<ChangePasswordDialog> password_dialog;
    // "⚙ Inställningar": opens settings_dialog over the window.
    QPushButton* settings_button = nullptr;
    QPointer<SettingsDialog> settings_dialog;
    QPushButton* logout_button = nullptr;
    QLabel* footer_label = nullptr;

  protected:
    // Files and folders dropped from a file manager are added as "Lägg till fil" adds them; a
    // drop is not taken while work runs or without a vault.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void _build_list_area(QVBoxLayout* outer);
    void _build_toolbar(QVBoxLayout* outer);
    void _build_status_row(QVBoxLayout* outer);
    void _build_footer(QVBoxLayout* outer);
    void _update_selection();
    void _restore_focus();
    void _sort_by(int column);
    void _show_sort();
    void _add_files();
    bool _takes_drop(const QMimeData* data) const;
    void _extract_files();
    void _delete_files();
    void _select_all_files();
    void _deselect_all_files();
    void _change_password();
    void _show_settings();
    void _on_logout();

    ScreenController& app_;
    // A vault is open: from show_files to clear_files.
    bool has_vault_ = false;
    QStringList selected_files_;
    bool busy_ = false;
    // Where the keyboard was when the work started.
    QPointer<QWidget> focus_before_work_;
};

}  // namespace dolbrix
