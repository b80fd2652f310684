/*
 * Packs each vault operation into a closure for a worker thread and brings its result back to the
 * caller's completion call. An entry point moves its arguments into the closure, wraps the
 * callback with typed() and passes both to _run_operation, which opens a progress dialog, or to
 * _run_without_dialog. Progress travels the other way, posted from the worker to the window
 * through a PostTarget. The dialog and the current worker are single fields shared by the dialog
 * operations, so these are meant to run one after another. A weak reference to the life token
 * tells late calls whether those fields still exist.
 */
#include "ui/async_ops/async_operations.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/io/secure_delete.h"
#include "core/memory/secure_buffer.h"
#include "core/vfs/vfs.h"
#include "ui/async_ops/operation_parts.h"
#include "ui/async_ops/post_target.h"

namespace dolbrix {
namespace {

using operation_parts::Reporter;
using operation_parts::require;
using operation_parts::typed;
using operation_parts::Watched;

// Shares the password among the copies of one operation; the last one to go releases its
// buffer, which wipes it.
std::shared_ptr<const SecretText> keep_secret(SecretText&& password) {
    return std::make_shared<const SecretText>(std::move(password));
}

// Whether two passwords are the same, in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
    // Equal lengths are settled first, so the index below stays within both texts.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Collects every differing bit instead of stopping at the first difference. For "abc" and
        // "abd" the first two steps add 0 and the last adds 0x63 ^ 0x64 = 0x07, so the result is
        // not 0 and the texts differ.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// Both ways of changing the password show the same progress.
const char* const CHANGE_TITLE = "Byter lösenord...";
const char* const CHANGE_STEP = "Krypterar valvet med det nya lösenordet";

}  // namespace

AsyncOperations::AsyncOperations(QWidget* app) : app_(app) {}

AsyncOperations::~AsyncOperations() = default;

// Opens the dialog before the worker starts, so it is in place when the first figure or the
// completion arrives. The assignment replaces whatever dialog the field held, which is why one
// dialog operation must complete before the next begins.
void AsyncOperations::_run_operation(AsyncWorker::Operation operation,
                                     AsyncWorker::Callback callback, const QString& title,
                                     const QString& message) {
    progress_dialog_ = std::make_unique<ProgressDialog>(app_.data(), title, message);
    // The wrapper holds the token weakly and touches `this` only while the token lives; a strong
    // copy would keep the token alive and defeat the check.
    std::weak_ptr<int> alive = life_token_;
    auto wrapper = [this, alive, callback = std::move(callback)](const OperationResult& result) {
        if (!alive.expired() && progress_dialog_) {
            // Taken out of the field first: close() runs pending events, which may start or
            // finish other work.
            std::unique_ptr<ProgressDialog> dialog = std::move(progress_dialog_);
            dialog->close();
        }
        // Runs even when the façade is gone, since the callback is owned by the wrapper and needs
        // nothing from `this`.
        if (callback) {
            callback(result);
        }
        // Cleared only now, so a dialog operation started by the caller's completion call is
        // cleared here as well.
        if (!alive.expired()) {
            // The token is asked a second time because the completion call may itself have
            // destroyed the façade.
            current_worker_.reset();
        }
    };
    // Stored before it is started, so the field is already set when the completion clears it.
    current_worker_ = AsyncWorker::create(std::move(operation), std::move(wrapper), app_.data());
    current_worker_->start(&threads_);
}

// Without a status call there is no meter at all, and the null pointer goes on to Watched as it
// is.
std::shared_ptr<ProgressMeter> AsyncOperations::_meter(FigureStatus status) {
    if (!status) {
        return nullptr;
    }
    // Fetched here, on the UI thread, and shared with the closure, so the worker never has to read
    // `app_` itself.
    std::shared_ptr<PostTarget> target = PostTarget::of(app_.data());
    return std::make_shared<ProgressMeter>(
        progress_timing_, [target, status = std::move(status)](const ProgressFigure& figure) {
            // Status call and figure are both copied into the posted call, which runs later on the
            // UI thread, when the worker's own figure may be gone.
            target->post([status, figure] { status(figure); });
        });
}

std::shared_ptr<ProgressMeter> AsyncOperations::_dialog_meter() {
    // The figures of an operation arrive before its completion call, which closes its dialog,
    // and the next dialog operation starts only after that: the dialog open when a figure
    // arrives is its own operation's.
    std::weak_ptr<int> alive = life_token_;
    // The dialog is looked up when a figure arrives, not now: this meter is built into the work's
    // captures before _run_operation opens the dialog.
    return _meter([this, alive](const ProgressFigure& figure) {
        if (!alive.expired() && progress_dialog_) {
            progress_dialog_->show_figure(figure);
        }
    });
}

// Leaves the dialog and `current_worker_` alone, so such an operation can run beside a dialog
// operation without disturbing its bookkeeping.
void AsyncOperations::_run_without_dialog(AsyncWorker::Operation operation,
                                          AsyncWorker::Callback callback) {
    AsyncWorker::create(std::move(operation), std::move(callback), app_.data())->start(&threads_);
}

void AsyncOperations::create_vault(const std::filesystem::path& vault_path, SecretText password,
                                   Done<CreateResult> callback, NewVaultTarget target, int format) {
    auto secret = keep_secret(std::move(password));
    // Captures copies, since the path is a reference parameter that may be gone by the time the
    // worker reads it.
    auto work = [vault_path, secret, target, format]() -> OperationData {
        return std::shared_ptr<VirtualFileSystem>(
            VirtualFileSystem::create(vault_path, secret->view(), NewVault{target, false, format}));
    };
    _run_operation(std::move(work), typed(std::move(callback)), QStringLiteral("Skapar valv..."),
                   QStringLiteral("Skapar nytt krypterat valv"));
}

void AsyncOperations::open_vault(const std::filesystem::path& vault_path, SecretText password,
                                 Done<OpenResult> callback, TextStatus status_callback,
                                 FigureStatus figure_callback) {
    auto secret = keep_secret(std::move(password));
    // Splits the open in two: the first function only takes hold of the vault file, the second
    // brings the password and decrypts. _open can then report a step between them and watch the
    // load alone.
    _open(
        [vault_path] {
            return std::shared_ptr<VirtualFileSystem>(
                VirtualFileSystem::open(vault_path, OpenIntent::as_allowed));
        },
        [secret](VirtualFileSystem& vfs) { vfs.load(secret->view()); }, std::move(callback),
        std::move(status_callback), std::move(figure_callback));
}

void AsyncOperations::open_vault(std::shared_ptr<VirtualFileSystem> made, Done<OpenResult> callback,
                                 TextStatus status_callback, FigureStatus figure_callback) {
    _open(
        // Handed on, not kept: a failed read lets the vault's lock go with the file system.
        [made = std::move(made)]() mutable {
            require(made);
            // A captured variable is not moved by a plain return, so the move is spelled out;
            // otherwise the closure would hold a second reference and keep the lock after a failed
            // load. It also means that this function can give the vault only once.
            return std::move(made);
        },
        [](VirtualFileSystem& vfs) { vfs.load(); }, std::move(callback), std::move(status_callback),
        std::move(figure_callback));
}

// Both ways of opening share this sequence and differ only in the functions they pass. An
// exception from `lock` or `load` leaves the work at once, so the later step texts are not
// reported.
void AsyncOperations::_open(std::function<std::shared_ptr<VirtualFileSystem>()> lock,
                            std::function<void(VirtualFileSystem&)> load, Done<OpenResult> callback,
                            TextStatus status_callback, FigureStatus figure_callback) {
    Reporter report(PostTarget::of(app_.data()));
    // The meter is made while the captures are set up, still on the UI thread; only the body runs
    // on the worker.
    auto work = [lock = std::move(lock), load = std::move(load), report,
                 status = std::move(status_callback),
                 meter = _meter(std::move(figure_callback))]() -> OperationData {
        report.text(status, QStringLiteral("Öppnar valvfil..."));
        std::shared_ptr<VirtualFileSystem> vfs = lock();
        report.text(status, QStringLiteral("Skapar filsystem..."));
        report.text(status, QStringLiteral("Dekrypterar data..."));
        {
            // The inner block ends the watching before the file system is handed on as the result.
            // finish() is reached only when the load did not throw.
            const Watched watched(*vfs, meter);
            load(*vfs);
            watched.finish();
        }
        report.text(status, QStringLiteral("Laddar filer..."));
        return vfs;
    };
    _run_without_dialog(std::move(work), typed(std::move(callback)));
}

void AsyncOperations::save_vault(std::shared_ptr<VirtualFileSystem> vfs, SecretText password,
                                 Done<SaveResult> callback) {
    auto secret = keep_secret(std::move(password));
    auto work = [vfs = std::move(vfs), secret, meter = _dialog_meter()]() -> OperationData {
        {
            // `vfs` goes through require() before the first use through the pointer, so this line
            // must stay ahead of the save.
            const Watched watched(require(vfs), meter);
            vfs->save(secret->view());
            watched.finish();
        }
        // Reached only when the save returned without throwing, so this text stands for a finished
        // save.
        return std::string("Valv sparat");
    };
    _run_operation(std::move(work), typed(std::move(callback)), QStringLiteral("Sparar valv..."),
                   QStringLiteral("Krypterar och sparar valv"));
}

void AsyncOperations::save_vault(std::shared_ptr<VirtualFileSystem> vfs,
                                 Done<SaveResult> callback) {
    auto work = [vfs = std::move(vfs), meter = _dialog_meter()]() -> OperationData {
        {
            const Watched watched(require(vfs), meter);
            // Takes no password: the file system already holds the key, so nothing secret has to
            // be captured in this closure.
            vfs->save();
            watched.finish();
        }
        return std::string("Valv sparat");
    };
    _run_operation(std::move(work), typed(std::move(callback)), QStringLiteral("Sparar valv..."),
                   QStringLiteral("Krypterar och sparar valv"));
}

void AsyncOperations::change_password(std::shared_ptr<VirtualFileSystem> vfs,
                                      SecretText current_password, SecretText new_password,
                                      Done<SaveResult> callback) {
    auto current = keep_secret(std::move(current_password));
    auto next = keep_secret(std::move(new_password));
    auto work = [vfs = std::move(vfs), current, next, meter = _dialog_meter()]() -> OperationData {
        {
            const Watched watched(require(vfs), meter);
            // Here the engine gets both passwords and tests the current one itself, unlike in
            // rekey_password, where the comparison is made before the engine is called.
            vfs->change_password(current->view(), next->view());
            watched.finish();
        }
        return std::string("Lösenord bytt");
    };
    _run_operation(std::move(work), typed(std::move(callback)), QString::fromUtf8(CHANGE_TITLE),
                   QString::fromUtf8(CHANGE_STEP));
}

void AsyncOperations::rekey_password(std::shared_ptr<VirtualFileSystem> vfs,
                                     SecretText current_password, SecretText opened_with,
                                     SecretText new_password, Done<SaveResult> callback) {
    auto current = keep_secret(std::move(current_password));
    auto loaded = keep_secret(std::move(opened_with));
    auto next = keep_secret(std::move(new_password));
    auto work = [vfs = std::move(vfs), current, loaded, next,
                 meter = _dialog_meter()]() -> OperationData {
        // The vault was loaded with `loaded`, so that the engine need not derive a key to know
        // whether the typed password is the right one.
        if (!same_secret(current->view(), loaded->view())) {
            // Thrown before anything is called on the file system, so a mistyped password leaves
            // the vault as it was.
            throw WrongPasswordError();
        }
        {
            const Watched watched(require(vfs), meter);
            // Is given only the new password, so it relies on the comparison above for the current
            // one. The two must stay together and in this order.
            vfs->change_loaded_password(next->view(), /*rekey=*/true);
            watched.finish();
        }
        return std::string("Lösenord bytt");
    };
    _run_operation(std::move(work), typed(std::move(callback)), QString::fromUtf8(CHANGE_TITLE),
                   QString::fromUtf8(CHANGE_STEP));
}

void AsyncOperations::upgrade_vault(std::shared_ptr<VirtualFileSystem> vfs,
                                    Done<SaveResult> callback) {
    auto work = [vfs = std::move(vfs), meter = _dialog_meter()]() -> OperationData {
        {
            const Watched watched(require(vfs), meter);
            // The argument is the format to convert to. No password is passed, as the file system
            // still has the key it was opened with.
            vfs->convert(2);
            watched.finish();
        }
        return std::string("Valv uppgraderat");
    };
    _run_operation(std::move(work), typed(std::move(callback)),
                   QStringLiteral("Uppgraderar valv..."),
                   QStringLiteral("Skriver om valvet i format 2"));
}

void AsyncOperations::remove_files(std::shared_ptr<VirtualFileSystem> vfs,
                                   std::vector<std::string> vault_paths,
                                   Done<RemoveResult> callback) {
    auto work = [vfs = std::move(vfs), vault_paths = std::move(vault_paths)]() -> OperationData {
        // One pass over the index and the blob for all of them; on a failure the names before
        // it are removed, as they would be one at a time.
        require(vfs).remove_files(vault_paths);
        // The full list is returned because this line is reached only when every name was removed.
        // After a failure the caller gets the error and not a list of the names already gone.
        return vault_paths;
    };
    _run_operation(std::move(work), typed(std::move(callback)), QStringLiteral("Tar bort filer..."),
                   QStringLiteral("Tar bort filer från valvet"));
}

void AsyncOperations::secure_delete_files(std::vector<std::filesystem::path> file_paths,
                                          Done<DeleteResult> callback,
                                          CountStatus status_callback) {
    Reporter report(PostTarget::of(app_.data()));
    auto work = [paths = std::move(file_paths), report,
                 status = std::move(status_callback)]() -> OperationData {
        // The count function borrows `report` and `status` from the closure, which outlives this
        // call. The figures are posted to the UI thread while the deletion goes on, file by file.
        return SecureDelete::secure_delete_multiple(
            paths,
            [&report, &status](int current, int total) { report.count(status, current, total); });
    };
    _run_without_dialog(std::move(work), typed(std::move(callback)));
}

// Runs directly on the calling thread, without a worker. Only a missing `file_types` brings in the
// default filter; an empty list is passed on as empty.
QStringList AsyncOperations::show_multiple_files_dialog(
    const QString& title, const std::optional<QList<FileFilter>>& file_types) {
    const QList<FileFilter> filters =
        file_types.value_or(QList<FileFilter>{{QStringLiteral("Alla filer"), QStringLiteral("*")}});
    // Goes through the current Dialogs object and not straight to Qt, so that tests can put
    // scripted answers in its place.
    return Dialogs::current().open_files(app_.data(), title, filters);
}

}  // namespace dolbrix
