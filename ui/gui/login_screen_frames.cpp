// The login screen's parts: the brand column, the action selection, the password input and the
// footer. Paddings are small enough that every state fits the window's smallest size.
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

#include "ui/gui/lanczos.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/password_fields.h"
#include "ui/gui/password_strength.h"
#include "ui/gui/recent_vaults_panel.h"
#include "ui/gui/screen_controller.h"
#include "ui/gui/status_labels.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

// PlainText is set because a QLabel otherwise guesses the format, and text that looks like markup
// would be drawn as rich text instead of character by character.
QLabel* make_label(const QString& text, int font_px, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    theme::set_font(label, font_px, bold);
    return label;
}

// The height is fixed and the width expands, so a button fills the column it is placed in, and
// where two share a row the layout's stretch factors alone decide how they divide it.
QPushButton* make_button(const QString& text, const theme::ButtonLook& look, int font_px, bool bold,
                         int height, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    theme::style_button(button, look, font_px, bold);
    button->setFixedHeight(height);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// Shared by the open button and the confirm button so that they match. Only fill and hover are
// set; the remaining fields keep the defaults of ButtonLook.
theme::ButtonLook blue_look() {
    theme::ButtonLook look;
    look.fill = QStringLiteral("#1e3a8a");
    look.hover = QStringLiteral("#1e40af");
    return look;
}

}  // namespace

// Needs container to exist, since it is the parent of each widget made here. The logo and title
// labels are both created whatever happens, but only one of them enters the layout; the other
// stays a hidden child, so both public pointers are usable afterwards.
void LoginScreen::_build_brand_column(QVBoxLayout* brand) {
    title_label = make_label(QStringLiteral("🔐 Dolbrix"), 32, true, container);
    // The call has to come before either label is hidden: it creates logo_label even when it
    // fails, and on success it has already put the logo into the column.
    if (_load_logo(brand)) {
        title_label->hide();
    } else {
        logo_label->hide();
        brand->addWidget(title_label, 0, Qt::AlignHCenter);
    }
    subtitle_label = new WrappingLabel(container);
    subtitle_label->setText(QStringLiteral("Säkert filvalv med AES-256-GCM kryptering"));
    subtitle_label->setAlignment(Qt::AlignHCenter);
    theme::set_font(subtitle_label, 14);
    theme::set_text_color(subtitle_label, QStringLiteral("gray60"));
    brand->addSpacing(8);
    brand->addWidget(subtitle_label);
    brand->addSpacing(20);
    // A click on a recent vault takes the same path as any other vault chosen to open, so
    // choose_vault_to_open decides whether the password input appears. With stretch 1 the panel
    // gets the spare height; if it is hidden, the zero-stretch spacer after it takes that room and
    // holds the column at the top.
    recent_vaults = new RecentVaultsPanel(
        container, [this](const QString& path) { choose_vault_to_open(path); });
    brand->addWidget(recent_vaults, 1);
    brand->addStretch(0);
}

// Returns true only when the logo is in the layout. A failure at any step returns false and leaves
// logo_image_ null, which logo_image() promises its callers whenever the title stands in for the
// logo.
bool LoginScreen::_load_logo(QVBoxLayout* brand) {
    logo_label = new QLabel(container);
    const std::filesystem::path file = app_.assets_directory() / "dolbrix.png";
    // With an error_code the check does not throw on a file system error; a path that cannot be
    // examined counts as a missing logo.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return false;
    }
    try {
        const QImage image(QString::fromStdString(file.string()));
        // QImage reports a file it cannot read or decode by being null, not by throwing, so each
        // stage of the conversion is tested on its own as well as guarded by the catch.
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
        // Fixed to the picture's own size, so the layout can neither stretch the label nor cut the
        // logo.
        logo_label->setFixedSize(logo_image_.size());
        brand->addWidget(logo_label, 0, Qt::AlignHCenter);
        return true;
    } catch (const std::exception&) {
        // The exception may come after logo_image_ was filled, so it is emptied again to keep it
        // null whenever false is returned.
        logo_image_ = QPixmap();
        return false;
    }
}

void LoginScreen::_build_action_frame() {
    action_frame = new QFrame(container);
    action_frame->setObjectName(QStringLiteral("action_frame"));
    auto* column = new QVBoxLayout(action_frame);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);

    action_label = make_label(QStringLiteral("Vad vill du göra?"), 18, true, action_frame);
    column->addWidget(action_label, 0, Qt::AlignHCenter);

    open_vault_button = make_button(QStringLiteral("📂 Öppna befintligt valv"), blue_look(), 16,
                                    true, 60, action_frame);
    column->addWidget(open_vault_button);

    theme::ButtonLook create_look;
    create_look.fill = QStringLiteral("#059669");
    create_look.hover = QStringLiteral("#047857");
    create_vault_button =
        make_button(QStringLiteral("✚ Skapa nytt valv"), create_look, 16, true, 60, action_frame);
    column->addWidget(create_vault_button);

    connect(open_vault_button, &QPushButton::clicked, this, &LoginScreen::_select_vault_to_open);
    connect(create_vault_button, &QPushButton::clicked, this,
            &LoginScreen::_select_vault_to_create);
}

