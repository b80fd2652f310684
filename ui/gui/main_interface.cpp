/*
 * Shows the files of the open vault with a filter, sortable titles, a toolbar and a footer, and
 * turns clicks and drops into calls on the ScreenController, which does the vault work. Files
 * enter through show_files() and are held by the model. Its tick callback leads to
 * _update_selection(), which renews selected_files_, the list that extract and delete work from.
 * Adding, extracting, deleting and changing the password require has_vault_ to be true and busy_
 * to be false. clear_files() is the counterpart of show_files() and also removes text and dialogs
 * left from the vault.
 */
#include "ui/gui/main_interface.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>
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

QPushButton* toolbar_button(const QString& text, int width, const theme::ButtonLook& look,
                            QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    theme::style_button(button, look, theme::DEFAULT_FONT_PX);
    button->setFixedSize(width, 28);
    return button;
}

// A column title that sorts when clicked: bold text at the theme's size, 5 pixels either side,
// with no fill of its own on the header's panel.
QPushButton* header_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // The border of 1 and the padding of 4 make up the 5 pixels at each side. The border is there
    // in transparent form from the start, so gaining focus changes its colour without moving the
    // text.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: transparent; color: palette(window-text);"
                       " border: 1px solid transparent; border-radius: 4px; padding: 0px 4px;"
                       " text-align: left; }"
                       "QPushButton:hover { background-color: %1; }"
                       "QPushButton:focus { border-color: %2; }")
            .arg(theme::INNER_PANEL, theme::ACCENT));
    theme::set_font(button, theme::DEFAULT_FONT_PX, true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(30);
    return button;
}

}  // namespace

MainInterface::MainInterface(QWidget* parent, ScreenController& app) : QFrame(parent), app_(app) {
    setObjectName(QStringLiteral("main_interface"));
    // These rules work by object name, so the names given in the build methods must stay the same
    // as here.
    setStyleSheet(
        QStringLiteral("QFrame#main_frame { background-color: %1; border-radius: 6px; }"
                       "QFrame#file_list_frame { background-color: %2; border-radius: 6px; }"
                       "QFrame#list_header { background-color: %1; border-radius: 6px; }"
                       "QFrame#toolbar { background-color: %2; border-radius: 6px; }"
                       "QFrame#footer { background-color: %2; border-radius: 0px; }"
                       "QTableView#file_list { background-color: transparent; border: none; }"
                       "QLineEdit#filter_entry { background-color: %3; color: %4;"
                       " border: 1px solid %5; border-radius: 6px; padding: 0px 6px; }"
                       "QLineEdit#filter_entry:focus { border-color: %6; }")
            .arg(theme::PANEL, theme::INNER_PANEL, theme::ENTRY, theme::TEXT, theme::BORDER,
                 theme::ACCENT));

    auto* screen_grid = new QVBoxLayout(this);
    screen_grid->setContentsMargins(0, 0, 0, 0);
    main_frame = new QFrame(this);
    main_frame->setObjectName(QStringLiteral("main_frame"));
    screen_grid->addWidget(main_frame);

    auto* outer = new QVBoxLayout(main_frame);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Each call appends its part to the same vertical layout, so the order of the three calls is
    // the order on screen from top to bottom.
    _build_list_area(outer);
    _build_toolbar(outer);
    _build_footer(outer);
    // Without this Qt delivers no drag or drop events to the widget, and the three handlers below
    // would never run.
    setAcceptDrops(true);
}

