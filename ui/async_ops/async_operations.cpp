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
#include "core/vfs/extraction_layout.h"
#include "core/vfs/vault_paths.h"
#include "core/vfs/vfs.h"
#include "ui/async_ops/post_target.h"

namespace dolbrix {
namespace {

// Shares the password among the copies of one operation; the last one to go releases its
// buffer, which wipes it.
std::shared_ptr<const SecretText> keep_secret(SecretText&& password) {
    return std::make_shared<const SecretText>(std::move(password));
}

// Posts progress reports of one operation through the same target as its completion call, so
// that they arrive first. The values are copied when the report is posted.
class Reporter {
  public:
    explicit Reporter(std::shared_ptr<PostTarget> target) : target_(std::move(target)) {}

    void text(const AsyncOperations::TextStatus& status, const QString& message) const {
        if (status) {
            target_->post([status, message] { status(message); });
        }
    }
    void count(const AsyncOperations::CountStatus& status, int current, int total) const {
        if (status) {
            target_->post([status, current, total] { status(current, total); });
        }
    }

  private:
    std::shared_ptr<PostTarget> target_;
};

// The worker's record turned into the operation's own result kind for the caller.
template <class R>
AsyncWorker::Callback typed(AsyncOperations::Done<R> callback) {
    if (!callback) {
        return {};
    }
    return [callback = std::move(callback)](const OperationResult& record) {
        callback(R::from(record));
    };
}

VirtualFileSystem& require(const std::shared_ptr<VirtualFileSystem>& vfs) {
    if (!vfs) {
        throw std::invalid_argument("No open vault");
    }
    return *vfs;
}

// Has the file system tell the meter how far an operation is while it runs, and nobody once it
// has ended, however it ends. The operation is a run of steps (one file each for add and
// extract), each weighing its size, counted as at least one byte so that empty files still move
// the figure; the first step starts at once.
class Watched {
  public:
    Watched(VirtualFileSystem& fs, std::shared_ptr<ProgressMeter> meter,
            const std::vector<std::uint64_t>& sizes = {1})
        : fs_(fs), meter_(std::move(meter)) {
        for (const std::uint64_t size : sizes) {
            weights_.push_back(static_cast<double>(std::max<std::uint64_t>(size, 1)));
            whole_ += weights_.back();
        }
        _start();
    }
    ~Watched() { fs_.set_progress({}); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    // The current step is done; the next one starts.
    void next() {
        if (step_ < weights_.size()) {
            before_ += weights_[step_++];
        }
        _start();
    }
    // All done: 100 % once anything is shown.
    void finish() const {
        if (meter_) {
            meter_->finish();
        }
    }

  private:
    // The engine's byte counts of the current step, turned into the fraction of the whole.
    void _start() {
        if (!meter_ || step_ >= weights_.size()) {
            fs_.set_progress({});
            return;
        }
        fs_.set_progress([meter = meter_, before = before_, weight = weights_[step_],
                          whole = whole_](std::uint64_t done, std::uint64_t total) {
            const double part =
                total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
            meter->update((before + weight * part) / whole);
        });
    }

    VirtualFileSystem& fs_;
    std::shared_ptr<ProgressMeter> meter_;
    std::vector<double> weights_;
    double whole_ = 0.0;
    double before_ = 0.0;
    std::size_t step_ = 0;
};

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

void AsyncOperations::add_files(std::shared_ptr<VirtualFileSystem> vfs,
                                std::vector<std::filesystem::path> file_paths,
                                Done<AddResult> callback, CountStatus status_callback,
                                FigureStatus figure_callback) {
    Reporter report(PostTarget::of(app_.data()));
    auto work = [vfs = std::move(vfs), plan = std::move(plan), report,
                 status = std::move(status_callback),
                 meter = _meter(std::move(figure_callback))]() -> OperationData {
        VirtualFileSystem& fs = require(vfs);
        const std::vector<AddItem> items = plan();
        const int total = static_cast<int>(items.size());
        // Weighed by their sizes now; one that changes meanwhile only moves the figure unevenly.
        std::vector<std::uint64_t> sizes;
std::vector<AddItem> add_items_for(const std::vector<std::filesystem::path>& file_paths) {
    const std::optional<std::filesystem::path> base = find_common_base(file_paths);
    std::vector<AddItem> items;
    items.reserve(file_paths.size());
    for (const std::filesystem::path& path : file_paths) {
        items.push_back({path, vault_path_for(path, base), false});
    }
    return items;
}

        for (const AddItem& item : items) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(item.file, error);
            sizes.push_back(error ? 0 : static_cast<std::uint64_t>(size));
    _add(
        std::move(vfs), [paths = std::move(file_paths)] { return add_items_for(paths); },
        std::move(callback), std::move(status_callback), std::move(figure_callback));
}

void AsyncOperations::add_planned_files(std::shared_ptr<VirtualFileSystem> vfs,
                                        std::vector<AddItem> items, Done<AddResult> callback,
                                        CountStatus status_callback, FigureStatus figure_callback) {
    _add(
        std::move(vfs), [items = std::move(items)] { return items; }, std::move(callback),
        std::move(status_callback), std::move(figure_callback));
}

void AsyncOperations::_add(std::shared_ptr<VirtualFileSystem> vfs,
                           std::function<std::vector<AddItem>()> plan, Done<AddResult> callback,
                           CountStatus status_callback, FigureStatus figure_callback) {
        }
        Watched watched(fs, meter, sizes);
        AddFilesResult added;
        for (int i = 0; i < total; ++i) {
            const AddItem& item = items[static_cast<std::size_t>(i)];
            report.count(status, i + 1, total);
            fs.add_file(item.file, item.vault_path,
                        item.replace ? VirtualFileSystem::ExistingFile::replace
                                     : VirtualFileSystem::ExistingFile::refuse);
            watched.next();
            added.vault_paths.push_back(item.vault_path);
            added.original_paths.push_back(std::filesystem::absolute(item.file).string());
        }
        watched.finish();
        return added;
    };
    _run_without_dialog(std::move(work), typed(std::move(callback)));
}

void AsyncOperations::extract_files(std::shared_ptr<VirtualFileSystem> vfs,
                                    std::vector<std::string> vault_paths, std::string extract_dir,
                                    Done<ExtractResult> callback, CountStatus status_callback,
                                    FigureStatus figure_callback) {
    // Laid out in the work: a vault path that can have no destination fails the operation.
    auto items = [vault_paths = std::move(vault_paths)] {
        const std::vector<std::string> destinations =
            distinct_destinations(extraction_layout(vault_paths));
        std::vector<ExtractionItem> laid_out;
        laid_out.reserve(vault_paths.size());
        for (std::size_t i = 0; i < vault_paths.size(); ++i) {
            laid_out.push_back({vault_paths[i], destinations[i], true});
        }
        return laid_out;
    };
    _extract(std::move(vfs), std::move(items), std::move(extract_dir), std::move(callback),
             std::move(status_callback), std::move(figure_callback));
}

void AsyncOperations::extract_named_files(std::shared_ptr<VirtualFileSystem> vfs,
                                          std::vector<ExtractionItem> items,
                                          std::string extract_dir, Done<ExtractResult> callback,
                                          CountStatus status_callback,
                                          FigureStatus figure_callback) {
    Reporter report(PostTarget::of(app_.data()));
    auto work = [vfs = std::move(vfs), plan = std::move(plan), extract_dir = std::move(extract_dir),
                 report, status = std::move(status_callback),
                 meter = _meter(std::move(figure_callback))]() -> OperationData {
        VirtualFileSystem& fs = require(vfs);
        const int total = static_cast<int>(items.size());
        std::vector<std::uint64_t> sizes;
        for (const ExtractionItem& item : items) {
            std::optional<std::uint64_t> size;
            try {
                size = fs.get_file_size(item.vault_path);
            } catch (const std::exception&) {
                // An entry without a usable size weighs as little as an empty file.
    _extract(
        std::move(vfs), [items = std::move(items)] { return items; }, std::move(extract_dir),
        std::move(callback), std::move(status_callback), std::move(figure_callback));
}

void AsyncOperations::_extract(std::shared_ptr<VirtualFileSystem> vfs,
                               std::function<std::vector<ExtractionItem>()> plan,
                               std::string extract_dir, Done<ExtractResult> callback,
                               CountStatus status_callback, FigureStatus figure_callback) {
            }
            sizes.push_back(size.value_or(0));
        }
        // Every destination is checked before the first file is written.
        std::vector<VirtualFileSystem::Extraction> files;
        const std::vector<ExtractionItem> items = plan();
        files.reserve(items.size());
        for (const ExtractionItem& item : items) {
            files.push_back(extraction_below(
                extract_dir, item.vault_path, item.destination,
                item.replace ? io::ExistingEntry::replace : io::ExistingEntry::keep));
        }
        std::vector<std::string> written;
        fs.extract_files(
            files,
            [&](std::size_t i) {
                if (i > 0) {
                    watched.next();
                }
                report.count(status, static_cast<int>(i) + 1, total);
            },
            [&](std::size_t i) { written.push_back(files[i].extract_path.string()); });
        watched.next();
        watched.finish();
        return written;
        Watched watched(fs, meter, sizes);
    };
    _run_without_dialog(std::move(work), typed(std::move(callback)));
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
