#pragma once
// The work on one open vault, apart from any window: the open file system (which keeps the
// vault's key, so saves derive nothing), the password as typed, the originals of the last add, the
// chains of background operations, and the rules for log-out, close and interrupt. The window shows
// what the session reports and answers its questions through SessionView; the session itself
// touches no widget.
//
// Work on the open vault never overlaps: while a chain runs (create and open, add with its
// save and deletion offer, extract, remove with its save, a save before log-out or close)
// further requests are refused. A close or an interrupt that comes meanwhile is deferred until
// the chain has ended, so nothing is wiped and the process does not end while a worker still
// touches the vault.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/secure_buffer.h"
#include "core/vfs/new_vault.h"
#include "ui/async_ops/operation_result.h"
#include "ui/async_ops/progress_meter.h"
#include "ui/async_ops/secret_text.h"
#include "ui/gui/password_change.h"

namespace dolbrix {

class AsyncOperations;
class VirtualFileSystem;

// What the session needs from the window: status lines, screen changes and the questions
// only the user can answer.
class SessionView {
  public:
    enum class Leaving { LogOut, Close };
    // The answer to "save before leaving?": save first, leave without saving, or stay.
    enum class SaveChoice { Save, Discard, Stay };

    virtual ~SessionView() = default;

    // A chain starts (true) or has ended (false): the screens refuse work meanwhile.
    virtual void set_busy(bool busy) = 0;
    virtual void show_login_status(const QString& text, const QString& colour) = 0;
    virtual void show_file_status(const QString& text, const QString& colour) = 0;
    // Whether the file view is the screen in the window (else the login screen is).
    virtual bool file_view_shown() const = 0;

    // A new vault exists at this path: confirming on the login screen now opens it.
    virtual void vault_created(const QString& vault_path) = 0;
    // Opening failed: the typed password is dropped from the login screen.
    virtual void open_failed() = 0;
    // The vault is open: the file view comes into the window and lists its files.
    virtual void show_file_view(const VirtualFileSystem& vfs) = 0;
    // The list of files changed (after a save).
    virtual void refresh_files(const VirtualFileSystem& vfs) = 0;
    // The vault's names must go from the file view (secure clean-up).
    virtual void forget_files() = 0;
    // Logged out: the login screen comes back, its password field empty, with "Utloggad".
    virtual void show_logged_out() = 0;
    // Locked: the login screen comes back, its password field empty, with `text` as its status.
    virtual void show_locked(const QString& text) = 0;
    // The session is over: the window goes.
    virtual void end() = 0;

    virtual SaveChoice ask_save_before(Leaving leaving) = 0;
    // The save asked for failed: leave all the same, losing the changes (true), or stay?
    virtual bool ask_leave_anyway(Leaving leaving) = 0;
    virtual bool ask_secure_delete(const QString& text) = 0;
    // The vault file has `names` names (hard links), and a save would give only the one opened
    // the new content: change it all the same? A view that cannot ask keeps the names together.
    virtual bool ask_split_links(std::size_t names) {
        (void)names;
        return false;
    }
    // A format-1 vault whose file holds `file_bytes` has been opened for change: rewrite it in
    // format 2 now? A view that cannot ask leaves it as it is.
    virtual bool ask_upgrade(std::uint64_t file_bytes) {
        (void)file_bytes;
        return false;
    }
    virtual void show_error(const QString& title, const QString& text) = 0;
    virtual void show_warning(const QString& title, const QString& text) = 0;
    virtual void show_information(const QString& title, const QString& text) = 0;
};

struct ExtractionPlan;

class VaultSession {
  public:
    enum class State {
        Idle,          // no chain runs
        Working,       // a chain runs
        ClosePending,  // a chain runs, and a close (or interrupt) waits for its end
        Closing,       // the save before a close runs; the session ends after it
        Ended,         // closed for good; nothing is done any more
    };

    // Both must outlive the session.
    VaultSession(SessionView& view, AsyncOperations& ops);
    ~VaultSession();
    VaultSession(const VaultSession&) = delete;
    VaultSession& operator=(const VaultSession&) = delete;

    // Requests of the screens; each is refused while a chain runs or after the end.
    // `target`: what the user agreed may be at the path (a vault there is never replaced).
    // `format`: the vault format the new vault is made in (1 or 2).
    void create(const QString& vault_path, const QString& password,
                NewVaultTarget target = NewVaultTarget::new_file, int format = 1);
    void open(const QString& vault_path, const QString& password);
    // Whether the file at `vault_path` could be opened as a vault, asked before any password is
    // typed (a vault chosen on the login screen or named on the command line). When not, the
    // login status line says why in the words a failed open uses, and false is returned. A vault
    // another program holds passes: the open that follows says so.
    bool check_vault_to_open(const QString& vault_path);
    void add(const std::vector<std::filesystem::path>& file_paths);
    // Writes the files of a plan the window settled with the user (ui/gui/extraction_plan).
    void extract(const ExtractionPlan& plan, const QString& target_folder);
    // The user answered "Avbryt" while the plan was made: nothing was written.
    void extraction_cancelled();
    // No chain runs and the session has not ended: a request would be taken.
    bool accepts_requests() const { return _accepts_requests(); }
    void remove(const QStringList& vault_paths);
    // Seals the open vault under `next` with a new salt once `current` is found to be its
    // password; from then on `next` is the password kept. `done`, when given, hears once how it
    // ended (also when the request is refused).
    void change_password(const QString& current, const QString& next, bool rekey = false,
                         PasswordChangeDone done = {});
    void log_out();
    // Why an open vault is locked without being asked.
    enum class LockReason { Idle, SessionLocked };
    // Logs the open vault out as "Logga ut" does, with no question: unsaved changes are saved
    // first, and a failing save leaves the vault open and says so. Work that runs is never
    // interrupted: the lock waits for its end. `idle_minutes` words the Idle reason.
    void lock(LockReason reason, int idle_minutes = 0);
    // A lock waits for the running chain.
    bool lock_pending() const { return pending_lock_.has_value(); }
    // A vault opened read-only refuses changes and says so on the file view.
    bool refuses_changes();