void MainInterface::_build_list_area(QVBoxLayout* outer) {
    file_list_frame = new QFrame(main_frame);
    file_list_frame->setObjectName(QStringLiteral("file_list_frame"));
    auto* wrap = new QVBoxLayout;
    wrap->setContentsMargins(10, 10, 10, 10);
    wrap->addWidget(file_list_frame);
    // The stretch of 1 gives the list all spare height; toolbar and footer have fixed heights.
    outer->addLayout(wrap, 1);

    auto* area = new QVBoxLayout(file_list_frame);
    area->setContentsMargins(5, 5, 5, 5);
    area->setSpacing(0);

    filter_entry = new QLineEdit(file_list_frame);
    filter_entry->setObjectName(QStringLiteral("filter_entry"));
    filter_entry->setPlaceholderText(QStringLiteral("Filtrera..."));
    filter_entry->setClearButtonEnabled(true);
    filter_entry->setFixedHeight(28);
    theme::set_font(filter_entry, theme::DEFAULT_FONT_PX);
    area->addWidget(filter_entry);
    area->addSpacing(5);

    // The titles are plain buttons in a row of their own above the table. Clicks reach the model
    // through _sort_by(), which also redraws the arrows.
    list_header = new QFrame(file_list_frame);
    list_header->setObjectName(QStringLiteral("list_header"));
    list_header->setFixedHeight(30);
    auto* header_grid = new QHBoxLayout(list_header);
    header_grid->setContentsMargins(0, 0, 0, 0);
    header_grid->setSpacing(0);
    name_header = header_button(QStringLiteral("Namn"), list_header);
    size_header = header_button(QStringLiteral("Storlek"), list_header);
    modified_header = header_button(QStringLiteral("Ändrad"), list_header);
    header_grid->addWidget(name_header);
    header_grid->addStretch(1);
    header_grid->addWidget(size_header);
    header_grid->addWidget(modified_header);
    area->addWidget(list_header);
    connect(name_header, &QPushButton::clicked, this, [this] { _sort_by(FileListModel::NAME); });
    connect(size_header, &QPushButton::clicked, this, [this] { _sort_by(FileListModel::SIZE); });
    connect(modified_header, &QPushButton::clicked, this,
            [this] { _sort_by(FileListModel::MODIFIED); });

    // Owned by this widget and handed to the view as a pointer. The list, the ticks, the filter
    // and the sorting are all asked of this one object.
    file_model = new FileListModel(this);
    file_model->on_ticks_changed = [this] {
        // Without a vault (before the first open, after a log-out) there is nothing to act on,
        // and the buttons keep the state they have.
        if (has_vault_) {
            _update_selection();
        } else {
            // The paths are still dropped, so selected_files_ does not go on naming files of a
            // vault that is closed.
            selected_files_.clear();
        }
    };
    file_list = new FileListView(file_model, file_list_frame);
    file_list->setObjectName(QStringLiteral("file_list"));
    file_list->on_select_all = [this] { _select_all_files(); };
    area->addWidget(file_list, 1);

    // Also runs when the text is set by code, which clear_files() relies on to reset the model's
    // filter.
    connect(filter_entry, &QLineEdit::textChanged, this,
            [this](const QString& text) { file_model->set_filter(text); });
}

void MainInterface::_build_toolbar(QVBoxLayout* outer) {
    toolbar = new QFrame(main_frame);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setFixedHeight(50);
    auto* wrap = new QVBoxLayout;
    wrap->setContentsMargins(10, 0, 10, 10);
    wrap->addWidget(toolbar);
    outer->addLayout(wrap);

    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(5, 0, 10, 0);
    row->setSpacing(10);
    const theme::ButtonLook plain;
    theme::ButtonLook red;
    red.fill = QStringLiteral("red");
    theme::ButtonLook transparent;
    transparent.fill = QStringLiteral("transparent");
    transparent.border_width = 1;

    add_button = toolbar_button(QStringLiteral("Lägg till fil"), 120, plain, toolbar);
    extract_button = toolbar_button(QStringLiteral("Extrahera"), 120, plain, toolbar);
    delete_button = toolbar_button(QStringLiteral("Ta bort"), 120, red, toolbar);
    select_all_button = toolbar_button(QStringLiteral("Välj alla"), 100, transparent, toolbar);
    deselect_all_button =
        toolbar_button(QStringLiteral("Avmarkera alla"), 120, transparent, toolbar);
    for (QPushButton* b :
         {add_button, extract_button, delete_button, select_all_button, deselect_all_button}) {
        row->addWidget(b);
    }

    // One line in the room the buttons leave: a long message is shortened in the middle, and
    // its tooltip holds the whole text.
    status_label = new ElidedLabel(toolbar);
    status_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(status_label, 1);

    connect(add_button, &QPushButton::clicked, this, &MainInterface::_add_files);
    connect(extract_button, &QPushButton::clicked, this, &MainInterface::_extract_files);
    connect(delete_button, &QPushButton::clicked, this, &MainInterface::_delete_files);
    connect(select_all_button, &QPushButton::clicked, this, &MainInterface::_select_all_files);
    connect(deselect_all_button, &QPushButton::clicked, this, &MainInterface::_deselect_all_files);
}

