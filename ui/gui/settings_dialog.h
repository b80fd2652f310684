#pragma once
// "⚙ Inställningar": the minutes without input after which an open vault is locked, whether
// the login screen lists the vaults opened lately ("Kom ihåg senaste valv"; turning it off
// forgets the list), and whether the vaults the window creates are made in format 2 ("Nya
// valv: format 2"). Both checkboxes are stored here on "Spara".

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace dolbrix {

class SettingsDialog : public QDialog {
  public:
    // Called with the minutes chosen when the user saves them.
    using Save = std::function<void(int minutes)>;

    SettingsDialog(QWidget* parent, int lock_minutes, Save on_save);

    QLabel* lock_label = nullptr;
    // 0 shows "Aldrig".
    QSpinBox* lock_minutes = nullptr;
    QCheckBox* remember_recent = nullptr;
    QCheckBox* new_vaults_format2 = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

  private:
    Save on_save_;
};

}  // namespace dolbrix
