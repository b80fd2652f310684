#pragma once
// The first screen: choose to open an existing vault (or one of the recent ones) or create a new
// one, pick the file, type the password and confirm. The controller runs the work and writes
// into status_label. The brand stands on the left, the steps and the status line on the right,
// so that the status line is in sight at every window size from the smallest up.

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <optional>

#include "core/vfs/new_vault.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QGridLayout;
class QScrollArea;
class QVBoxLayout;

namespace dolbrix {

class RecentVaultsPanel;
class ScreenController;
class StrengthMeter;

class LoginScreen : public QFrame {
  public:
    enum class VaultAction { Open, Create };

    LoginScreen(QWidget* parent, ScreenController& app);

    // Status line text and colour; the font stays as it is.
    void show_status(const QString& text, const QString& colour = QStringLiteral("gray"));
    void show_error(const QString& text) { show_status(text, QStringLiteral("red")); }
    void show_success(const QString& text) { show_status(text, QStringLiteral("green")); }
    // Empties the password field and its confirmation.
    void clear_password();

    // While an operation on the open vault runs, confirming (button or Return) does nothing.
    void set_busy(bool busy);
    bool is_busy() const { return busy_; }

    // Password input for opening the given vault file, keeping the password field and the
    // status line as they are. The controller calls it once a new vault exists on disk, so
    // that confirming again opens that vault instead of writing an empty one over it.
    void switch_to_open(const QString& vault_path);
    // A vault chosen to open (with "Öppna befintligt valv", from the recent list, or named at
    // start): password input for it once the controller finds that it can be opened as a
    // vault; otherwise the action selection stays, with the reason on the status line.
    void choose_vault_to_open(const QString& vault_path);
    // Reads the list of recent vaults again (it is also read whenever the screen is shown).
    void reload_recent_vaults();

    bool in_password_input() const;
    const std::optional<QString>& selected_vault_path() const { return selected_vault_path_; }
    const std::optional<VaultAction>& vault_action() const { return vault_action_; }
    // What the user agreed may be at the path of the vault to create.
    NewVaultTarget new_vault_target() const { return new_vault_target_; }
    // The logo as shown; null when it did not load and the title is shown instead.
    const QPixmap& logo_image() const { return logo_image_; }

    QLabel* logo_label = nullptr;
    QLabel* title_label = nullptr;
    QFrame* container = nullptr;
    QLabel* subtitle_label = nullptr;
    RecentVaultsPanel* recent_vaults = nullptr;
    QFrame* action_frame = nullptr;
    QLabel* action_label = nullptr;
    QPushButton* open_vault_button = nullptr;
    QPushButton* create_vault_button = nullptr;
    QFrame* password_frame = nullptr;
    QLabel* vault_info_label = nullptr;
    QLabel* password_label = nullptr;
    QLineEdit* password_entry = nullptr;
    // Shown for a create only: the password typed a second time and how strong it is.
    QWidget* new_password_box = nullptr;
    QLabel* confirm_password_label = nullptr;
    QLineEdit* confirm_password_entry = nullptr;
    StrengthMeter* strength_meter = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* back_button = nullptr;
    QLabel* status_label = nullptr;
    QFrame* version_frame = nullptr;
    QLabel* version_label = nullptr;
    QPushButton* manual_button = nullptr;
    QPushButton* about_button = nullptr;
    // Holds the whole screen; a window too short for the panel scrolls instead of squeezing
    // the widgets over each other.
    QScrollArea* scroll_area = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool _load_logo(QVBoxLayout* brand);
    void _build_brand_column(QVBoxLayout* brand);
    void _build_action_frame();
    void _build_password_frame();
    void _build_new_password_box();
    void _build_footer();
    void _place_state_frame(QFrame* frame);
    void _select_vault_to_open();
    void _select_vault_to_create();
    void _show_password_input();
    void _describe_vault();
    void _show_action_selection();
    void _confirm_password();

    ScreenController& app_;
    std::optional<QString> selected_vault_path_;
    std::optional<VaultAction> vault_action_;
    NewVaultTarget new_vault_target_ = NewVaultTarget::new_file;
    QPixmap logo_image_;
    QGridLayout* panel_grid_ = nullptr;
    bool busy_ = false;
};

}  // namespace dolbrix
