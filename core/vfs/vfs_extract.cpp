// Extracting stored files: each is written beside its destination as a file without a name (or
// under a temporary one) and given its name once synced; many are extracted in batches, written
// one after the other, synced together and then named in order (io/extract_batch.h).

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/format/index_schema.h"
#include "core/io/extract_batch.h"
#include "core/vfs/extraction_name.h"
#include "core/vfs/vfs.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;

using index_schema::entry_integer;

[[noreturn]] void throw_extract_failure(const std::exception& e) {
    throw VfsError(std::string("Failed to extract file: ") + e.what(), reason_of(e));
}

}  // namespace

void VirtualFileSystem::extract_file(const std::string& vault_path,
                                     const std::filesystem::path& extract_path,
                                     io::ExistingEntry existing) {
    io::PendingFile file = _write_extraction({vault_path, extract_path, existing});
    try {
        file.place();
    } catch (const std::exception& e) {
        throw_extract_failure(e);
    }
    if (const auto missing = _missing_bytes(vault_path)) {
        throw VfsError("Failed to extract file: " + *missing);
    }
}

std::optional<std::string> VirtualFileSystem::_missing_bytes(const std::string& vault_path) const {
    const std::string key = _normalize_path(vault_path);
    const std::size_t pos = _find(key);
    if (pos == codec::KeyIndex::npos) {
        return std::nullopt;
    }
    const IndexJson& entry =
        (_files().get_ref<const IndexJson::object_t&>().begin() + static_cast<std::ptrdiff_t>(pos))
            ->second;
    const std::uint64_t size = entry_integer(entry, key, "size");
    const index_schema::BlobRange range =
        index_schema::clamp_range(entry_integer(entry, key, "offset"), size, _file_data.size());
    const std::uint64_t held = range.end - range.begin;
    if (held == size) {
        return std::nullopt;
    }
    return key + ": the vault holds " + std::to_string(held) + " of its " + std::to_string(size) +
           " bytes";
}

io::PendingFile VirtualFileSystem::_write_extraction(const Extraction& file) {
    const std::string key = _normalize_path(file.vault_path);
    const IndexJson& files = _files();
    const std::size_t pos = _find(key);
    if (pos == codec::KeyIndex::npos) {
        throw VfsError("File not found in vault: " + key);
    }
    const IndexJson& entry =
        (files.get_ref<const IndexJson::object_t&>().begin() + static_cast<std::ptrdiff_t>(pos))
            ->second;
    // The name checked is the one written: the destination's own last component, in the folder
    // that holds it. The stored key must be extractable as well, and a caller that names a
    // stored key out of normal form would get another entry's bytes under that key's name.
    const std::string file_name = file.extract_path.filename().native();
    const fs::path folder = file.extract_path.parent_path();
    const bool names_another_entry =
        file.vault_path != key && _find(file.vault_path) != codec::KeyIndex::npos;
    if (names_another_entry || extraction_problem(key) || file_name_problem(file_name) ||
        !VaultContainer::validate_extraction_path(file_name, folder)) {
        throw VfsError("Unsafe extraction path: " + file.extract_path.string());
    }

    try {
        const index_schema::BlobRange range =
            index_schema::clamp_range(entry_integer(entry, key, "offset"),
                                      entry_integer(entry, key, "size"), _file_data.size());
        ProgressCounter progress(_container->progress(), range.end - range.begin);
        // Piece by piece from the vault file, each checked before any of it is written; a
        // failure leaves the destination as it was.
        return io::write_pending_file(
            folder, file_name,
            [&](const std::function<void(ByteView)>& write) {
                _file_data.read(range.begin, range.end - range.begin, write);
            },
            file.existing, progress.step(), file.within);
    } catch (const std::exception& e) {
        throw_extract_failure(e);
    }
}

void VirtualFileSystem::extract_files(const std::vector<Extraction>& files,
                                      const std::function<void(std::size_t)>& starting,
                                      const std::function<void(std::size_t)>& placed) {
    // One batch going to disk while the next is written; each placed on this thread, so that
    // `placed` is told here, in order.
    const std::size_t limit = io::batch_file_limit();
    auto syncing = std::make_unique<io::PlacingBatch>(limit);
    auto writing = std::make_unique<io::PlacingBatch>(limit);
    // `untold`: a file that takes its name but is not wholly extracted, so not told placed.
    const auto place = [&](io::PlacingBatch& batch, std::optional<std::size_t> untold = {}) {
        try {
            batch.place_all([&](std::size_t i) {
                if (placed && i != untold) {
                    placed(i);
                }
            });
        } catch (const std::exception& e) {
            throw_extract_failure(e);
        }
    };
    // The batch written so far goes to disk, once the one before it has its names.
    const auto hand_over = [&] {
        place(*syncing);
        std::swap(syncing, writing);
        syncing->start_sync();
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (starting) {
            starting(i);
        }
        const fs::path& to = files[i].extract_path;
        if (syncing->touches(to)) {
            place(*syncing);
        }
        if (writing->touches(to)) {
            hand_over();
            place(*syncing);
        }
        std::optional<io::PendingFile> written;
        try {
            written.emplace(_write_extraction(files[i]));
        } catch (...) {
            // A failure of a file before is the one that came first.
            place(*syncing);
            place(*writing);
            throw;
        }
        writing->add(std::move(*written), i, to);
        // A file the blob holds only part of is placed with that part, and ends the run.
        if (const auto missing = _missing_bytes(files[i].vault_path)) {
            place(*syncing);
            place(*writing, i);
            throw VfsError("Failed to extract file: " + *missing);
        }
        if (writing->full()) {
            hand_over();
        }
    }
    place(*syncing);
    place(*writing);
}

}  // namespace dolbrix
