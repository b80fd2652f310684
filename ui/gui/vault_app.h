#pragma once
// The main window and the controller of the work on one vault at a time. It holds the open
// vault's state (file system, path, password, the originals of the last add), shows one of the
// two screens, starts the background operations the screens ask for, chains the follow-up
// steps from the completion calls, and wipes its secrets at log-out and close.
//
// Work on the open vault never overlaps: while a chain runs (create and open, add with its
// save and deletion offer, extract, remove with its save, a save before log-out or close) the
// screens are busy and further requests are refused. A close or an interrupt that comes
// meanwhile is deferred until the chain has ended, so nothing is wiped and the process does
// not end while a worker still touches the vault.

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/secure_buffer.h"
#include "ui/async_ops/async_operations.h"
#include "ui/async_ops/operation_result.h"
#include "ui/gui/icon_loader.h"
#include "ui/gui/screen_controller.h"

class QCloseEvent;
class QGridLayout;
class QLabel;

namespace dolbrix {

class LoginScreen;
class MainInterface;
class VirtualFileSystem;

class VaultApp : public QMainWindow, public ScreenController {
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
    void create_vault_at_path(const QString& vault_path, const QString& password) override;
    void open_vault_at_path(const QString& vault_path, const QString& password) override;
    void add_files_to_vault(const std::vector<std::filesystem::path>& file_paths) override;
    void extract_files_from_vault(const QStringList& vault_paths,
                                  const QString& target_folder) override;
    void delete_files_from_vault(const QStringList& vault_paths) override;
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

    // Runs after every status text the controller writes, with the label written.
    void set_status_observer(std::function<void(QLabel*)> observer) {
        status_observer_ = std::move(observer);
    }

    // Called once when the window has been closed for good.
    void set_on_ended(std::function<void()> on_ended) { on_ended_ = std::move(on_ended); }
    bool ended() const { return ended_; }
    bool interrupted() const { return interrupted_; }
    // Whether a chain of work on the vault is running.
    bool busy() const { return busy_; }
    // Whether a close (or an interrupt) waits for the running chain.
    bool close_pending() const { return close_pending_; }

    // State of the open vault, readable for tests.
    const std::shared_ptr<VirtualFileSystem>& vfs() const { return vfs_; }
    const std::optional<QString>& vault_path() const { return vault_path_; }
    bool has_password() const { return password_.has_value(); }
    const std::vector<std::string>& added_file_paths() const { return added_file_paths_; }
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
    enum class CountKind { Add, Extract };

    void _setup_ui();
    void _center_window();
    void _place_screen(QWidget* screen);
    // How the window words a failed operation (vault_app_chains.cpp).
    static QString error_text(const OperationResult& result);

    // Chains (vault_app_chains.cpp).
    void _start_open();
    void update_open_progress(const QString& text);
    void update_progress(int current, int total);
    void update_delete_progress(int current, int total);
    void _on_vault_created(const OperationResult& result);
    void _on_vault_opened(const OperationResult& result);
    void _show_main_interface();
    void _on_files_added(const OperationResult& result);
    void _on_vault_saved_after_add(const OperationResult& result);
    void _offer_secure_delete();
    void _on_secure_delete_complete(const OperationResult& result);
    // `skipped`: the files the user chose not to overwrite.
    void _on_files_extracted(const OperationResult& result, int skipped = 0);
    void _on_files_deleted(const OperationResult& result);
    void _on_vault_saved_after_delete(const OperationResult& result);
    void _on_logout_after_save(const OperationResult& result);
    void _on_saved_before_close(const OperationResult& result);

    void _perform_logout();
    void _secure_cleanup();
    void _destroy_window();

    // A chain starts: both screens refuse further work until it ends.
    void _begin_work();
    // The chain has ended: the screens are usable again, and a deferred close or interrupt
    // goes ahead.
    void _finish_work();
    // A close or an interrupt while no chain runs.
    void _close_now();

    // Status lines. Texts of running work give way to the waiting text while a close is
    // deferred; results are always shown.
    void _login_status(const QString& text, const QString& colour);
    void _file_status(const QString& text, const QString& colour);
    void _progress_on_login(const QString& text);
    void _progress_on_file_view(const QString& text, const QString& colour);
    void _show_waiting();
    void _status_written(QLabel* label);

    // A copy of the stored password for one operation; the operation wipes it.
    std::string _password_for_operation() const;
    void _store_password(const QString& password);
    void _wipe_password();

    ScreenSize screen_size_;
    QGridLayout* grid_ = nullptr;
    QWidget* current_screen_ = nullptr;

    std::shared_ptr<VirtualFileSystem> vfs_;
    std::optional<QString> vault_path_;
    // The password as typed, in UTF-8; the only copy this window keeps.
    std::optional<SecureBytes> password_;
    std::vector<std::string> added_file_paths_;

    CountKind count_kind_ = CountKind::Add;
    bool busy_ = false;
    bool close_pending_ = false;
    bool interrupted_ = false;
    bool close_allowed_ = false;
    bool in_close_event_ = false;
    bool ended_ = false;
    std::function<void()> on_ended_;
    std::function<void(QLabel*)> status_observer_;
};

}  // namespace dolbrix
