#include "ui/gui/login_screen.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/dialogs.h"
#include "ui/gui/new_vault_check.h"
#include "ui/gui/password_fields.h"
#include "ui/gui/password_strength.h"
#include "ui/gui/recent_vaults_panel.h"
#include "ui/gui/screen_controller.h"
#include "ui/gui/status_labels.h"
#include "ui/gui/theme.h"
#include "ui/gui/weak_password_question.h"

namespace dolbrix {
namespace {

const QString kVaultSuffix = QStringLiteral(".vault");

QList<FileFilter> vault_filters() {
    return {{QStringLiteral("Valvfiler"), QStringLiteral("*.vault")},
            {QStringLiteral("Alla filer"), QStringLiteral("*")}};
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
    container_box->setContentsMargins(30, 10, 30, 10);
    container_box->addWidget(container);
    screen_grid->addLayout(container_box, 1, 0);

    // Two columns over the footer: the brand (and the recent vaults) on the left, the steps and
    // the status line under them on the right.
    panel_grid_ = new QGridLayout(container);
    panel_grid_->setContentsMargins(0, 0, 0, 0);
    panel_grid_->setSpacing(0);
    panel_grid_->setColumnStretch(0, 4);
    panel_grid_->setColumnStretch(1, 5);
    panel_grid_->setRowStretch(0, 1);

    auto* brand = new QVBoxLayout;
    brand->setContentsMargins(20, 20, 10, 12);
    brand->setSpacing(0);
    _build_brand_column(brand);
    panel_grid_->addLayout(brand, 0, 0);

    _build_action_frame();
    _build_password_frame();
    auto* steps = new QVBoxLayout;
    steps->setContentsMargins(10, 12, 20, 12);
    steps->setSpacing(0);
    steps->addWidget(action_frame);
    steps->addWidget(password_frame);
    // The whole text, wrapped at the column's width (a word longer than a line is broken) and
    // given the height it needs; a failure's detail after "\n" comes on lines of its own.
    status_label = new StatusLine(container, 1);
    theme::set_font(status_label, 12);
    steps->addSpacing(8);
    steps->addWidget(status_label);
    steps->addStretch(1);
    panel_grid_->addLayout(steps, 0, 1);
    _place_state_frame(action_frame);

    _build_footer();
    panel_grid_->addWidget(version_frame, 1, 0, 1, 2);

    scroll_area->setWidget(content);
    outer->addWidget(scroll_area);
}

void LoginScreen::_place_state_frame(QFrame* frame) {
    action_frame->setVisible(frame == action_frame);
    password_frame->setVisible(frame == password_frame);
    // The recent vaults belong to the choice of what to open.
    if (frame == action_frame) {
        recent_vaults->reload();
    } else {
        recent_vaults->hide();
    }
}

// isHidden() tells whether the frame itself was hidden. isVisible() would also be false while the
// whole screen or its window is not shown, and would give the wrong answer for a screen in the
// background.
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
    } else {
        reload_recent_vaults();  // the setting may have changed meanwhile
    }
}

void LoginScreen::reload_recent_vaults() {
    if (!in_password_input()) {
        recent_vaults->reload();
    }
}

// Disabling the button stops clicks, but Return in a password field does not pass through the
// button. _confirm_password() therefore looks at busy_ as well, and both must be kept.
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
    choose_vault_to_open(path);
}

void LoginScreen::choose_vault_to_open(const QString& vault_path) {
    if (busy_) {
        return;
    }
    // A file that cannot be a vault is reported at once; asking for its password first would
    // only delay the same failure.
    if (!app_.check_vault_to_open(vault_path)) {
        return;
    }
    selected_vault_path_ = vault_path;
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
    // Nothing is lost to one click: a vault there is refused, another file needs a "Ja".
    const std::optional<NewVaultTarget> target =
        settle_new_vault_target(this, path, [this](const QString& reason) { show_error(reason); });
    if (!target) {
        return;
    }
    new_vault_target_ = *target;
    selected_vault_path_ = path;
    vault_action_ = VaultAction::Create;
    _show_password_input();
}

// Start of a fresh attempt after a file was chosen: nothing typed earlier and no old message is
// carried over. switch_to_open() shows the same frame but leaves out the wiping, the focus and the
// status.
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
}

void LoginScreen::_show_action_selection() {
    _place_state_frame(action_frame);
    selected_vault_path_.reset();
    vault_action_.reset();
    new_vault_target_ = NewVaultTarget::new_file;
    clear_password();
    status_label->setText(QString());
}

void LoginScreen::switch_to_open(const QString& vault_path) {
    selected_vault_path_ = vault_path;
    vault_action_ = VaultAction::Open;
    new_vault_target_ = NewVaultTarget::new_file;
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
        if (!accept_new_password(this, password)) {
            clear_password();
            password_entry->setFocus(Qt::OtherFocusReason);
            return;
        }
        app_.create_vault_at_path(*selected_vault_path_, password);
    } else {
        app_.open_vault_at_path(*selected_vault_path_, password);
    }
}

}  // namespace dolbrix
