/*
 * Runs the view of an open vault: it keeps the file list it is handed, turns clicks and drops into
 * requests to the controller, and holds back new work while an operation runs. A session lasts
 * from show_files to clear_files, with has_vault_ as its mark. Ticks live in the file model;
 * _update_selection copies the shown ones into selected_files_, which supplies the paths for
 * extracting and deleting and decides whether those buttons are enabled. set_busy disables the
 * buttons that start work, and the handlers test busy_ themselves as well, since a drop passes
 * through no button.
 */
#include "ui/gui/main_interface.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <filesystem>
#include <vector>

#include "ui/dialogs.h"
#include "ui/gui/change_password_dialog.h"
#include "ui/gui/dropped_files.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/file_list_view.h"
#include "ui/gui/screen_controller.h"
#include "ui/gui/settings_dialog.h"
#include "ui/gui/status_labels.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

const QString kInProgress = QStringLiteral("#00CED1");

}  // namespace

// has_vault_ is set first, so that a tick notification arriving while the model takes the files
// updates the count and the buttons instead of only emptying the selection.
void MainInterface::show_files(std::vector<FileInfo> files) {
    has_vault_ = true;
    file_model->set_files(std::move(files));
}

const std::vector<FileInfo>& MainInterface::files() const {
    return file_model->files();
}

// has_vault_ goes false before the model is emptied, so a tick notification on the way merely
// empties selected_files_ and does not write a new count.
void MainInterface::clear_files() {
    // The names alone tell what the vault holds: the memory goes, not only the rows, and so
    // does a filter typed for them.
    has_vault_ = false;
    if (password_dialog) {
        password_dialog->reject();  // wipes what was typed into it
    }
    if (settings_dialog) {
        settings_dialog->reject();
    }
    // Emptied before the filter field, so the textChanged that clearing the field may cause finds
    // no old rows to bring back.
    file_model->clear();
    filter_entry->setText(QString());  // also drops the field's undo history
    _show_sort();
    // The last status may name a stored file.
    status_label->clear();
    count_label->clear();
}

void MainInterface::_refresh_file_list() {
    file_model->rebuild();
}

// The one place that derives the buttons' state and the count from the ticks. It reads busy_, so
// whoever changes busy_ must call it afterwards.
void MainInterface::_update_selection() {
    selected_files_ = file_model->ticked_shown_paths();
    const bool can_act = !selected_files_.isEmpty() && !busy_;
    extract_button->setEnabled(can_act);
    delete_button->setEnabled(can_act);
    count_label->setText(count_text(static_cast<std::size_t>(file_model->rowCount()),
                                    file_model->files().size(),
                                    static_cast<std::size_t>(selected_files_.size())));
}

// The noun follows the total and the participle the ticked number: 1, 5, 1 gives "1 av 5 filer, 1
// markerad", and 0, 0, 0 gives "0 av 0 filer, 0 markerade".
QString MainInterface::count_text(std::size_t shown, std::size_t total, std::size_t ticked) {
    return QStringLiteral("%1 av %2 %3, %4 %5")
        .arg(shown)
        .arg(total)
        .arg(total == 1 ? QStringLiteral("fil") : QStringLiteral("filer"))
        .arg(ticked)
        .arg(ticked == 1 ? QStringLiteral("markerad") : QStringLiteral("markerade"));
}

void MainInterface::show_status(const QString& message, const QString& colour) {
    theme::set_status_bold(status_label, message, colour);
}

QString MainInterface::shown_status() const {
    // The cast is unchecked and holds only because _build_status_row stores a StatusLine in this
    // pointer; any other label there would make it undefined behaviour.
    return static_cast<const StatusLine*>(status_label)->shown_text();
}

void MainInterface::set_busy(bool busy) {
    // Compared with the old state, so a repeated call with the same value neither overwrites the
    // remembered focus nor restores it twice.
    const bool starts = busy && !busy_;
    const bool ends = !busy && busy_;
    if (starts) {
        // Read before any button is disabled, because Qt moves the focus away from a widget that
        // is disabled. Focus outside this screen is not remembered.
        QWidget* focused = QApplication::focusWidget();
        focus_before_work_ = focused != nullptr && isAncestorOf(focused) ? focused : nullptr;
    }
    busy_ = busy;
    add_button->setEnabled(!busy);
    password_button->setEnabled(!busy);
    logout_button->setEnabled(!busy);
    _update_selection();
    if (starts && focus_before_work_ && !focus_before_work_->isEnabled()) {
        // Qt would hand the keyboard to the next button in the chain ("Välj alla"), where a
        // key meant for the disabled one would act.
        file_list->setFocus(Qt::OtherFocusReason);
    }
    // Comes after the buttons are enabled again, since _restore_focus asks whether the old widget
    // is enabled.
    if (ends) {
        _restore_focus();
    }
}

void MainInterface::_restore_focus() {
    // The QPointer is null if the widget was destroyed meanwhile. If "Ta bort" had the focus and
    // nothing is ticked afterwards, that button is still disabled and the list gets the keyboard.
    QWidget* before = focus_before_work_;
    focus_before_work_ = nullptr;
    if (!isVisible()) {
        return;  // the session ended meanwhile; the login screen has the keyboard
    }
    if (before != nullptr && before->isEnabled() && before->isVisible()) {
        before->setFocus(Qt::OtherFocusReason);
    } else {
        file_list->setFocus(Qt::OtherFocusReason);
    }
}

