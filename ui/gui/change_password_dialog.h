#pragma once
// "Byt lösenord": the current password, the new one twice, and the strength of the new one as
// the create screen shows it. The dialog checks only what it can see (every field filled, the
// new password typed the same twice); whether the current password is the vault's is found out
// by the work that follows. Every field is wiped when the dialog closes, whichever way.

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dolbrix {

class StrengthMeter;

class ChangePasswordDialog : public QDialog {
  public:
    // Called once, after the dialog has closed, with the current and the new password.
    using Confirm = std::function<void(const QString& current, const QString& next)>;

    ChangePasswordDialog(QWidget* parent, Confirm on_confirm);

    void done(int result) override;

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

    Confirm on_confirm_;
};

}  // namespace dolbrix