void MainInterface::_build_footer(QVBoxLayout* outer) {
    footer = new QFrame(main_frame);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setFixedHeight(40);
    outer->addWidget(footer);

    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 5, 20, 5);
    row->setSpacing(0);

    theme::ButtonLook transparent;
    transparent.fill = QStringLiteral("transparent");
    transparent.border_width = 1;
    manual_button = new QPushButton(QStringLiteral("ℹ️ Manual"), footer);
    theme::style_button(manual_button, transparent, theme::DEFAULT_FONT_PX);
    manual_button->setFixedSize(110, 30);
    row->addWidget(manual_button);
    row->addSpacing(5 + 20);
    password_button = new QPushButton(QStringLiteral("🔑 Byt lösenord"), footer);
    theme::style_button(password_button, transparent, theme::DEFAULT_FONT_PX);
    password_button->setFixedSize(140, 30);
    row->addWidget(password_button);
    row->addSpacing(10);
    settings_button = new QPushButton(QStringLiteral("⚙ Inställningar"), footer);
    theme::style_button(settings_button, transparent, theme::DEFAULT_FONT_PX);
    settings_button->setFixedSize(130, 30);
    row->addWidget(settings_button);
    row->addSpacing(5 + 20);

    theme::ButtonLook logout;
    logout.fill = QStringLiteral("red");
    logout.hover = QStringLiteral("darkred");
    logout_button = new QPushButton(QStringLiteral("⌧ Logga ut"), footer);
    theme::style_button(logout_button, logout, theme::DEFAULT_FONT_PX);
    logout_button->setFixedSize(100, 30);
    row->addWidget(logout_button);
    row->addStretch(1);

    footer_label = new QLabel(QString::fromUtf8(theme::VERSION_TEXT), footer);
    theme::set_font(footer_label, 11);
    theme::set_text_color(footer_label, QStringLiteral("gray50"));
    row->addWidget(footer_label);

    connect(manual_button, &QPushButton::clicked, this, [this] { app_.show_manual(); });
    connect(password_button, &QPushButton::clicked, this, &MainInterface::_change_password);
    connect(settings_button, &QPushButton::clicked, this, &MainInterface::_show_settings);
    connect(logout_button, &QPushButton::clicked, this, &MainInterface::_on_logout);
}

// The flag is set first, so a change of ticks reported from inside set_files() already updates the
// buttons. An empty list is a valid vault: files can be added to it.
void MainInterface::show_files(std::vector<FileInfo> files) {
    has_vault_ = true;
    file_model->set_files(std::move(files));
}

// Hands out the model's own list without copying it, so a caller should not hold on to the
// reference across show_files() or clear_files().
const std::vector<FileInfo>& MainInterface::files() const {
    return file_model->files();
}

