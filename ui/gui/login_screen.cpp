#include "ui/gui/login_screen.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "ui/dialogs.h"
#include "ui/gui/lanczos.h"
#include "ui/gui/password_fields.h"
#include "ui/gui/password_strength.h"
#include "ui/gui/screen_controller.h"
#include "ui/gui/status_labels.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

const QString kVaultSuffix = QStringLiteral(".vault");

QList<FileFilter> vault_filters() {
    return {{QStringLiteral("Valvfiler"), QStringLiteral("*.vault")},
            {QStringLiteral("Alla filer"), QStringLiteral("*")}};
}

// A widget in a grid cell with paddings outside it (the widget's own background stays inside).
void add_padded(QGridLayout* grid, QWidget* widget, int row, QMargins padding,
                Qt::Alignment alignment = {}) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(padding);
    box->addWidget(widget, 0, alignment);
    grid->addLayout(box, row, 0);
}

QLabel* make_label(const QString& text, int font_px, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    theme::set_font(label, font_px, bold);
    return label;
}

QPushButton* make_button(const QString& text, const theme::ButtonLook& look, int font_px, bool bold,
                         int height, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    theme::style_button(button, look, font_px, bold);
    button->setFixedHeight(height);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

}  // namespace

LoginScreen::LoginScreen(QWidget* parent, ScreenController& app) : QFrame(parent), app_(app) {
    setObjectName(QStringLiteral("login_screen"));
    setStyleSheet(
        QStringLiteral("QFrame#container { background-color: %1; border-radius: 15px; }"
                       "QFrame#action_frame, QFrame#password_frame"
                       " { background-color: %2; border-radius: 6px; }"
                       "QFrame#version_frame { background-color: %2; border-radius: 0px; }"
                       "QScrollArea#login_scroll, QWidget#login_content"
                       " { background-color: transparent; border: none; }")
            .arg(theme::PANEL, theme::INNER_PANEL));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_area = new QScrollArea(this);
    scroll_area->setObjectName(QStringLiteral("login_scroll"));
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("login_content"));

    // Rows 0 and 2 share the spare height and keep the panel vertically centred.
    auto* screen_grid = new QGridLayout(content);
    screen_grid->setContentsMargins(0, 0, 0, 0);
    screen_grid->setRowStretch(0, 1);
    screen_grid->setRowStretch(2, 1);
    screen_grid->setColumnStretch(0, 1);

    container = new QFrame(content);
    container->setObjectName(QStringLiteral("container"));
    container->setMinimumWidth(450);
    auto* container_box = new QVBoxLayout;
    container_box->setContentsMargins(40, 20, 40, 20);
    container_box->addWidget(container);
    screen_grid->addLayout(container_box, 1, 0);

    panel_grid_ = new QGridLayout(container);
    panel_grid_->setContentsMargins(0, 0, 0, 0);
    panel_grid_->setSpacing(0);
    panel_grid_->setColumnStretch(0, 1);

    logo_label = new QLabel(container);
    title_label = make_label(QStringLiteral("🔐 Dolbrix"), 32, true, container);
    if (_load_logo()) {
        title_label->hide();
    } else {
        logo_label->hide();
        add_padded(panel_grid_, title_label, 0, QMargins(0, 40, 0, 10), Qt::AlignHCenter);
    }

    subtitle_label = make_label(QStringLiteral("Säkert filvalv med AES-256-GCM kryptering"), 14,
                                false, container);
    theme::set_text_color(subtitle_label, QStringLiteral("gray60"));
    add_padded(panel_grid_, subtitle_label, 1, QMargins(0, 0, 0, 40), Qt::AlignHCenter);

    _build_action_frame();
    _build_password_frame();
    auto* state_box = new QVBoxLayout;
    state_box->setContentsMargins(40, 20, 40, 20);
    state_box->addWidget(action_frame);
    state_box->addWidget(password_frame);
    panel_grid_->addLayout(state_box, 2, 0);
    _place_state_frame(action_frame);

    // Wrapped within the panel's width and given the height it needs, so that a long text
    // neither widens the panel nor runs over the footer.
    status_label = new WrappingLabel(container);
    status_label->setAlignment(Qt::AlignCenter);
    theme::set_font(status_label, 12);
    add_padded(panel_grid_, status_label, 3, QMargins(0, 10, 0, 0));

    _build_footer();
    panel_grid_->addWidget(version_frame, 4, 0);
    // Spare height of the panel stays below its content.
    panel_grid_->setRowStretch(5, 1);

    scroll_area->setWidget(content);
    outer->addWidget(scroll_area);
}