    // The window's close: asks about unsaved changes (unless interrupted), saves or wipes,
    // then ends. Deferred while a chain runs; ignored while a close is already under way.
    void request_close();
    // An interrupt from the terminal: wipe the secrets and end, once no chain runs.
    void request_interrupt();

    State state() const { return state_; }
    bool busy() const;
    bool close_pending() const { return state_ == State::ClosePending; }
    bool ended() const { return state_ == State::Ended; }
    bool interrupted() const { return interrupted_; }

    const std::shared_ptr<VirtualFileSystem>& vfs() const { return vfs_; }
    const std::optional<QString>& vault_path() const { return vault_path_; }
    bool has_password() const { return password_.has_value(); }
    const std::vector<std::string>& added_file_paths() const { return added_file_paths_; }

  private:
    enum class CountKind { Add, Extract };

    void _report_missing_vault(const QString& vault_path);
    // "Kunde inte öppna valv" with the reason, for a failed check or open.
    template <class R>
    void _report_open_failure(const R& result);

    // Chains (vault_session_chains.cpp).
    // The open of the vault at the session's path, or of the one a create just `made`.
    void _start_open(std::shared_ptr<VirtualFileSystem> made = nullptr);
    void _on_vault_created(const CreateResult& result);
    void _on_vault_opened(const OpenResult& result);
    // After a successful open (vault_session_upgrade.cpp): what the load had to give up, then the
    // offer of the upgrade to format 2. Ends the chain, unless the upgrade runs.
    void _after_open();
    void _on_vault_upgraded(const SaveResult& result);
    void _on_files_added(const AddResult& result);
    void _on_vault_saved_after_add(const SaveResult& result);
    void _offer_secure_delete();
    void _on_secure_delete_complete(const DeleteResult& result);
    // `skipped`: the files the user chose not to overwrite.
    void _on_files_extracted(const ExtractResult& result, int skipped);
    void _on_files_deleted(const RemoveResult& result);
    void _on_vault_saved_after_delete(const SaveResult& result);
    // `salt_before`: the kept key's salt when the change started; `next`: the new password.
    void _on_password_changed(const SaveResult& result, const Bytes& salt_before, SecureBytes next,
                              const PasswordChangeDone& done);
    void update_progress(int current, int total);
    // The text of the running step, and the byte figure of the work once it has one, shown
    // together (open on the login screen, add and extract on the file view).
    void _open_step(const QString& text);
    void _open_figure(const ProgressFigure& figure);
    void _file_figure(const ProgressFigure& figure);
    QString _with_figure() const;

    // Log-out and close (vault_session.cpp).
    void _on_logout_after_save(const SaveResult& result);
    // Locking (vault_session_lock.cpp).
    struct PendingLock {
        LockReason reason;
        int idle_minutes;
    };
    void _lock_now(PendingLock lock);
    void _on_saved_before_lock(const SaveResult& result, PendingLock lock);
    void _on_saved_before_close(const SaveResult& result);
    void _perform_logout();
    void _secure_cleanup();
    void _close_now();
    void _end();
    // After a failed save before leaving: says so and asks whether to leave all the same.
    bool _leave_despite_failed_save(SessionView::Leaving leaving, const SaveResult& result);

    // A chain starts / has ended; at the end a deferred close or interrupt goes ahead.
    void _begin_work();
    void _finish_work();
    bool _accepts_requests() const { return state_ == State::Idle; }
    // A change whose save would leave the vault file's other names (hard links) with the old
    // content is asked about first; "Avbryt" refuses it and says so on the file view.
    bool _refuses_splitting_links();

    // Status lines. Texts of running work give way to the waiting text while a close is
    // deferred; results are always shown.
    void _progress_on_login(const QString& text);
    void _progress_on_file_view(const QString& text, const QString& colour);
    void _show_waiting();

    // A cleansing copy of the stored password for one operation.
    SecretText _password_for_operation() const;
    // A typed password in UTF-8, encoded straight into a cleansing buffer.
    static SecureBytes _utf8_secret(const QString& password);
    void _store_password(const QString& password);
    void _wipe_password();

    SessionView& view_;
    AsyncOperations& ops_;
    State state_ = State::Idle;
    bool interrupted_ = false;
    CountKind count_kind_ = CountKind::Add;
    QString step_text_;
    std::optional<ProgressFigure> figure_;

    std::shared_ptr<VirtualFileSystem> vfs_;
    std::optional<QString> vault_path_;
    // The password as typed, in UTF-8; the only copy the session keeps.
    std::optional<SecureBytes> password_;
    std::vector<std::string> added_file_paths_;
    std::optional<PendingLock> pending_lock_;
};

}  // namespace dolbrix
