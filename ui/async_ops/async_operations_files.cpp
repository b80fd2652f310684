// The file operations of AsyncOperations: adding files to the vault and extracting them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/vfs/extraction_layout.h"
#include "core/vfs/vault_paths.h"
#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"
#include "ui/async_ops/operation_parts.h"

namespace dolbrix {

using operation_parts::Reporter;
using operation_parts::require;
using operation_parts::typed;
using operation_parts::Watched;

// Makes one item per path, in the order given. The base is worked out once from the whole list and
// then used for each path, so the vault path a file gets can depend on which other files are added
// with it.
std::vector<AddItem> add_items_for(const std::vector<std::filesystem::path>& file_paths) {
    const std::optional<std::filesystem::path> base = find_common_base(file_paths);
    std::vector<AddItem> items;
    items.reserve(file_paths.size());
    for (const std::filesystem::path& path : file_paths) {
        // The `false` is the item's replace flag: _add turns it into ExistingFile::refuse.
        items.push_back({path, vault_path_for(path, base), false});
    }
    return items;
}

// The paths are moved into the plan, so the vault paths are worked out when the work runs and not
// during this call; an exception thrown while planning then ends the work like one from adding.
void AsyncOperations::add_files(std::shared_ptr<VirtualFileSystem> vfs,
                                std::vector<std::filesystem::path> file_paths,
                                Done<AddResult> callback, CountStatus status_callback,
                                FigureStatus figure_callback) {
    _add(
        std::move(vfs), [paths = std::move(file_paths)] { return add_items_for(paths); },
        std::move(callback), std::move(status_callback), std::move(figure_callback));
}

// Takes vault paths and replace flags as the caller set them, so this is the way in for items that
// may replace an existing file.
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
    // app_ is read here, during the call. The work captures the shared target inside the reporter
    // and neither `this` nor the widget.
    Reporter report(PostTarget::of(app_.data()));
    auto work = [vfs = std::move(vfs), plan = std::move(plan), report,
                 status = std::move(status_callback),
                 meter = _meter(std::move(figure_callback))]() -> OperationData {
        // A null vfs throws here, before the plan runs. The captured shared_ptr keeps the file
        // system alive while the work uses this reference.
        VirtualFileSystem& fs = require(vfs);
        const std::vector<AddItem> items = plan();
        const int total = static_cast<int>(items.size());
        // Weighed by their sizes now; one that changes meanwhile only moves the figure unevenly.
        std::vector<std::uint64_t> sizes;
        for (const AddItem& item : items) {
            std::error_code error;
            // The error_code form does not throw: a file that cannot be measured weighs 0 here,
            // and add_file is left to meet the problem itself.
            const std::uintmax_t size = std::filesystem::file_size(item.file, error);
            sizes.push_back(error ? 0 : static_cast<std::uint64_t>(size));
        }
        // With sizes 100 and 300 the whole is 400, so halfway through the second file the figure
        // is (100 + 300 * 0.5) / 400 = 0.625. An empty list installs no progress function, so
        // nothing is divided by a whole of 0.
        Watched watched(fs, meter, sizes);
        AddFilesResult added;
        for (int i = 0; i < total; ++i) {
            const AddItem& item = items[static_cast<std::size_t>(i)];
            // Counted from 1 and posted before the file is added: of three files, 3 of 3 means
            // that the last one is starting.
            report.count(status, i + 1, total);
            fs.add_file(item.file, item.vault_path,
                        item.replace ? VirtualFileSystem::ExistingFile::replace
                                     : VirtualFileSystem::ExistingFile::refuse);
            // Must follow add_file, since it moves this file's full weight into the part already
            // done. After the last file it clears the progress function.
            watched.next();
            added.vault_paths.push_back(item.vault_path);
            // Relative paths are completed from the current directory at this moment. Both lists
            // grow together, so the same index means the same file in each.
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
        // Laid out from the whole list at once, because destinations can only be kept distinct
        // with all of them known. The loop below relies on getting one destination per vault path,
        // in the same order.
        const std::vector<std::string> destinations =
            distinct_destinations(extraction_layout(vault_paths));
        std::vector<ExtractionItem> laid_out;
        laid_out.reserve(vault_paths.size());
        for (std::size_t i = 0; i < vault_paths.size(); ++i) {
            // The `true` lets the extraction replace an entry already at the destination; _extract
            // maps it to ExistingEntry::replace.
            laid_out.push_back({vault_paths[i], destinations[i], true});
        }
        return laid_out;
    };
    _extract(std::move(vfs), std::move(items), std::move(extract_dir), std::move(callback),
             std::move(status_callback), std::move(figure_callback));
}

// Uses the caller's destinations as they stand, without the layout and distinct_destinations steps
// of extract_files, and follows each item's own replace flag.
void AsyncOperations::extract_named_files(std::shared_ptr<VirtualFileSystem> vfs,
                                          std::vector<ExtractionItem> items,
                                          std::string extract_dir, Done<ExtractResult> callback,
                                          CountStatus status_callback,
                                          FigureStatus figure_callback) {
    _extract(
        std::move(vfs), [items = std::move(items)] { return items; }, std::move(extract_dir),
        std::move(callback), std::move(status_callback), std::move(figure_callback));
}

// Unlike _add, which loops over its files, this hands the whole batch to the file system in one
// call and follows it through two callbacks.
void AsyncOperations::_extract(std::shared_ptr<VirtualFileSystem> vfs,
                               std::function<std::vector<ExtractionItem>()> plan,
                               std::string extract_dir, Done<ExtractResult> callback,
                               CountStatus status_callback, FigureStatus figure_callback) {
    Reporter report(PostTarget::of(app_.data()));
    auto work = [vfs = std::move(vfs), plan = std::move(plan), extract_dir = std::move(extract_dir),
                 report, status = std::move(status_callback),
                 meter = _meter(std::move(figure_callback))]() -> OperationData {
        VirtualFileSystem& fs = require(vfs);
        const std::vector<ExtractionItem> items = plan();
        const int total = static_cast<int>(items.size());
        std::vector<std::uint64_t> sizes;
        for (const ExtractionItem& item : items) {
            // Stays empty when the lookup throws or gives no size; both end up as 0 below, so a
            // failed lookup does not stop the extraction.
            std::optional<std::uint64_t> size;
            try {
                size = fs.get_file_size(item.vault_path);
            } catch (const std::exception&) {
                // An entry without a usable size weighs as little as an empty file.
            }
            sizes.push_back(size.value_or(0));
        }
        // Every destination is checked before the first file is written.
        std::vector<VirtualFileSystem::Extraction> files;
        // Kept in the same order as `items` and `sizes`, since the callbacks below receive only an
        // index.
        files.reserve(items.size());
        for (const ExtractionItem& item : items) {
            files.push_back(extraction_below(
                extract_dir, item.vault_path, item.destination,
                item.replace ? io::ExistingEntry::replace : io::ExistingEntry::keep));
        }
        Watched watched(fs, meter, sizes);
        std::vector<std::string> written;
        // Both callbacks capture locals by reference, so they are valid only during this call. The
        // first treats the start of a file as the end of the one before: with three files it calls
        // next() at indexes 1 and 2, and index 0 needs none because Watched begins with its first
        // step running.
        fs.extract_files(
            files,
            [&](std::size_t i) {
                if (i > 0) {
                    watched.next();
                }
                report.count(status, static_cast<int>(i) + 1, total);
            },
            [&](std::size_t i) { written.push_back(files[i].extract_path.string()); });
        // Closes the last file, which has no following start to do it. With an empty batch there
        // is no step left and the position stays where it is.
        watched.next();
        watched.finish();
        return written;
    };
    _run_without_dialog(std::move(work), typed(std::move(callback)));
}

}  // namespace dolbrix
