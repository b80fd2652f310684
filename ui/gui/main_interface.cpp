#include "ui/gui/main_interface.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/vfs/extraction_name.h"
#include "ui/dialogs.h"
#include "ui/gui/file_row.h"
#include "ui/gui/screen_controller.h"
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

}  // namespace

MainInterface::MainInterface(QWidget* parent, ScreenController& app) : QFrame(parent), app_(app) {
    setObjectName(QStringLiteral("main_interface"));
    setStyleSheet(
        QStringLiteral("QFrame#main_frame { background-color: %1; border-radius: 6px; }"
                       "QFrame#file_list_frame { background-color: %2; border-radius: 6px; }"
                       "QFrame#list_header { background-color: %1; border-radius: 6px; }"
                       "QFrame#toolbar { background-color: %2; border-radius: 6px; }"
                       "QFrame#footer { background-color: %2; border-radius: 0px; }"
                       "QScrollArea#file_list, QWidget#file_list_rows"
                       " { background-color: transparent; border: none; }")
            .arg(theme::PANEL, theme::INNER_PANEL));

    auto* screen_grid = new QVBoxLayout(this);
    screen_grid->setContentsMargins(0, 0, 0, 0);
    main_frame = new QFrame(this);
    main_frame->setObjectName(QStringLiteral("main_frame"));
    screen_grid->addWidget(main_frame);

    auto* outer = new QVBoxLayout(main_frame);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _build_list_area(outer);
    _build_toolbar(outer);
    _build_footer(outer);
}

void MainInterface::_build_list_area(QVBoxLayout* outer) {
    file_list_frame = new QFrame(main_frame);
    file_list_frame->setObjectName(QStringLiteral("file_list_frame"));
    auto* wrap = new QVBoxLayout;
    wrap->setContentsMargins(10, 10, 10, 10);
    wrap->addWidget(file_list_frame);
    outer->addLayout(wrap, 1);

    auto* area = new QVBoxLayout(file_list_frame);
    area->setContentsMargins(5, 5, 5, 5);
    area->setSpacing(0);

    list_header = new QFrame(file_list_frame);
    list_header->setObjectName(QStringLiteral("list_header"));
    list_header->setFixedHeight(30);
    auto* header_grid = new QHBoxLayout(list_header);
    header_grid->setContentsMargins(0, 0, 0, 0);
    header_grid->setSpacing(0);
    const QStringList titles{QStringLiteral("Namn"), QStringLiteral("Storlek"),
                             QStringLiteral("Ändrad")};
    for (int column = 0; column < titles.size(); ++column) {
        auto* label = new QLabel(titles[column], list_header);
        theme::set_font(label, theme::DEFAULT_FONT_PX, true);
        label->setContentsMargins(5, 0, 5, 0);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        header_grid->addWidget(label, column == 0 ? 1 : 0);
    }
    area->addWidget(list_header);

    file_list = new QScrollArea(file_list_frame);
    file_list->setObjectName(QStringLiteral("file_list"));
    file_list->setWidgetResizable(true);
    file_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows_widget = new QWidget;
    rows_widget->setObjectName(QStringLiteral("file_list_rows"));
    rows_layout_ = new QVBoxLayout(rows_widget);
    rows_layout_->setContentsMargins(0, 2, 0, 2);
    rows_layout_->setSpacing(4);
    rows_layout_->addStretch(1);
    file_list->setWidget(rows_widget);
    area->addWidget(file_list, 1);

    _refresh_file_list();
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
    connect(logout_button, &QPushButton::clicked, this, &MainInterface::_on_logout);
}

void MainInterface::show_files(std::vector<FileInfo> files) {
    files_ = std::move(files);
    has_vault_ = true;
    _refresh_file_list();
}

void MainInterface::clear_files() {
    // The names alone tell what the vault holds: the memory goes, not only the rows.
    std::vector<FileInfo>().swap(files_);
    has_vault_ = false;
    _refresh_file_list();
    // The last status may name a stored file.
    status_label->clear();
    status_label->setToolTip(QString());
}

void MainInterface::_refresh_file_list() {
    for (FileRow* row : rows_) {
        rows_layout_->removeWidget(row);
        delete row;
    }
    rows_.clear();
    // Without a vault (before the first open, after a log-out) there is nothing to list, and
    // the buttons keep the state they have.
    if (!has_vault_) {
        selected_files_.clear();
        return;
    }
    for (const FileInfo& info : files_) {
        // The operations find a file by its normalized path; a key stored in another form could
        // be ticked but never acted on, so it is not shown.
        if (normalize_vault_path(info.path) != info.path) {
            continue;
        }
        _add_file_item(info);
    }
    _update_selection();
}

void MainInterface::_add_file_item(const FileInfo& info) {
    const QString vault_path = QString::fromStdString(info.path);
    const QString name = vault_path.mid(vault_path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString modified = info.modified && info.modified->is_text
                                 ? QString::fromStdString(info.modified->text)
                                 : QString();
    auto* row = new FileRow(vault_path, name, info.bytes ? _format_size(*info.bytes) : QString(),
                            modified, file_list->widget());
    rows_layout_->insertWidget(rows_layout_->count() - 1, row);
    rows_.append(row);
    row->on_tick_written = [this] { _update_selection(); };
}

QString MainInterface::_format_size(std::uint64_t size) {
    if (size < 1024) {
        return QStringLiteral("%1 B").arg(size);
    }
    // printf's fixed-point conversion rounds the binary quotient correctly, ties to even.
    char buffer[64];
    if (size < 1048576) {
        std::snprintf(buffer, sizeof buffer, "%.1f KB", static_cast<double>(size) / 1024.0);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(size) / 1048576.0);
    }
    return QString::fromLatin1(buffer);
}

void MainInterface::_update_selection() {
    QStringList selected;
    for (const FileRow* row : rows_) {
        if (row->is_ticked()) {
            selected.append(row->file_path());
        }
    }
    selected_files_ = selected;
    const bool can_act = !selected_files_.isEmpty() && !busy_;
    extract_button->setEnabled(can_act);
    delete_button->setEnabled(can_act);
}

void MainInterface::show_status(const QString& message, const QString& colour) {
    theme::set_status_bold(status_label, message, colour);
    status_label->setToolTip(message);
}

QString MainInterface::shown_status() const {
    return static_cast<const ElidedLabel*>(status_label)->displayed_text();
}

void MainInterface::set_busy(bool busy) {
    busy_ = busy;
    add_button->setEnabled(!busy);
    logout_button->setEnabled(!busy);
    _update_selection();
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
        paths.emplace_back(QFile::encodeName(p).toStdString());
    }
    app_.add_files_to_vault(paths);
}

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
    const QStringList files = selected_files_;
    const bool yes = Dialogs::current().ask_yes_no(
        this, QStringLiteral("Bekräfta"),
        QStringLiteral("Ta bort %1 fil(er) från valvet?").arg(files.size()));
    if (yes) {
        app_.delete_files_from_vault(files);
    }
}

void MainInterface::_select_all_files() {
    for (FileRow* row : rows_) {
        row->set_ticked(true);
    }
    _update_selection();
}

void MainInterface::_deselect_all_files() {
    for (FileRow* row : rows_) {
        row->set_ticked(false);
    }
    _update_selection();
}

void MainInterface::_on_logout() {
    if (busy_) {
        return;
    }
    app_._logout();
}

}  // namespace dolbrix
