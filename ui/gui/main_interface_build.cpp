// Building the file view's widgets: the list with its filter, count and column titles, the
// toolbar, the status row under it and the footer.
#include "ui/gui/main_interface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/gui/file_list_model.h"
#include "ui/gui/file_list_view.h"
#include "ui/gui/screen_controller.h"
#include "ui/gui/status_labels.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

// The fixed size keeps the layout from stretching a button, so the spare width of the row goes to
// the stretch after the buttons.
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
    // The border is there at all times, only transparent, so gaining the focus changes its colour
    // without moving the text. Its 1 pixel and the 4 of padding make up the 5 on either side.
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

// Creates the frame that the four builders hang their widgets on, then calls them in the order the
// parts appear from top to bottom. No files are shown until show_files is called.
MainInterface::MainInterface(QWidget* parent, ScreenController& app) : QFrame(parent), app_(app) {
    setObjectName(QStringLiteral("main_interface"));
    // The rules find their widgets by object name, so each name here must equal the one given with
    // setObjectName, or the widget silently loses its look. The single arg call fills all six
    // places at once; %1 and %2 are each used by several rules.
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
    // No spacing between the parts: each brings its own outer margins, and the footer, which has
    // none, reaches the window's edges.
    outer->setSpacing(0);
    _build_list_area(outer);
    _build_toolbar(outer);
    _build_status_row(outer);
    _build_footer(outer);
    // Without this Qt delivers no drag or drop events to the handlers of this class. Child widgets
    // that do not accept drops pass them up to this one.
    setAcceptDrops(true);
}

// The model is made before the view, which is built on it, and before the filter's connection,
// which calls it.
void MainInterface::_build_list_area(QVBoxLayout* outer) {
    file_list_frame = new QFrame(main_frame);
    file_list_frame->setObjectName(QStringLiteral("file_list_frame"));
    auto* wrap = new QVBoxLayout;
    wrap->setContentsMargins(10, 10, 10, 10);
    wrap->addWidget(file_list_frame);
    // The only part added with a stretch factor, so the list takes the height that the toolbar,
    // the status row and the footer leave.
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
    count_label = new QLabel(file_list_frame);
    count_label->setObjectName(QStringLiteral("count_label"));
    theme::set_font(count_label, theme::DEFAULT_FONT_PX);
    theme::set_text_color(count_label, QStringLiteral("gray70"));
    auto* filter_row = new QHBoxLayout;
    filter_row->setSpacing(10);
    // The filter takes the spare width and gives way when the count beside it grows longer.
    filter_row->addWidget(filter_entry, 1);
    filter_row->addWidget(count_label);
    area->addLayout(filter_row);
    area->addSpacing(5);

    list_header = new QFrame(file_list_frame);
    list_header->setObjectName(QStringLiteral("list_header"));
    // Equal to the fixed height of the title buttons, which fill the header because its margins
    // are zero.
    list_header->setFixedHeight(30);
    auto* header_grid = new QHBoxLayout(list_header);
    header_grid->setContentsMargins(0, 0, 0, 0);
    header_grid->setSpacing(0);
    name_header = header_button(QStringLiteral("Namn"), list_header);
    size_header = header_button(QStringLiteral("Storlek"), list_header);
    modified_header = header_button(QStringLiteral("Ändrad"), list_header);
    header_grid->addWidget(name_header);
    // Keeps "Namn" at the left edge and pushes the other two titles to the right.
    header_grid->addStretch(1);
    header_grid->addWidget(size_header);
    header_grid->addWidget(modified_header);
    area->addWidget(list_header);
    // The lambdas name the column themselves. Connected directly, _sort_by would get the bool that
    // clicked carries, converted to a column number.
    connect(name_header, &QPushButton::clicked, this, [this] { _sort_by(FileListModel::NAME); });
    connect(size_header, &QPushButton::clicked, this, [this] { _sort_by(FileListModel::SIZE); });
    connect(modified_header, &QPushButton::clicked, this,
            [this] { _sort_by(FileListModel::MODIFIED); });

    file_model = new FileListModel(this);
    // This is how a tick reaches the buttons: the model calls back, and _update_selection reads
    // the ticked paths, enables or disables the two buttons and writes the count. The other branch
    // still empties selected_files_, so no path from an ended session stays in it.
    file_model->on_ticks_changed = [this] {
        // Without a vault (before the first open, after a log-out) there is nothing to act on,
        // and the buttons keep the state they have.
        if (has_vault_) {
            _update_selection();
        } else {
            selected_files_.clear();
        }
    };
    file_list = new FileListView(file_model, file_list_frame);
    file_list->setObjectName(QStringLiteral("file_list"));
    // The view's own select-all request runs the same method as the "Välj alla" button, so both
    // leave the ticks and the count in the same state.
    file_list->on_select_all = [this] { _select_all_files(); };
    area->addWidget(file_list, 1);

    // Each change of the text is passed on, including the one clear_files makes, so emptying the
    // field from code also removes the filter from the model.
    connect(filter_entry, &QLineEdit::textChanged, this,
            [this](const QString& text) { file_model->set_filter(text); });
}