// One frame serves both opening and creating a vault; the box with the second password field in
// its middle is what sets the two apart. The widgets are added in the order they appear from top
// to bottom, and the signals are connected last, when every widget they use exists.
void LoginScreen::_build_password_frame() {
    password_frame = new QFrame(container);
    password_frame->setObjectName(QStringLiteral("password_frame"));
    auto* column = new QVBoxLayout(password_frame);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(4);

    // Wrapped at the frame's width and given the height it needs: a long vault name takes lines,
    // never the room of the widgets below.
    vault_info_label = new WrappingLabel(password_frame);
    theme::set_font(vault_info_label, 13);
    theme::set_text_color(vault_info_label, QStringLiteral("gray60"));
    vault_info_label->setAlignment(Qt::AlignCenter);
    column->addWidget(vault_info_label);
    column->addSpacing(6);

    password_label = make_label(QStringLiteral("🔑 Lösenord:"), 15, true, password_frame);
    column->addWidget(password_label, 0, Qt::AlignLeft);
    // No parent is passed here; adding the field to the column makes password_frame its parent and
    // owner.
    password_entry = make_password_entry(QStringLiteral("password_entry"),
                                         QStringLiteral("Ange ditt lösenord..."));
    column->addWidget(password_entry);

    // Has to run before the connections below: it creates confirm_password_entry, whose signal is
    // connected, and strength_meter, which the textChanged handler uses without a null check.
    _build_new_password_box();
    column->addWidget(new_password_box);
    column->addSpacing(8);

    theme::ButtonLook back_look;
    back_look.fill = QStringLiteral("transparent");
    back_look.border_width = 2;
    back_look.text_colour = QStringLiteral("gray60");
    back_button =
        make_button(QStringLiteral("← Tillbaka"), back_look, 14, false, 44, password_frame);
    confirm_button =
        make_button(QStringLiteral("✓ Bekräfta"), blue_look(), 16, true, 44, password_frame);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // Stretch 2 to 3 makes confirming the larger target. In a row 310 pixels wide the spacing
    // takes 10, leaving 120 for the back button and 180 for the confirm button.
    buttons->addWidget(back_button, 2);
    buttons->addWidget(confirm_button, 3);
    column->addLayout(buttons);

    connect(password_entry, &QLineEdit::returnPressed, this, &LoginScreen::_confirm_password);
    connect(confirm_password_entry, &QLineEdit::returnPressed, this,
            &LoginScreen::_confirm_password);
    // The estimate follows every keystroke of a new password; an open needs none.
    connect(password_entry, &QLineEdit::textChanged, this, [this](const QString& text) {
        // An empty vault_action_ compares unequal to Create, so the meter is also cleared when no
        // action is chosen. The signal comes for changes made by code too, so emptying a filled
        // field updates the meter. A change of action alone does not, because the action is only
        // looked at when the text changes.
        if (vault_action_ == VaultAction::Create) {
            strength_meter->show_for(text);
        } else {
            strength_meter->clear();
        }
    });
    connect(confirm_button, &QPushButton::clicked, this, &LoginScreen::_confirm_password);
    connect(back_button, &QPushButton::clicked, this, &LoginScreen::_show_action_selection);
}

// The label, the second field and the meter share one parent widget, so hiding or showing that
// widget switches all three together and the password column closes the gap.
void LoginScreen::_build_new_password_box() {
    new_password_box = new QWidget(password_frame);
    new_password_box->setObjectName(QStringLiteral("new_password_box"));
    auto* column = new QVBoxLayout(new_password_box);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(4);

    confirm_password_label =
        make_label(QStringLiteral("🔑 Bekräfta lösenord:"), 15, true, new_password_box);
    column->addWidget(confirm_password_label, 0, Qt::AlignLeft);
    confirm_password_entry = make_password_entry(QStringLiteral("confirm_password_entry"),
                                                 QStringLiteral("Ange lösenordet igen..."));
    column->addWidget(confirm_password_entry);
    column->addSpacing(2);
    strength_meter = new StrengthMeter(new_password_box);
    column->addWidget(strength_meter);
}

void LoginScreen::_build_footer() {
    version_frame = new QFrame(container);
    version_frame->setObjectName(QStringLiteral("version_frame"));
    version_frame->setFixedHeight(40);
    auto* row = new QHBoxLayout(version_frame);
    row->setContentsMargins(20, 0, 20, 0);
    // No automatic spacing: the gap between the two buttons is just the explicit 20 pixels, and
    // the stretch pushes the version text to the right edge.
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
    // The margins of 10 above and below leave 20 of the footer's 40 pixels for the 11 pixel text.
    version_label->setContentsMargins(20, 10, 0, 10);

    row->addWidget(manual_button);
    row->addSpacing(20);
    row->addWidget(about_button);
    row->addStretch(1);
    row->addWidget(version_label);

    // With this as context the connections end with the screen. The lambdas reach the controller
    // through the reference app_, so the controller must outlive the screen.
    connect(manual_button, &QPushButton::clicked, this, [this] { app_.show_manual(); });
    connect(about_button, &QPushButton::clicked, this, [this] { app_.show_about(); });
}

}  // namespace dolbrix
