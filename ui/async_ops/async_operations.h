#pragma once
// The façade through which the main window starts every vault operation. Each operation runs on
// its own worker thread and delivers its own typed result to the caller's completion call on
// the UI thread. Create, save and remove run under a modal progress dialog that is closed before
// the completion call; open, add, extract and secure deletion report progress instead.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/vfs/new_vault.h"
#include "ui/async_ops/async_worker.h"
#include "ui/async_ops/operation_result.h"
#include "ui/async_ops/progress_dialog.h"
#include "ui/async_ops/progress_meter.h"
#include "ui/async_ops/secret_text.h"
#include "ui/async_ops/worker_threads.h"
#include "ui/dialogs.h"

namespace dolbrix {

class VirtualFileSystem;

// One file of an extraction: the stored file, where it is written below the chosen folder
// ("x/1.txt", see core/vfs/extraction_layout.h), and whether it may replace an entry found there.
struct ExtractionItem {
    std::string vault_path;
    std::string destination;
    bool replace = false;
};

// One file of an add: the file, the vault path it is stored under, and whether it replaces a
// file stored under that path (see VirtualFileSystem::ExistingFile).
struct AddItem {
    std::filesystem::path file;
    std::string vault_path;
    bool replace = false;
};

// The vault path each of `file_paths` is stored under: its path below the deepest folder they
// all share (see find_common_base), in order; nothing replaces. Throws when a path cannot be
// resolved (std::filesystem::filesystem_error).
std::vector<AddItem> add_items_for(const std::vector<std::filesystem::path>& file_paths);

class AsyncOperations {
  public:
    // The completion calls, one kind per operation; each runs on the UI thread.
    template <class R>
    using Done = std::function<void(const R&)>;
    // Progress of open: one status text per step.
    using TextStatus = std::function<void(const QString&)>;
    // Progress of add, extract and secure deletion: (current, total), current counting from 1.
    using CountStatus = std::function<void(int, int)>;
    // Progress in bytes of open, add and extract, once the work has taken a second (see
    // ProgressMeter). Saves show the same on their progress dialog's bar.
    using FigureStatus = std::function<void(const ProgressFigure&)>;

    // `app` is the main window: parent of every progress dialog and the target of every posted
    // call. Build on the UI thread.
    explicit AsyncOperations(QWidget* app);
    ~AsyncOperations();
    AsyncOperations(const AsyncOperations&) = delete;
    AsyncOperations& operator=(const AsyncOperations&) = delete;

    // All entry points run on the UI thread and return as soon as the worker has started.
    // Passwords come in cleansing buffers, are kept only while the operation runs and are wiped
    // afterwards. The file
    // system handed to an operation must not be used by anyone else until its completion call.

    // Writes a new, empty vault (standard key derivation costs); data: the file system that
    // holds the new vault, its lock and its key, for the open_vault that reads it back (see
    // VirtualFileSystem::create). `target` says what may be at the path (see NewVaultTarget): a
    // vault there is never replaced, and a new file that fails half-made is removed again.
    // `format`: the vault format it is made in (see NewVault::format).
    void create_vault(const std::filesystem::path& vault_path, SecretText password,
                      Done<CreateResult> callback, NewVaultTarget target = NewVaultTarget::new_file,
                      int format = 1);
    // Opens and decrypts a vault; data: the open file system, which owns the vault file and holds
    // its lock. A vault that this process could not save is opened read-only.
    void open_vault(const std::filesystem::path& vault_path, SecretText password,
                    Done<OpenResult> callback, TextStatus status_callback = {},
                    FigureStatus figure_callback = {});
    // The same open, with the same steps and figures, of the vault that create_vault delivered
    // `made`: read back under the key the create derived, so that making a vault derives its key
    // once. Data: `made`, loaded.
    void open_vault(std::shared_ptr<VirtualFileSystem> made, Done<OpenResult> callback,
                    TextStatus status_callback = {}, FigureStatus figure_callback = {});
    // Seals the file system's content into its vault file; data: "Valv sparat". With a
    // password the key is derived from it; without, the key the vault was opened with seals it.
    void save_vault(std::shared_ptr<VirtualFileSystem> vfs, SecretText password,
                    Done<SaveResult> callback);
    void save_vault(std::shared_ptr<VirtualFileSystem> vfs, Done<SaveResult> callback);
    // Seals the whole content under `new_password` with a new salt, once `current_password` is
    // found to be the vault's (a WrongPasswordError otherwise, with nothing touched); data:
    // "Lösenord bytt". From then on saves seal under the new key.
    void change_password(std::shared_ptr<VirtualFileSystem> vfs, SecretText current_password,
                         SecretText new_password, Done<SaveResult> callback);
    // change_password that also seals the whole vault again under a new master key, through the
    // crash-safe replace (VirtualFileSystem::change_loaded_password with rekey), so that an old
    // copy of the file and the old password open nothing written from then on. `opened_with` is
    // the password the vault was loaded with: another `current_password` is a
    // WrongPasswordError, with nothing touched. Data: "Lösenord bytt".
    void rekey_password(std::shared_ptr<VirtualFileSystem> vfs, SecretText current_password,
                        SecretText opened_with, SecretText new_password, Done<SaveResult> callback);
    // Rewrites the open vault in format 2 through the crash-safe replace, under the key it was
    // opened with (VirtualFileSystem::convert), and reads it back; nothing changes on a failure.
    // Data: "Valv uppgraderat".
    void upgrade_vault(std::shared_ptr<VirtualFileSystem> vfs, Done<SaveResult> callback);
    // Stores files under vault paths derived from their common base (add_items_for); a path
    // stored already fails the add there; data: AddFilesResult.
    void add_files(std::shared_ptr<VirtualFileSystem> vfs,
                   std::vector<std::filesystem::path> file_paths, Done<AddResult> callback,
                   CountStatus status_callback = {}, FigureStatus figure_callback = {});
    // Stores each item under its vault path, in order, replacing a stored file where the item
    // says so; data: AddFilesResult.
    void add_planned_files(std::shared_ptr<VirtualFileSystem> vfs, std::vector<AddItem> items,
                           Done<AddResult> callback, CountStatus status_callback = {},
                           FigureStatus figure_callback = {});
    // Writes each stored file below `extract_dir` with its folders below the deepest one the
    // files share (files of one folder come out flat), replacing what is found there; data: the
    // destinations written.
    void extract_files(std::shared_ptr<VirtualFileSystem> vfs, std::vector<std::string> vault_paths,
                       std::string extract_dir, Done<ExtractResult> callback,
                       CountStatus status_callback = {}, FigureStatus figure_callback = {});
    // Writes each item to its destination below `extract_dir`. An item that may not replace
    // fails when its name is taken by then, and the run stops there as at any failure; data:
    // the destinations written.
    void extract_named_files(std::shared_ptr<VirtualFileSystem> vfs,
                             std::vector<ExtractionItem> items, std::string extract_dir,
                             Done<ExtractResult> callback, CountStatus status_callback = {},
                             FigureStatus figure_callback = {});
    // Removes the entries from the in-memory vault; data: the vault paths removed.
    void remove_files(std::shared_ptr<VirtualFileSystem> vfs, std::vector<std::string> vault_paths,
                      Done<RemoveResult> callback);
    // Overwrites and unlinks files outside the vault; data: the DeletionReport.
    void secure_delete_files(std::vector<std::filesystem::path> file_paths,
                             Done<DeleteResult> callback, CountStatus status_callback = {});