// Has to leave nothing that names or describes a stored file: rows, selection, filter, status and
// open dialogs all go. show_files() makes the screen usable again.
void MainInterface::clear_files() {
    // The names alone tell what the vault holds: the memory goes, not only the rows, and so
    // does a filter typed for them.
    has_vault_ = false;
    if (password_dialog) {
        password_dialog->reject();  // wipes what was typed into it
    }
    // Closed as if cancelled, so it does not stay open over a screen that has lost its vault.
    if (settings_dialog) {
        settings_dialog->reject();
    }
    // has_vault_ is false by now. If the model reports changed ticks from here, the callback
    // empties selected_files_ and leaves the buttons alone.
    file_model->clear();
    filter_entry->setText(QString());  // also drops the field's undo history
    // Reads the sorting back from the model after its clear(), so titles and model agree.
    _show_sort();
    // The last status may name a stored file.
    status_label->clear();
    // The tooltip holds the message in full, so clearing the label alone would leave a file name
    // readable under the pointer.
    status_label->setToolTip(QString());
}

void MainInterface::_refresh_file_list() {
    file_model->rebuild();
}

QString MainInterface::_format_size(std::uint64_t size) {
    return FileListModel::format_size(size);
}

// The selection is fetched anew from the model rather than adjusted, so it cannot drift from the
// ticks. With three files ticked and work running both buttons are off; the call from
// set_busy(false) turns them on again.
void MainInterface::_update_selection() {
    selected_files_ = file_model->ticked_shown_paths();
    const bool can_act = !selected_files_.isEmpty() && !busy_;
    extract_button->setEnabled(can_act);
    delete_button->setEnabled(can_act);
}

void MainInterface::show_status(const QString& message, const QString& colour) {
    theme::set_status_bold(status_label, message, colour);
    // Set with every message, also short ones, or the tooltip of an earlier message would remain.
    status_label->setToolTip(message);
}

QString MainInterface::shown_status() const {
    // The cast holds because _build_toolbar() makes status_label an ElidedLabel. If another kind
    // of label is put there, this line has to change with it.
    return static_cast<const ElidedLabel*>(status_label)->displayed_text();
}

// Extract and delete are left to _update_selection(), because they depend on the ticks as well:
// when work ends with nothing ticked they must stay off. busy_ is therefore set before that call.
void MainInterface::set_busy(bool busy) {
    busy_ = busy;
    add_button->setEnabled(!busy);
    password_button->setEnabled(!busy);
    logout_button->setEnabled(!busy);
    _update_selection();
}

void MainInterface::_add_files() {
    // refuses_changes() stands last, so it is asked only when a vault is open and idle. The file
    // dialog does not appear if the answer is to refuse.
    if (!has_vault_ || busy_ || app_.refuses_changes()) {
        return;
    }
    const QStringList chosen =
        app_.choose_files_to_add(QStringLiteral("Välj filer att lägga till"));
    if (chosen.isEmpty()) {
        return;
    }
    // encodeName() gives the bytes Qt itself uses for file names, so a name such as "å.txt"
    // reaches the file system in the same form as it was chosen.
    std::vector<std::filesystem::path> paths;
    paths.reserve(static_cast<std::size_t>(chosen.size()));
    for (const QString& p : chosen) {
        paths.emplace_back(QFile::encodeName(p).toStdString());
    }
    app_.add_files_to_vault(paths);
}

// One test for both hovering and dropping. The null check has to precede hasUrls().
// refuses_changes() is left to dropEvent(), where it is asked once per drop and not for each
// movement of the pointer.
bool MainInterface::_takes_drop(const QMimeData* data) const {
    return has_vault_ && !busy_ && data != nullptr && data->hasUrls() &&
           names_local_files(data->urls());
}

// An enter event is a kind of move event in Qt, so both get the same answer from one place.
void MainInterface::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

// Decided anew at each move: if work starts while the files hover, the next move is refused.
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
    // The list can still come out empty after _takes_drop() agreed. The drop is then ignored, so
    // the source is not told that its files were taken.
    const std::vector<std::filesystem::path> paths = files_of_drop(event->mimeData()->urls());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    // The drag source gets its answer before the controller starts on the files.
    event->acceptProposedAction();
    app_.add_files_to_vault(paths);
}

