/*
 * Builds the form for changing a password, checks what was typed and hands it to a callback that
 * does the work. Return in a field or the change button leads to the checks; if they pass, the
 * form locks itself and waits for the outcome. The outcome unlocks it again, then either closes it
 * or shows a message and puts the focus where typing should go on. The waiting flag ties this
 * together: while it is set, neither a second confirmation nor a cancel gets through.
 */
#include "ui/gui/change_password_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <initializer_list>
#include <utility>

#include "ui/gui/password_fields.h"
#include "ui/gui/password_strength.h"
#include "ui/gui/session_texts.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

constexpr int kWidth = 420;

QLabel* field_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    theme::set_font(label, 14, true);
    return label;
}

QPushButton* dialog_button(const QString& text, const theme::ButtonLook& look, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    theme::style_button(button, look, theme::DEFAULT_FONT_PX, true);
    button->setFixedHeight(36);
    // Return belongs to the fields, which confirm; no button takes it over.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, bool offers_rekey, Confirm on_confirm)
    : QDialog(parent), on_confirm_(std::move(on_confirm)) {
    setWindowTitle(QStringLiteral("Byt lösenord"));
    setObjectName(QStringLiteral("change_password_dialog"));
    // The selector names this one dialog, so the background does not spread to the widgets inside
    // it.
    setStyleSheet(QStringLiteral("QDialog#change_password_dialog { background-color: %1; }")
                      .arg(theme::PANEL));
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(5);

    current_label = field_label(QStringLiteral("Nuvarande lösenord"), this);
    current_entry = make_password_entry(QStringLiteral("current_password_entry"),
                                        QStringLiteral("Ange nuvarande lösenord..."));
    new_label = field_label(QStringLiteral("Nytt lösenord"), this);
    new_entry = make_password_entry(QStringLiteral("new_password_entry"),
                                    QStringLiteral("Ange ett nytt lösenord..."));
    confirm_label = field_label(QStringLiteral("Bekräfta nytt lösenord"), this);
    confirm_entry = make_password_entry(QStringLiteral("confirm_new_password_entry"),
                                        QStringLiteral("Ange det nya lösenordet igen..."));
    strength_meter = new StrengthMeter(this);
    column->addWidget(current_label);
    column->addWidget(current_entry);
    column->addSpacing(10);
    column->addWidget(new_label);
    column->addWidget(new_entry);
    column->addSpacing(10);
    column->addWidget(confirm_label);
    column->addWidget(confirm_entry);
    column->addWidget(strength_meter);

    rekey_box =
        new QCheckBox(QStringLiteral("Kryptera också om hela valvet med en ny nyckel"), this);
    theme::set_font(rekey_box, 13);
    rekey_note = new QLabel(QStringLiteral("Gör gamla kopior av valvfilen oläsbara för det nya "
                                           "innehållet även för den som har det gamla lösenordet. "
                                           "Tar längre tid: hela valvet skrivs om."),
                            this);
    rekey_note->setTextFormat(Qt::PlainText);
    rekey_note->setWordWrap(true);
    theme::set_font(rekey_note, 12);
    column->addSpacing(6);
    column->addWidget(rekey_box);
    column->addWidget(rekey_note);
    // A hidden box cannot be ticked and stays unchecked, so the callback gets false for the re-key
    // when it is not offered. Hiding comes before the height is worked out below, because the
    // layout leaves no room for hidden widgets.
    rekey_box->setVisible(offers_rekey);
    rekey_note->setVisible(offers_rekey);

    status_label = new QLabel(this);
    // Outcome texts from the callback are shown here too; as plain text, a "<" in one appears as
    // typed instead of being read as markup.
    status_label->setTextFormat(Qt::PlainText);
    status_label->setWordWrap(true);
    column->addWidget(status_label);

    theme::ButtonLook change_look;
    change_look.fill = QStringLiteral("#1e3a8a");
    change_look.hover = QStringLiteral("#1e40af");
    change_button = dialog_button(QStringLiteral("🔑 Byt lösenord"), change_look, this);
    theme::ButtonLook cancel_look;
    cancel_look.fill = QStringLiteral("transparent");
    cancel_look.border_width = 1;
    cancel_button = dialog_button(QStringLiteral("Avbryt"), cancel_look, this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(cancel_button);
    buttons->addWidget(change_button, 1);
    column->addSpacing(10);
    column->addLayout(buttons);

    for (QLineEdit* field : {current_entry, new_entry, confirm_entry}) {
        field->setParent(this);
        connect(field, &QLineEdit::returnPressed, this, &ChangePasswordDialog::_confirm);
    }
    connect(new_entry, &QLineEdit::textChanged, this,
            [this](const QString& text) { strength_meter->show_for(text); });
    connect(change_button, &QPushButton::clicked, this, &ChangePasswordDialog::_confirm);
    // The slot is virtual, so the click reaches the reject() below and obeys the waiting flag like
    // Escape does.
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    current_entry->setFocus(Qt::OtherFocusReason);
    // The note wraps: at any smaller height its last lines would be cut off.
    if (const int needed = column->totalHeightForWidth(kWidth); needed > 0) {
        setMinimumHeight(needed);
    }
}

// Both accept() and reject() end here, which makes this the one place that has to empty the
// fields. It does so before QDialog::done hides the dialog and emits its signals, so whoever
// reacts to those finds the fields already wiped.
void ChangePasswordDialog::done(int result) {
    _wipe_fields();
    QDialog::done(result);
}

// QDialog's close handling also calls this and ignores the close event if the dialog is still
// visible afterwards. Doing nothing is therefore enough to keep the window open during a change.
void ChangePasswordDialog::reject() {
    if (!waiting_) {
        QDialog::reject();
    }
}

// Checks the fields from top to bottom and stops at the first problem, so one message is shown at
// a time and the focus lands on the field it concerns.
void ChangePasswordDialog::_confirm() {
    if (waiting_) {
        return;
    }
    if (current_entry->text().isEmpty()) {
        _refuse(QStringLiteral("Ange nuvarande lösenord"), current_entry);
        return;
    }
    if (new_entry->text().isEmpty()) {
        _refuse(QStringLiteral("Ange ett nytt lösenord"), new_entry);
        return;
    }
    // A typo in the new password would lock the files away for good: it must be typed the same
    // twice. The second field has done its work either way and is emptied.
    const bool same = confirm_entry->text() == new_entry->text();
    if (!same) {
        wipe_field(confirm_entry);
        _refuse(QStringLiteral("Lösenorden matchar inte"), confirm_entry);
        return;
    }
    // Own copies, because the callback may report success before it returns: accept() then wipes
    // the fields while the callback may still be reading the two texts.
    QString current = current_entry->text();
    QString next = new_entry->text();
    // Has to come before the callback runs. An answer given during the call clears the flag
    // through _ended; setting it afterwards would lock the form with no answer left to unlock it.
    _set_waiting(true);
    theme::set_status(status_label, QStringLiteral("Byter lösenord..."), texts::IN_PROGRESS);
    // The answer may come after the dialog has gone (the session ended meanwhile).
    QPointer<ChangePasswordDialog> self(this);
    if (on_confirm_) {
        on_confirm_(current, next, rekey_box->isChecked(),
                    [self](const PasswordChangeOutcome& outcome) {
                        if (self) {
                            self->_ended(outcome);
                        }
                    });
    }
    // The callback was given references to these two locals, which are gone when this function
    // returns, so work that continues later needs its own copies.
    wipe_text(current);
    wipe_text(next);
}

void ChangePasswordDialog::_ended(const PasswordChangeOutcome& outcome) {
    // Comes first because a disabled widget cannot take the focus, which _refuse sets below.
    _set_waiting(false);
    switch (outcome.kind) {
        case PasswordChangeOutcome::Kind::changed:
            accept();  // empties the fields
            return;
        case PasswordChangeOutcome::Kind::wrong_current:
            // Only the password that was wrong goes; the new one, typed twice, stays.
            wipe_field(current_entry);
            _refuse(outcome.text, current_entry);
            return;
        case PasswordChangeOutcome::Kind::failed:
            // Nothing is wiped here: the fields keep what was typed, and the user can confirm
            // again as it stands.
            _refuse(outcome.text, current_entry);
            return;
    }
}

// Disabling the widgets is not enough on its own, since Escape and closing the window do not go
// through them; reject() looks at the flag for those.
void ChangePasswordDialog::_set_waiting(bool waiting) {
    waiting_ = waiting;
    for (QWidget* widget : std::initializer_list<QWidget*>{
             current_entry, new_entry, confirm_entry, rekey_box, change_button, cancel_button}) {
        widget->setEnabled(!waiting);
    }
}

// Used both for the form's own checks and for outcomes from the callback. The field in `focus`
// must be enabled, so after a change the form is unlocked first.
void ChangePasswordDialog::_refuse(const QString& text, QLineEdit* focus) {
    theme::set_status(status_label, text, texts::RED);
    focus->setFocus(Qt::OtherFocusReason);
}

void ChangePasswordDialog::_wipe_fields() {
    for (QLineEdit* field : {current_entry, new_entry, confirm_entry}) {
        wipe_field(field);
    }
    // The meter shows a rating of the new password, so it is cleared together with the field it
    // was drawn from.
    strength_meter->clear();
}

}  // namespace dolbrix