    // The native chooser for several existing files, over the main window. Without file types
    // it offers "Alla filer" (*). Empty when the user cancels.
    QStringList show_multiple_files_dialog(
        const QString& title, const std::optional<QList<FileFilter>>& file_types = std::nullopt);

    // The main window, over which the questions asked before an operation starts are shown.
    QWidget* window() const noexcept { return app_.data(); }

    // When progress figures start to show and how time is read; tests shorten the waits.
    void set_progress_timing(ProgressMeter::Timing timing) { progress_timing_ = std::move(timing); }

    // Bookkeeping, readable for tests: the worker of the latest dialog operation until its
    // completion call has run, and the progress dialog that is open.
    const std::shared_ptr<AsyncWorker>& current_worker() const noexcept { return current_worker_; }
    ProgressDialog* progress_dialog() const noexcept { return progress_dialog_.get(); }

  private:
    void _run_operation(AsyncWorker::Operation operation, AsyncWorker::Callback callback,
                        const QString& title, const QString& message);
    void _run_without_dialog(AsyncWorker::Operation operation, AsyncWorker::Callback callback);
    // The open both entry points run, on the worker: `lock` gives the file system holding the
    // vault file, `load` reads the vault into it.
    void _open(std::function<std::shared_ptr<VirtualFileSystem>()> lock,
               std::function<void(VirtualFileSystem&)> load, Done<OpenResult> callback,
               TextStatus status_callback, FigureStatus figure_callback);
    // The add both entry points run: `plan` gives the items, on the worker.
    void _add(std::shared_ptr<VirtualFileSystem> vfs, std::function<std::vector<AddItem>()> plan,
              Done<AddResult> callback, CountStatus status_callback, FigureStatus figure_callback);
    // The extraction both entry points run: `plan` gives the items, on the worker.
    void _extract(std::shared_ptr<VirtualFileSystem> vfs,
                  std::function<std::vector<ExtractionItem>()> plan, std::string extract_dir,
                  Done<ExtractResult> callback, CountStatus status_callback,
                  FigureStatus figure_callback);
    // A meter for the next operation whose figures are posted to `status` (none when it is
    // empty), or to the progress dialog that the operation is about to open.
    std::shared_ptr<ProgressMeter> _meter(FigureStatus status);
    std::shared_ptr<ProgressMeter> _dialog_meter();

    QPointer<QWidget> app_;
    std::shared_ptr<AsyncWorker> current_worker_;
    std::unique_ptr<ProgressDialog> progress_dialog_;
    // Lets completion wrappers that arrive after this façade is gone skip its bookkeeping.
    std::shared_ptr<int> life_token_ = std::make_shared<int>(0);
    ProgressMeter::Timing progress_timing_;
    // Last, so it is destroyed first: a worker still running when this façade goes (the window
    // closing at the end of the process) is waited for while everything above still exists.
    WorkerThreads threads_;
};

}  // namespace dolbrix