void MainInterface::_build_toolbar(QVBoxLayout* outer) {
    toolbar = new QFrame(main_frame);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setFixedHeight(50);
    auto* wrap = new QVBoxLayout;
    // The top margin is zero because the list area above already ends with 10 pixels; another 10
    // here would double the gap.
    wrap->setContentsMargins(10, 0, 10, 10);
    wrap->addWidget(toolbar);
    outer->addLayout(wrap);

    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(5, 0, 10, 0);
    row->setSpacing(10);
    // Left at the defaults of ButtonLook. Red is kept for the button that removes files from the
    // vault, and the two that only change ticks are transparent.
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
    // The order in this list is the order on screen. The buttons take 580 pixels and the four gaps
    // between them 40, so 620 in all; the stretch after them takes the rest.
    for (QPushButton* b :
         {add_button, extract_button, delete_button, select_all_button, deselect_all_button}) {
        row->addWidget(b);
    }

    row->addStretch(1);

    // The buttons are enabled from the start. Before a vault is open a click on one of the first
    // three still does nothing, because their handlers test has_vault_ themselves.
    connect(add_button, &QPushButton::clicked, this, &MainInterface::_add_files);
    connect(extract_button, &QPushButton::clicked, this, &MainInterface::_extract_files);
    connect(delete_button, &QPushButton::clicked, this, &MainInterface::_delete_files);
    connect(select_all_button, &QPushButton::clicked, this, &MainInterface::_select_all_files);
    connect(deselect_all_button, &QPushButton::clicked, this, &MainInterface::_deselect_all_files);
}

// A row of its own under the toolbar, as wide as the window: a message is shown whole, on as
// many lines as it needs. Two lines are kept for it at all times, so that the usual messages
// come and go without moving the list or the buttons.
void MainInterface::_build_status_row(QVBoxLayout* outer) {
    auto* status = new StatusLine(main_frame, 2);
    status->setObjectName(QStringLiteral("status_label"));
    theme::set_font(status, theme::DEFAULT_FONT_PX, true);
    // The public pointer has the type QLabel, but shown_status casts it back, so the object behind
    // it must remain a StatusLine.
    status_label = status;
    auto* wrap = new QVBoxLayout;
    // The left margin of 15 equals the toolbar's outer 10 plus its inner 5, so the message begins
    // in line with the first toolbar button.
    wrap->setContentsMargins(15, 0, 15, 8);
    wrap->addWidget(status_label);
    outer->addLayout(wrap);
}

void MainInterface::_build_footer(QVBoxLayout* outer) {
    footer = new QFrame(main_frame);
    footer->setObjectName(QStringLiteral("footer"));
    footer->setFixedHeight(40);
    outer->addWidget(footer);

    auto* row = new QHBoxLayout(footer);
    // The 5 pixels above and below leave 30 of the footer's 40, which is the height of its
    // buttons. A change to one of these three numbers needs the others changed too.
    row->setContentsMargins(20, 5, 20, 5);
    row->setSpacing(0);

    theme::ButtonLook transparent;
    transparent.fill = QStringLiteral("transparent");
    transparent.border_width = 1;
    manual_button = new QPushButton(QStringLiteral("ℹ️ Manual"), footer);
    theme::style_button(manual_button, transparent, theme::DEFAULT_FONT_PX);
    manual_button->setFixedSize(110, 30);
    row->addWidget(manual_button);
    // The row has no spacing of its own, so every gap in it is written out: 25 pixels here and
    // before the log-out button, 10 between the two buttons that open dialogs.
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

    // Sets its own hover colour along with the fill, whereas the red button in the toolbar keeps
    // the default hover.
    theme::ButtonLook logout;
    logout.fill = QStringLiteral("red");
    logout.hover = QStringLiteral("darkred");
    logout_button = new QPushButton(QStringLiteral("⌧ Logga ut"), footer);
    theme::style_button(logout_button, logout, theme::DEFAULT_FONT_PX);
    logout_button->setFixedSize(100, 30);
    row->addWidget(logout_button);
    // Takes the spare width, which holds the buttons at the left and the version text at the right
    // edge.
    row->addStretch(1);

    footer_label = new QLabel(QString::fromUtf8(theme::VERSION_TEXT), footer);
    theme::set_font(footer_label, 11);
    theme::set_text_color(footer_label, QStringLiteral("gray50"));
    row->addWidget(footer_label);

    // Of the four footer buttons, set_busy disables only the password change and the log-out; the
    // manual and the settings can be opened while work runs. The controller is reached through a
    // reference and must outlive this screen.
    connect(manual_button, &QPushButton::clicked, this, [this] { app_.show_manual(); });
    connect(password_button, &QPushButton::clicked, this, &MainInterface::_change_password);
    connect(settings_button, &QPushButton::clicked, this, &MainInterface::_show_settings);
    connect(logout_button, &QPushButton::clicked, this, &MainInterface::_on_logout);
}

}  // namespace dolbrix
