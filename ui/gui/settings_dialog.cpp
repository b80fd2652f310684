/*
 * Builds the settings dialog and carries its values back out. The constructor fills the widgets:
 * the minutes come from the caller, while both checkboxes are read from their own settings. Saving
 * writes the checkboxes straight to those settings and hands the minutes to the callback, so
 * storing them is left to the caller. Cancelling or closing the window writes nothing, because
 * changes live only in the widgets until the save button is clicked.
 */
#include "ui/gui/settings_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <utility>

#include "ui/gui/lock_settings.h"
#include "ui/gui/recent_vaults.h"
#include "ui/gui/theme.h"
#include "ui/gui/vault_format_settings.h"

namespace dolbrix {

SettingsDialog::SettingsDialog(QWidget* parent, int minutes, Save on_save)
    : QDialog(parent), on_save_(std::move(on_save)) {
    setWindowTitle(QStringLiteral("Inställningar"));
    setObjectName(QStringLiteral("settings_dialog"));
    setStyleSheet(
        QStringLiteral("QDialog#settings_dialog { background-color: %1; }").arg(theme::PANEL));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);

    auto* row = new QHBoxLayout;
    lock_label = new QLabel(QStringLiteral("Lås efter"), this);
    theme::set_font(lock_label, 14, true);
    lock_minutes = new QSpinBox(this);
    // The range is set before the value, because a spin box clamps: its default top is 99, and a
    // larger number of minutes would be cut to that.
    lock_minutes->setRange(0, lock_settings::MAX_MINUTES);
    lock_minutes->setSuffix(QStringLiteral(" min"));
    // Qt shows this text in place of the number at the minimum of the range, so it depends on the
    // range starting at 0.
    lock_minutes->setSpecialValueText(QStringLiteral("Aldrig"));
    lock_minutes->setValue(minutes);
    theme::set_font(lock_minutes, theme::DEFAULT_FONT_PX);
    row->addWidget(lock_label);
    row->addStretch(1);
    row->addWidget(lock_minutes);
    column->addLayout(row);

    auto* note = new QLabel(
        QStringLiteral("Ett öppet valv låses efter så många minuter utan tangentbord eller mus "
                       "(0 = aldrig), och alltid när sessionen låses."),
        this);
    note->setWordWrap(true);
    theme::set_font(note, 12);
    column->addWidget(note);

    remember_recent = new QCheckBox(QStringLiteral("Kom ihåg senaste valv"), this);
    theme::set_font(remember_recent, 14, true);
    // Read when the dialog is built; a later change made elsewhere does not show here.
    remember_recent->setChecked(recent_vaults::enabled());
    column->addSpacing(6);
    column->addWidget(remember_recent);
    auto* recent_note = new QLabel(
        QStringLiteral("Inloggningen visar de valv du öppnat senast (bara var filerna ligger). "
                       "Stängs det av glöms listan."),
        this);
    recent_note->setWordWrap(true);
    theme::set_font(recent_note, 12);
    column->addWidget(recent_note);

    new_vaults_format2 = new QCheckBox(QStringLiteral("Nya valv: format 2"), this);
    theme::set_font(new_vaults_format2, 14, true);
    new_vaults_format2->setChecked(vault_format_settings::new_vaults_in_format2());
    column->addSpacing(6);
    column->addWidget(new_vaults_format2);
    auto* format_note = new QLabel(
        QStringLiteral("Ett valv i format 2 sparar bara det som ändras och öppnas snabbare. "
                       "Program som bara läser format 1 kan inte öppna det."),
        this);
    format_note->setWordWrap(true);
    theme::set_font(format_note, 12);
    column->addWidget(format_note);

    theme::ButtonLook save_look;
    theme::ButtonLook cancel_look;
    cancel_look.fill = QStringLiteral("transparent");
    cancel_look.border_width = 1;
    save_button = new QPushButton(QStringLiteral("Spara"), this);
    theme::style_button(save_button, save_look, theme::DEFAULT_FONT_PX, true);
    cancel_button = new QPushButton(QStringLiteral("Avbryt"), this);
    theme::style_button(cancel_button, cancel_look, theme::DEFAULT_FONT_PX);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_button);
    buttons->addWidget(save_button);
    column->addLayout(buttons);
    setFixedWidth(380);
    // The notes wrap: at any smaller height their last lines would be cut off.
    setMinimumHeight(heightForWidth(380));

    connect(save_button, &QPushButton::clicked, this, [this] {
        const int chosen = lock_minutes->value();
        recent_vaults::set_enabled(remember_recent->isChecked());
        vault_format_settings::set_new_vaults_in_format2(new_vaults_format2->isChecked());
        // Both checkboxes are stored and the dialog is closed by the time the callback runs.
        accept();
        // An empty callback is allowed; then the minutes are dropped while the checkboxes are
        // still stored.
        if (on_save_) {
            on_save_(chosen);
        }
    });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace dolbrix
