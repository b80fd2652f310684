#pragma once
// "Byt lösenord": the current password, the new one twice, and the strength of the new one as
// the create screen shows it. The dialog checks only what it can see (every field filled, the
// new password typed the same twice); whether the current password is the vault's is found out
// by the work that follows, while the dialog waits with its fields kept. It closes once the
// change is done; a failure is said in red inside it, and a wrong current password empties only
// that field. Every field is wiped when the dialog closes, whichever way.

#include <QDialog>
#include <QString>
#include <functional>

#include "ui/gui/password_change.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace dolbrix {

class StrengthMeter;

class ChangePasswordDialog : public QDialog {
  public:
    // Called with the current and the new password each time the user confirms; `done` is to be
    // called once with how the change ended.
    using Confirm =
        std::function<void(const QString& current, const QString& next, PasswordChangeDone done)>;

    ChangePasswordDialog(QWidget* parent, Confirm on_confirm);

    void done(int result) override;
    // Escape and the window's close wait while a change runs.
    void reject() override;

    // A change was asked and has not ended yet.
    bool waiting() const { return waiting_; }

    QLabel* current_label = nullptr;
    QLineEdit* current_entry = nullptr;
    QLabel* new_label = nullptr;
    QLineEdit* new_entry = nullptr;
    QLabel* confirm_label = nullptr;
    QLineEdit* confirm_entry = nullptr;
    StrengthMeter* strength_meter = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* change_button = nullptr;
    QPushButton* cancel_button = nullptr;

  private:
    void _confirm();
    void _refuse(const QString& text, QLineEdit* focus);
    void _wipe_fields();
    void _set_waiting(bool waiting);
    void _ended(const PasswordChangeOutcome& outcome);

    Confirm on_confirm_;
    bool waiting_ = false;
};

}  // namespace dolbrix