bool LoginScreen::_load_logo() {
    const std::filesystem::path file = app_.assets_directory() / "dolbrix.png";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return false;
    }
    try {
        const QImage image(QString::fromStdString(file.string()));
        if (image.isNull()) {
            return false;
        }
        const QImage shown = fit_logo(image);
        if (shown.isNull()) {
            return false;
        }
        logo_image_ = QPixmap::fromImage(shown);
        if (logo_image_.isNull()) {
            return false;
        }
        logo_label->setPixmap(logo_image_);
        logo_label->setFixedSize(logo_image_.size());
        add_padded(panel_grid_, logo_label, 0, QMargins(0, 20, 0, 10), Qt::AlignHCenter);
        return true;
    } catch (const std::exception&) {
        logo_image_ = QPixmap();
        return false;
    }
}

void LoginScreen::_build_action_frame() {
    action_frame = new QFrame(container);
    action_frame->setObjectName(QStringLiteral("action_frame"));
    auto* grid = new QGridLayout(action_frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    action_label = make_label(QStringLiteral("Vad vill du göra?"), 18, true, action_frame);
    add_padded(grid, action_label, 0, QMargins(0, 20, 0, 20), Qt::AlignHCenter);

    theme::ButtonLook open_look;
    open_look.fill = QStringLiteral("#1e3a8a");
    open_look.hover = QStringLiteral("#1e40af");
    open_vault_button = make_button(QStringLiteral("📂 Öppna befintligt valv"), open_look, 16, true,
                                    60, action_frame);
    add_padded(grid, open_vault_button, 1, QMargins(20, 10, 20, 10));

    theme::ButtonLook create_look;
    create_look.fill = QStringLiteral("#059669");
    create_look.hover = QStringLiteral("#047857");
    create_vault_button =
        make_button(QStringLiteral("✚ Skapa nytt valv"), create_look, 16, true, 60, action_frame);
    add_padded(grid, create_vault_button, 2, QMargins(20, 10, 20, 20));

    connect(open_vault_button, &QPushButton::clicked, this, &LoginScreen::_select_vault_to_open);
    connect(create_vault_button, &QPushButton::clicked, this,
            &LoginScreen::_select_vault_to_create);
}

void LoginScreen::_build_password_frame() {
    password_frame = new QFrame(container);
    password_frame->setObjectName(QStringLiteral("password_frame"));
    auto* grid = new QGridLayout(password_frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    vault_info_label = make_label(QString(), 13, false, password_frame);
    theme::set_text_color(vault_info_label, QStringLiteral("gray60"));
    vault_info_label->setWordWrap(true);
    // Lines break at 350 pixels; a fixed width lets the label know its height for that width.
    vault_info_label->setFixedWidth(350);
    vault_info_label->setAlignment(Qt::AlignCenter);
    add_padded(grid, vault_info_label, 0, QMargins(20, 10, 20, 20), Qt::AlignHCenter);

    password_label = make_label(QStringLiteral("🔑 Lösenord:"), 16, true, password_frame);
    add_padded(grid, password_label, 1, QMargins(20, 10, 20, 5), Qt::AlignLeft);

    password_entry = make_password_entry(QStringLiteral("password_entry"),
                                         QStringLiteral("Ange ditt lösenord..."));
    add_padded(grid, password_entry, 2, QMargins(20, 0, 20, 10));

    _build_new_password_box();
    grid->addWidget(new_password_box, 3, 0);

    theme::ButtonLook confirm_look;
    confirm_look.fill = QStringLiteral("#1e3a8a");
    confirm_look.hover = QStringLiteral("#1e40af");
    confirm_button =
        make_button(QStringLiteral("✓ Bekräfta"), confirm_look, 16, true, 50, password_frame);
    add_padded(grid, confirm_button, 4, QMargins(20, 10, 20, 10));

    theme::ButtonLook back_look;
    back_look.fill = QStringLiteral("transparent");
    back_look.border_width = 2;
    back_look.text_colour = QStringLiteral("gray60");
    back_button =
        make_button(QStringLiteral("← Tillbaka"), back_look, 14, false, 40, password_frame);
    add_padded(grid, back_button, 5, QMargins(20, 5, 20, 20));

    connect(password_entry, &QLineEdit::returnPressed, this, &LoginScreen::_confirm_password);
    connect(confirm_password_entry, &QLineEdit::returnPressed, this,
            &LoginScreen::_confirm_password);
    // The estimate follows every keystroke of a new password; an open needs none.
    connect(password_entry, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (vault_action_ == VaultAction::Create) {
            strength_meter->show_for(text);
        } else {
            strength_meter->clear();
        }
    });
    connect(confirm_button, &QPushButton::clicked, this, &LoginScreen::_confirm_password);
    connect(back_button, &QPushButton::clicked, this, &LoginScreen::_show_action_selection);
}

void LoginScreen::_build_new_password_box() {
    new_password_box = new QWidget(password_frame);
    new_password_box->setObjectName(QStringLiteral("new_password_box"));
    auto* grid = new QGridLayout(new_password_box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    confirm_password_label =
        make_label(QStringLiteral("🔑 Bekräfta lösenord:"), 16, true, new_password_box);
    add_padded(grid, confirm_password_label, 0, QMargins(20, 0, 20, 5), Qt::AlignLeft);

    confirm_password_entry = make_password_entry(QStringLiteral("confirm_password_entry"),
                                                 QStringLiteral("Ange lösenordet igen..."));
    add_padded(grid, confirm_password_entry, 1, QMargins(20, 0, 20, 10));

    strength_meter = new StrengthMeter(new_password_box);
    add_padded(grid, strength_meter, 2, QMargins(20, 0, 20, 5));
}

void LoginScreen::_build_footer() {
    version_frame = new QFrame(container);
    version_frame->setObjectName(QStringLiteral("version_frame"));
    version_frame->setFixedHeight(40);
    auto* row = new QHBoxLayout(version_frame);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);

    theme::ButtonLook footer_look;
    footer_look.fill = QStringLiteral("transparent");
    footer_look.border_width = 1;
    manual_button = new QPushButton(QStringLiteral("ℹ️ Manual"), version_frame);
    theme::style_button(manual_button, footer_look, theme::DEFAULT_FONT_PX);
    manual_button->setFixedSize(110, 26);
    about_button = new QPushButton(QStringLiteral("ℹ️ Om"), version_frame);
    theme::style_button(about_button, footer_look, theme::DEFAULT_FONT_PX);
    about_button->setFixedSize(90, 26);

    version_label = make_label(QString::fromUtf8(theme::VERSION_TEXT), 11, false, version_frame);
    theme::set_text_color(version_label, QStringLiteral("gray50"));
    version_label->setContentsMargins(20, 10, 0, 10);

    row->addWidget(manual_button);
    row->addSpacing(20);
    row->addWidget(about_button);
    row->addStretch(1);
    row->addWidget(version_label);

    connect(manual_button, &QPushButton::clicked, this, [this] { app_.show_manual(); });
    connect(about_button, &QPushButton::clicked, this, [this] { app_.show_about(); });
}

void LoginScreen::_place_state_frame(QFrame* frame) {
    action_frame->setVisible(frame == action_frame);
    password_frame->setVisible(frame == password_frame);
}

bool LoginScreen::in_password_input() const {
    return !password_frame->isHidden();
}

void LoginScreen::show_status(const QString& text, const QString& colour) {
    theme::set_status(status_label, text, colour);
}

void LoginScreen::clear_password() {
    wipe_field(password_entry);
    wipe_field(confirm_password_entry);
}

void LoginScreen::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Back on the window (at start, after a log-out): typing goes straight into the password.
    if (in_password_input()) {
        password_entry->setFocus(Qt::OtherFocusReason);
    }
}

