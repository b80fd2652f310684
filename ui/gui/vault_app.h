#pragma once
// The main window: it builds the two screens and shows one of them, hands the screens'
// requests to the VaultSession that does the work on the vault, shows what the session
// reports and asks the user what the session needs to know. Every close request of the
// window goes through the session, which may ask, save or defer it first.

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/async_ops/async_operations.h"
#include "ui/gui/icon_loader.h"
#include "ui/gui/screen_controller.h"
#include "ui/gui/vault_session.h"

class QCloseEvent;
class QGridLayout;
class QLabel;

namespace dolbrix {

class IdleTimer;
class LockSignals;
class LoginScreen;
class MainInterface;
class VirtualFileSystem;

class VaultApp : public QMainWindow, public ScreenController, private SessionView {
  public:
    static constexpr int WINDOW_WIDTH = 900;
    static constexpr int WINDOW_HEIGHT = 600;
    static constexpr int MIN_WIDTH = 800;
    static constexpr int MIN_HEIGHT = 500;

    // The size of the screen the window is centred on.
    using ScreenSize = std::function<QSize()>;

    // `screen_size` defaults to the primary screen's size.
    explicit VaultApp(ScreenSize screen_size = {});
    ~VaultApp() override;
    VaultApp(const VaultApp&) = delete;
    VaultApp& operator=(const VaultApp&) = delete;

    // Requests of the screens.
    // Into what the user agreed may be at the path (LoginScreen::new_vault_target).
    void create_vault_at_path(const QString& vault_path, const QString& password) override;
    void open_vault_at_path(const QString& vault_path, const QString& password) override;
    bool check_vault_to_open(const QString& vault_path) override;
    // The vault named at start (`dolbrix PATH`): the login screen in password input for it, as
    // after choosing it with "Öppna befintligt valv"; a missing file or one that is no vault
    // leaves the action selection with the reason on the status line.
    void start_with_vault(const QString& vault_path);
    void add_files_to_vault(const std::vector<std::filesystem::path>& file_paths) override;
    void extract_files_from_vault(const QStringList& vault_paths,
                                  const QString& target_folder) override;
    void delete_files_from_vault(const QStringList& vault_paths) override;
    void change_vault_password(const QString& current, const QString& next, bool rekey,
                               PasswordChangeDone done) override;
    int vault_format() const override;
    int lock_after_minutes() const override;
    void set_lock_after_minutes(int minutes) override;
    void _logout() override;
    // A vault opened read-only: "Valvet är skrivskyddat" on the file view.
    bool refuses_changes() override;
    void show_manual() override;
    void show_about() override;
    std::filesystem::path assets_directory() const override { return assets_dir; }
    QStringList choose_files_to_add(const QString& title) override;

    // The window manager's delete request (the close button goes through closeEvent).
    void on_closing();
    // An interrupt from the terminal: wipe the secrets and end, once no work is running.
    void request_interrupt();

    // Runs after every status text the window writes, with the label written.
    void set_status_observer(std::function<void(QLabel*)> observer) {
        status_observer_ = std::move(observer);
    }

    // Called once when the window has been closed for good.
    void set_on_ended(std::function<void()> on_ended) { on_ended_ = std::move(on_ended); }
    bool ended() const { return session_->ended(); }
    bool interrupted() const { return session_->interrupted(); }
    // Whether a chain of work on the vault is running.
    bool busy() const { return session_->busy(); }
    // Whether a close (or an interrupt) waits for the running chain.
    bool close_pending() const { return session_->close_pending(); }

    // State of the open vault, readable for tests.
    const VaultSession& session() const { return *session_; }
    const std::shared_ptr<VirtualFileSystem>& vfs() const { return session_->vfs(); }
    const std::optional<QString>& vault_path() const { return session_->vault_path(); }
    bool has_password() const { return session_->has_password(); }
    const std::vector<std::string>& added_file_paths() const {
        return session_->added_file_paths();
    }
    // Locks the open vault after the minutes of "Lås efter" without input; tests give it a clock.
    IdleTimer& idle_timer() { return *idle_timer_; }
    // Where the news of a locked desktop session or of sleep comes from (D-Bus unless replaced).
    void set_lock_signals(std::unique_ptr<LockSignals> lock_signals);

    // The screen in the window's cell.
    QWidget* current_screen() const { return current_screen_; }
    AsyncOperations& async_operations() { return *async_ops; }

    // Top-left corner of a 900 x 600 window centred on a screen of the given size.
    static QPoint _center_position(const QSize& screen);

    const std::filesystem::path assets_dir;
    IconLoader icon_loader;
    std::unique_ptr<AsyncOperations> async_ops;
    LoginScreen* login_screen = nullptr;
    MainInterface* main_interface = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void _setup_ui();
    void _center_window();
    void _place_screen(QWidget* screen);
    void _status_written(QLabel* label);
    // "huvud.vault – Dolbrix" while a vault is open, "Dolbrix" otherwise.
    void _show_title(const std::optional<QString>& open_vault);

    // What the session asks of the window (vault_app_view.cpp).
    void set_busy(bool busy) override;
    void show_login_status(const QString& text, const QString& colour) override;
    void show_file_status(const QString& text, const QString& colour) override;
    bool file_view_shown() const override;
    void vault_created(const QString& vault_path) override;
    void open_failed() override;
    void show_file_view(const VirtualFileSystem& vfs) override;
    void refresh_files(const VirtualFileSystem& vfs) override;
    void forget_files() override;
    void show_logged_out() override;
    void show_locked(const QString& text) override;
    void end() override;
    SaveChoice ask_save_before(Leaving leaving) override;
    bool ask_leave_anyway(Leaving leaving) override;
    bool ask_secure_delete(const QString& text) override;
    bool ask_split_links(std::size_t names) override;
    bool ask_upgrade(std::uint64_t file_bytes) override;
    void show_error(const QString& title, const QString& text) override;
    void show_warning(const QString& title, const QString& text) override;
    void show_information(const QString& title, const QString& text) override;

    ScreenSize screen_size_;
    QGridLayout* grid_ = nullptr;
    QWidget* current_screen_ = nullptr;
    // After async_ops, so that it goes first.
    std::unique_ptr<VaultSession> session_;
    IdleTimer* idle_timer_ = nullptr;
    std::unique_ptr<LockSignals> lock_signals_;

    // The session has ended: the next close event is accepted.
    bool close_allowed_ = false;
    bool in_close_event_ = false;
    std::function<void()> on_ended_;
    std::function<void(QLabel*)> status_observer_;
};

}  // namespace dolbrix
