#pragma once
// "Byt lösenord": the current password, the new one twice, and the strength of the new one as
// the create screen shows it. The dialog checks only what it can see (every field filled, the
// new password typed the same twice); whether the current password is the vault's is found out
// by the work that follows, while the dialog waits with its fields kept. It closes once the
// change is done; a failure is said in red inside it, and a wrong current password empties only
// that field. Every field is wiped when the dialog closes, whichever way. A format-2 vault's
// change rewrites only its key slot; there the dialog also offers to seal the whole vault again
// under a new master key, for a user whose old password and an old copy of the file may be in
// someone else's hands.

#include <QDialog>
#include <QString>
#include <functional>

#include "ui/gui/password_change.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dolbrix {

class StrengthMeter;

class ChangePasswordDialog : public QDialog {
  public:
    // Called with the current and the new password each time the user confirms, and whether the
    // whole vault is to be sealed again under a new master key; `done` is to be called once with
    // how the change ended.
    using Confirm = std::function<void(const QString& current, const QString& next, bool rekey,
                                       PasswordChangeDone done)>;

    // `offers_rekey`: the vault keeps its master key through a password change (format 2), so
    // that the re-key is a choice; rekey_box and rekey_note are hidden otherwise.
    ChangePasswordDialog(QWidget* parent, bool offers_rekey, Confirm on_confirm);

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
    QCheckBox* rekey_box = nullptr;
    QLabel* rekey_note = nullptr;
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