void LoginScreen::set_busy(bool busy) {
    busy_ = busy;
    confirm_button->setEnabled(!busy);
}

void LoginScreen::_select_vault_to_open() {
    const QString path =
        Dialogs::current().open_file(this, QStringLiteral("Välj valv att öppna"), vault_filters());
    if (path.isEmpty()) {
        return;
    }
    selected_vault_path_ = path;
    vault_action_ = VaultAction::Open;
    _show_password_input();
}

void LoginScreen::_select_vault_to_create() {
    QString path = Dialogs::current().save_file(this, QStringLiteral("Välj plats för nytt valv"),
                                                vault_filters(), kVaultSuffix);
    if (path.isEmpty()) {
        return;
    }
    if (!path.endsWith(kVaultSuffix, Qt::CaseSensitive)) {
        path += kVaultSuffix;
    }
    selected_vault_path_ = path;
    vault_action_ = VaultAction::Create;
    _show_password_input();
}

void LoginScreen::_show_password_input() {
    _place_state_frame(password_frame);
    _describe_vault();
    clear_password();
    password_entry->setFocus(Qt::OtherFocusReason);
    status_label->setText(QString());
}

// The vault's name and what confirming will do with it.
void LoginScreen::_describe_vault() {
    const QString name = QFileInfo(selected_vault_path_.value_or(QString())).fileName();
    if (vault_action_ == VaultAction::Create) {
        vault_info_label->setText(
            QStringLiteral(
                "Skapa nytt valv: %1\nAnge ett starkt lösenord för att skydda ditt valv.")
                .arg(name));
        confirm_button->setText(QStringLiteral("✓ Skapa valv"));
        new_password_box->show();
        strength_meter->show_for(password_entry->text());
    } else {
        vault_info_label->setText(
            QStringLiteral("Öppna valv: %1\nAnge lösenordet för att låsa upp valvet.").arg(name));
        confirm_button->setText(QStringLiteral("✓ Lås upp"));
        new_password_box->hide();
        wipe_field(confirm_password_entry);
        strength_meter->clear();
    }
    // The wrapped text's height, so that a short window never squeezes it.
    vault_info_label->setMinimumHeight(vault_info_label->heightForWidth(350));
}