void MainInterface::_add_files() {
    if (!has_vault_ || busy_ || app_.refuses_changes()) {
        return;
    }
    const QStringList chosen =
        app_.choose_files_to_add(QStringLiteral("Välj filer att lägga till"));
    if (chosen.isEmpty()) {
        return;
    }
    std::vector<std::filesystem::path> paths;
    paths.reserve(static_cast<std::size_t>(chosen.size()));
    for (const QString& p : chosen) {
        // encodeName gives the bytes Qt itself uses for file names, so names with letters such as
        // "å" reach the file system unchanged.
        paths.emplace_back(QFile::encodeName(p).toStdString());
    }
    app_.add_files_to_vault(paths);
}

// Asked on each drag movement, so it leaves out refuses_changes, which dropEvent asks once at the
// drop.
bool MainInterface::_takes_drop(const QMimeData* data) const {
    return has_vault_ && !busy_ && data != nullptr && data->hasUrls() &&
           names_local_files(data->urls());
}

void MainInterface::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void MainInterface::dragMoveEvent(QDragMoveEvent* event) {
    if (_takes_drop(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MainInterface::dropEvent(QDropEvent* event) {
    // Checked again: work may have started since the drag came in.
    if (!_takes_drop(event->mimeData()) || app_.refuses_changes()) {
        event->ignore();
        return;
    }
    const std::vector<std::filesystem::path> paths = files_of_drop(event->mimeData()->urls());
    // Ignoring the event tells the source of the drag that nothing was taken.
    if (paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    app_.add_files_to_vault(paths);
}

// Extraction only reads the vault, so unlike adding and deleting it does not ask refuses_changes.
void MainInterface::_extract_files() {
    if (!has_vault_ || selected_files_.isEmpty() || busy_) {
        return;
    }
    const QString folder =
        Dialogs::current().choose_folder(this, QStringLiteral("Välj extraheringsmapp"));
    if (folder.isEmpty()) {
        return;
    }
    const QStringList files = selected_files_;
    show_status(QStringLiteral("Extraherar %1 fil(er)...").arg(files.size()), kInProgress);
    app_.extract_files_from_vault(files, folder);
}

void MainInterface::_delete_files() {
    if (!has_vault_ || selected_files_.isEmpty() || busy_ || app_.refuses_changes()) {
        return;
    }
    // Copied before the question, so that the files deleted are exactly those counted in it, even
    // if the selection changes while the dialog is open.
    const QStringList files = selected_files_;
    const bool yes = Dialogs::current().ask_yes_no(
        this, QStringLiteral("Bekräfta"),
        QStringLiteral("Ta bort %1 fil(er) från valvet?").arg(files.size()));
    if (yes) {
        app_.delete_files_from_vault(files);
    }
}

void MainInterface::_select_all_files() {
    file_model->tick_all_shown();
    _update_selection();
}

void MainInterface::_deselect_all_files() {
    file_model->untick_all();
    _update_selection();
}

void MainInterface::_sort_by(int column) {
    if (file_model->sort_column() != column) {
        file_model->sort(column, Qt::AscendingOrder);
    } else if (file_model->sort_order() == Qt::AscendingOrder) {
        file_model->sort(column, Qt::DescendingOrder);
    } else {
        // VAULT_ORDER matches none of the titles' columns, so a fourth click on the same title
        // starts again with ascending order.
        file_model->sort(FileListModel::VAULT_ORDER);
    }
    _show_sort();
}

// The sorting column's title carries an arrow; in the vault's own order none does.
void MainInterface::_show_sort() {
    const struct {
        QPushButton* button;
        const char* title;
        int column;
    } headers[] = {{name_header, "Namn", FileListModel::NAME},
                   {size_header, "Storlek", FileListModel::SIZE},
                   {modified_header, "Ändrad", FileListModel::MODIFIED}};
    for (const auto& h : headers) {
        // Built from the bare title each time, so arrows never pile up. The titles are decoded as
        // UTF-8 because of "Ändrad".
        QString text = QString::fromUtf8(h.title);
        if (file_model->sort_column() == h.column) {
            text += file_model->sort_order() == Qt::AscendingOrder ? QStringLiteral(" ▲")
                                                                   : QStringLiteral(" ▼");
        }
        h.button->setText(text);
    }
}

// Window-modal, so nothing else is started from the window while it is open; the request goes
// to the controller only once the dialog has closed.
void MainInterface::_change_password() {
    if (!has_vault_ || busy_ || password_dialog || app_.refuses_changes()) {
        return;
    }
    auto* dialog = new ChangePasswordDialog(
        this, app_.vault_format() == 2,
        [this](const QString& current, const QString& next, bool rekey, PasswordChangeDone done) {
            app_.change_vault_password(current, next, rekey, std::move(done));
        });
    // Closing deletes the dialog, which sets the QPointer to null and lets the next click open a
    // new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    password_dialog = dialog;
    dialog->open();
}

// Tests neither has_vault_ nor busy_: the settings can be opened while work runs, and only a
// dialog already open prevents it.
void MainInterface::_show_settings() {
    if (settings_dialog) {
        return;
    }
    auto* dialog = new SettingsDialog(this, app_.lock_after_minutes(), [this](int minutes) {
        app_.set_lock_after_minutes(minutes);
    });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    settings_dialog = dialog;
    dialog->open();
}

void MainInterface::_on_logout() {
    if (busy_) {
        return;
    }
    app_._logout();
}

}  // namespace dolbrix
