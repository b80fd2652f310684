#include "ui/async_ops/async_operations.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/format/container.h"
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

}  // namespace

AsyncOperations::AsyncOperations(QWidget* app) : app_(app) {}

AsyncOperations::~AsyncOperations() = default;

void AsyncOperations::_run_operation(AsyncWorker::Operation operation,
                                     AsyncWorker::Callback callback, const QString& title,
                                     const QString& message) {
    progress_dialog_ = std::make_unique<ProgressDialog>(app_.data(), title, message);
    std::weak_ptr<int> alive = life_token_;
    auto wrapper = [this, alive, callback = std::move(callback)](const OperationResult& result) {
        if (!alive.expired() && progress_dialog_) {
            // Taken out of the field first: close() runs pending events, which may start or
            // finish other work.
            std::unique_ptr<ProgressDialog> dialog = std::move(progress_dialog_);
            dialog->close();
        }
        if (callback) {
            callback(result);
        }
        // Cleared only now, so a dialog operation started by the caller's completion call is
        // cleared here as well.
        if (!alive.expired()) {
            current_worker_.reset();
        }
    };
    current_worker_ = AsyncWorker::create(std::move(operation), std::move(wrapper), app_.data());
    current_worker_->start(&threads_);
}

std::shared_ptr<ProgressMeter> AsyncOperations::_meter(FigureStatus status) {
    if (!status) {
        return nullptr;
    }
    std::shared_ptr<PostTarget> target = PostTarget::of(app_.data());
    return std::make_shared<ProgressMeter>(
        progress_timing_, [target, status = std::move(status)](const ProgressFigure& figure) {
            target->post([status, figure] { status(figure); });
        });
}

std::shared_ptr<ProgressMeter> AsyncOperations::_dialog_meter() {
    // The figures of an operation arrive before its completion call, which closes its dialog,
    // and the next dialog operation starts only after that: the dialog open when a figure
    // arrives is its own operation's.
    std::weak_ptr<int> alive = life_token_;
    return _meter([this, alive](const ProgressFigure& figure) {
        if (!alive.expired() && progress_dialog_) {
            progress_dialog_->show_figure(figure);
        }
    });
}

void AsyncOperations::_run_without_dialog(AsyncWorker::Operation operation,
                                          AsyncWorker::Callback callback) {
    AsyncWorker::create(std::move(operation), std::move(callback), app_.data())->start(&threads_);
}

void AsyncOperations::create_vault(const std::filesystem::path& vault_path, SecretText password,
                                   Done<CreateResult> callback, NewVaultTarget target) {
    auto secret = keep_secret(std::move(password));
    auto work = [vault_path, secret, target, hand_over = key_hand_over_]() -> OperationData {
        VaultContainer container(vault_path);
        // A new file fails when one appeared since the user chose the name: whatever it is, it
        // stays. A file the user agreed to replace is asked about again under the lock, so that
        // a vault that took its place meanwhile stays too; the replace itself is crash-safe.
        const bool replace = target == NewVaultTarget::replace_other_file;
        OpenContainer open(container, replace ? OpenMode::read_write : OpenMode::new_file);
        if (replace && target_file_in(*open) == TargetFile::vault) {
            throw ContainerError("Refusing to replace the existing vault " + vault_path.string());
        }
        if (replace) {
            // The new vault takes the mode of the file it replaces: for its owner only, as a new
            // file is, whatever the file the user gave up allowed.
            using std::filesystem::perms;
            std::error_code ec;
            std::filesystem::permissions(vault_path, perms::owner_read | perms::owner_write,
                                         std::filesystem::perm_options::replace, ec);
        }
        try {
            open->create_new(secret->view(), false);
        } catch (...) {
            if (!replace) {
                std::error_code ec;
                std::filesystem::remove(vault_path, ec);  // made here: nothing half-made stays
            }
            throw;
        }
        // The open that follows a create finds the key here instead of deriving it again.
        hand_over->offer(vault_path, secret->view(), *open->kept_key());
        return std::string("Valv skapat");
    };
    _run_operation(std::move(work), typed(std::move(callback)), QStringLiteral("Skapar valv..."),
                   QStringLiteral("Skapar nytt krypterat valv"));
}

void AsyncOperations::open_vault(const std::filesystem::path& vault_path, SecretText password,
                                 Done<OpenResult> callback, TextStatus status_callback,
                                 FigureStatus figure_callback) {
    auto secret = keep_secret(std::move(password));
    Reporter report(PostTarget::of(app_.data()));
    auto work = [vault_path, secret, report, hand_over = key_hand_over_,
                 status = std::move(status_callback),
                 meter = _meter(std::move(figure_callback))]() -> OperationData {
        const std::optional<DerivedKey> made_key = hand_over->take(vault_path, secret->view());
        report.text(status, QStringLiteral("Öppnar valvfil..."));
        auto container = std::make_unique<VaultContainer>(vault_path);
        container->open(VaultContainer::mode_for_existing(vault_path));
        report.text(status, QStringLiteral("Skapar filsystem..."));
        auto vfs = std::make_shared<VirtualFileSystem>(std::move(container));
        report.text(status, QStringLiteral("Dekrypterar data..."));
        {
            const Watched watched(*vfs, meter);
            vfs->load(secret->view(), made_key ? &*made_key : nullptr);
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
            const Watched watched(require(vfs), meter);
            vfs->save(secret->view());
            watched.finish();
        }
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
            vfs->change_password(current->view(), next->view());
            watched.finish();
        }
        return std::string("Lösenord bytt");
    };
    _run_operation(std::move(work), typed(std::move(callback)), QStringLiteral("Byter lösenord..."),
                   QStringLiteral("Krypterar valvet med det nya lösenordet"));
}

void AsyncOperations::forget_keys() noexcept {
    key_hand_over_->forget();
}

void AsyncOperations::remove_files(std::shared_ptr<VirtualFileSystem> vfs,
                                   std::vector<std::string> vault_paths,
                                   Done<RemoveResult> callback) {
    auto work = [vfs = std::move(vfs), vault_paths = std::move(vault_paths)]() -> OperationData {
        // One pass over the index and the blob for all of them; on a failure the names before
        // it are removed, as they would be one at a time.
        require(vfs).remove_files(vault_paths);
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
        return SecureDelete::secure_delete_multiple(
            paths,
            [&report, &status](int current, int total) { report.count(status, current, total); });
    };
    _run_without_dialog(std::move(work), typed(std::move(callback)));
}

QStringList AsyncOperations::show_multiple_files_dialog(
    const QString& title, const std::optional<QList<FileFilter>>& file_types) {
    const QList<FileFilter> filters =
        file_types.value_or(QList<FileFilter>{{QStringLiteral("Alla filer"), QStringLiteral("*")}});
    return Dialogs::current().open_files(app_.data(), title, filters);
}

}  // namespace dolbrix