void LoginScreen::_show_action_selection() {
    _place_state_frame(action_frame);
    selected_vault_path_.reset();
    vault_action_.reset();
    clear_password();
    status_label->setText(QString());
}

void LoginScreen::switch_to_open(const QString& vault_path) {
    selected_vault_path_ = vault_path;
    vault_action_ = VaultAction::Open;
    _place_state_frame(password_frame);
    _describe_vault();
}

void LoginScreen::_confirm_password() {
    if (busy_) {
        return;
    }
    // Exactly as typed: a password of blanks is a password.
    const QString password = password_entry->text();
    if (password.isEmpty()) {
        show_status(QStringLiteral("Ange ett lösenord"), QStringLiteral("red"));
        return;
    }
    if (!selected_vault_path_ || !vault_action_) {
        return;
    }
    if (*vault_action_ == VaultAction::Create) {
        // A typo in a new password would lock the files away for good: it must be typed the
        // same twice. The second field has done its work either way and is emptied.
        const bool same = confirm_password_entry->text() == password;
        wipe_field(confirm_password_entry);
        if (!same) {
            show_status(QStringLiteral("Lösenorden matchar inte"), QStringLiteral("red"));
            confirm_password_entry->setFocus(Qt::OtherFocusReason);
            return;
        }
        app_.create_vault_at_path(*selected_vault_path_, password);
    } else {
        app_.open_vault_at_path(*selected_vault_path_, password);
    }
}

}  // namespace dolbrix