// Does not ask refuses_changes(), unlike add, delete and the password change: extracting reads
// from the vault and writes to the chosen folder.
void MainInterface::_extract_files() {
    if (!has_vault_ || selected_files_.isEmpty() || busy_) {
        return;
    }
    const QString folder =
        Dialogs::current().choose_folder(this, QStringLiteral("Välj extraheringsmapp"));
    if (folder.isEmpty()) {
        return;
    }
    // A copy, because set_busy() renews selected_files_ through _update_selection(). The
    // controller's list then stays as it was, and the count in the status belongs to the same
    // files.
    const QStringList files = selected_files_;
    show_status(QStringLiteral("Extraherar %1 fil(er)...").arg(files.size()), kInProgress);
    app_.extract_files_from_vault(files, folder);
}

void MainInterface::_delete_files() {
    if (!has_vault_ || selected_files_.isEmpty() || busy_ || app_.refuses_changes()) {
        return;
    }
    // Copied before the question is asked. If it says 3 files, those 3 are deleted on a yes, even
    // if selected_files_ is renewed while the question is open.
    const QStringList files = selected_files_;
    const bool yes = Dialogs::current().ask_yes_no(
        this, QStringLiteral("Bekräfta"),
        QStringLiteral("Ta bort %1 fil(er) från valvet?").arg(files.size()));
    if (yes) {
        app_.delete_files_from_vault(files);
    }
}

// Reached from the toolbar button and from the list's own on_select_all. The update is called
// directly, so the buttons are right whether or not the model reports the change.
void MainInterface::_select_all_files() {
    file_model->tick_all_shown();
    _update_selection();
}

void MainInterface::_deselect_all_files() {
    file_model->untick_all();
    _update_selection();
}

// Three clicks on one title go through ascending, descending and back to the vault's order. A
// click on another title starts over: from "Namn" descending, "Storlek" gives size ascending.
void MainInterface::_sort_by(int column) {
    if (file_model->sort_column() != column) {
        file_model->sort(column, Qt::AscendingOrder);
    } else if (file_model->sort_order() == Qt::AscendingOrder) {
        file_model->sort(column, Qt::DescendingOrder);
    } else {
        file_model->sort(FileListModel::VAULT_ORDER);
    }
    _show_sort();
}

// The sorting column's title carries an arrow; in the vault's own order none does.
void MainInterface::_show_sort() {
    // The titles stand here and in _build_list_area(). A title changed in just one of the two
    // places would switch its wording the first time this method runs.
    const struct {
        QPushButton* button;
        const char* title;
        int column;
    } headers[] = {{name_header, "Namn", FileListModel::NAME},
                   {size_header, "Storlek", FileListModel::SIZE},
                   {modified_header, "Ändrad", FileListModel::MODIFIED}};
    for (const auto& h : headers) {
        // The titles are UTF-8 bytes, and "Ändrad" has a letter outside ASCII, so the conversion
        // is spelled out.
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
    // The check on password_dialog keeps a second dialog from being made while one is open.
    if (!has_vault_ || busy_ || password_dialog || app_.refuses_changes()) {
        return;
    }
    auto* dialog =
        new ChangePasswordDialog(this, [this](const QString& current, const QString& next) {
            app_.change_vault_password(current, next);
        });
    // open() returns at once, so the dialog has to live on after this method. It is made on the
    // heap and deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Remembered so that clear_files() can dismiss the dialog when the vault closes under it.
    password_dialog = dialog;
    dialog->open();
}

// Asks for neither a vault nor an idle state, because the dialog deals with the lock minutes
// alone. It starts from the controller's present value and hands a new one back through the
// callback.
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
    // Covers calls that do not come through the button, which set_busy() has already disabled
    // while work runs. Nothing is cleared here: the controller decides what follows.
    if (busy_) {
        return;
    }
    app_._logout();
}

}  // namespace dolbrix
