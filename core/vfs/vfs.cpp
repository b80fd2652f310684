#include "core/vfs/vfs.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <functional>
#include <utility>

#include <sys/stat.h>

#include "core/codec/packed_entry.h"
#include "core/codec/payload_codec.h"
#include "core/format/index_schema.h"
#include "core/format/stream_bound.h"
#include "core/format/v2/content_limit.h"
#include "core/io/file_read.h"
#include "core/vfs/extraction_name.h"
#include "core/vfs/vfs_entry.h"

namespace dolbrix {

using index_schema::entry_integer;

namespace {

// Files up to this long are read into memory as they are added, while the blob holds at most
// kHeldAtMost of such bytes: a save of many small files then opens none of them again. Larger
// files are read again from where they lie when the save writes them (see SourceFile). A folder
// of 100,000 small files fits: opening, reading and tagging each twice cost a tenth of its add,
// and the bytes held stay below the standard key derivation's 512 MiB at open.
constexpr std::uint64_t kHeldFileAtMost = std::uint64_t{64} << 10;
constexpr std::uint64_t kHeldAtMost = std::uint64_t{128} << 20;

[[noreturn]] void throw_load_failure(const ContainerError& e) {
    throw VfsError(std::string("Failed to load vault: ") + e.what(), reason_of(e));
}

}  // namespace

void VirtualFileSystem::check_vault_file(const std::filesystem::path& path) {
    VaultContainer container(path);
    const OpenContainer open(container, VaultContainer::mode_for_existing(path));
    try {
        (void)container.read_header();
    } catch (const ContainerError& e) {
        throw_load_failure(e);
    }
}

VirtualFileSystem::VirtualFileSystem(std::unique_ptr<VaultContainer> container)
    : _container(std::move(container)) {
    assert(_container != nullptr);
}

void VirtualFileSystem::load(std::string_view password, const DerivedKey* known_key) {
    assert(_container != nullptr);
    std::pair<IndexJson, StoredBlob> loaded;
    try {
        loaded = _container->load(password, known_key);
    } catch (const ContainerError& e) {
        throw_load_failure(e);
    }
    // Every operation goes through the `files` map; without it the vault could be listed,
    // changed or saved by none of them.
    const IndexJson& index = loaded.first;
    if (!index.is_object() || !index.contains("files") || !index["files"].is_object()) {
        throw VfsError("Failed to load vault: Invalid vault index: no 'files' object",
                       ErrorReason::damaged);
    }
    _metadata = std::move(loaded.first);
    _file_data = std::move(loaded.second);
    _load_warnings = _container->load_warnings();
    _dirty = false;
    _reindex();
}

void VirtualFileSystem::save(std::string_view password) {
    _save([&] { _file_data = _container->save(password, _metadata, _file_data); });
}

void VirtualFileSystem::save() {
    _save([&] { _file_data = _container->save(_metadata, _file_data); });
}

template <class Seal>
void VirtualFileSystem::_save(const Seal& seal) {
    if (!_dirty) {
        return;
    }
    assert(_container != nullptr);
    try {
        seal();
    } catch (const ContainerError& e) {
        throw VfsError(std::string("Failed to save vault: ") + e.what(), reason_of(e));
    }
    _dirty = false;
}

void VirtualFileSystem::add_file(const std::filesystem::path& file_path,
                                 const std::string& vault_path, ExistingFile existing) {
    const std::string shown = file_path.string();
    struct stat info {};
    if (io::has_nul(file_path) || ::stat(file_path.c_str(), &info) != 0) {
        throw VfsError("Source file does not exist: " + shown, ErrorReason::source_unreadable);
    }
    if (!S_ISREG(info.st_mode)) {
        throw VfsError("Source path is not a file: " + shown, ErrorReason::source_unreadable);
    }
    const std::string key = _normalize_path(vault_path);
    IndexJson& files = _files();
    if (!_index_matches()) {
        _reindex();
    }
    const std::size_t replaced = _find(key);
    if (replaced != codec::KeyIndex::npos && existing == ExistingFile::refuse) {
        throw VfsError("File already exists in vault: " + key, ErrorReason::name_taken);
    }
    try {
        // Refused before a byte is read: the save could not seal a vault past this size.
        if (_container->format() == 2) {
            v2::require_content_room(_file_data.size(), static_cast<std::uint64_t>(info.st_size));
        } else {
            pieces::require_room_for(_metadata, _file_data,
                                     static_cast<std::uint64_t>(info.st_size));
        }
    } catch (const ContainerError& e) {
        throw VfsError(std::string("Failed to add file: ") + e.what(), e.reason());
    }

    std::uint64_t added = 0;  // the file's length as the blob holds it
    // Each byte is read once (and tagged, when the file is read again at the save).
    ProgressCounter progress(_container->progress(), static_cast<std::uint64_t>(info.st_size));
    try {
        // The index is written as JSON text on every save: a key that is not UTF-8 would make
        // each later save fail, and every unsaved change with it.
        codec::check_utf8(as_bytes(key));
        // A file stored under a name that extraction refuses could never be had back.
        if (const auto problem = extraction_problem(key)) {
            throw std::runtime_error("the vault path cannot be extracted: " + *problem);
        }
        const auto expected = static_cast<std::uint64_t>(info.st_size);
        const bool held =
            expected <= kHeldFileAtMost && _file_data.memory_held() + expected <= kHeldAtMost;
        SecureBytes content;
        std::shared_ptr<SourceFile> source;
        if (held) {
            content = io::read_whole_file(file_path, progress.step());
            added = content.size();
        } else {
            source = SourceFile::read_from(file_path, progress.step());
            added = source->size();
        }

        IndexJson entry = IndexJson::object();
        entry["offset"] = static_cast<std::uint64_t>(_file_data.size());
        entry["size"] = added;
        entry["created"] = vfs_detail::local_time_text();
        entry["modified"] = vfs_detail::local_time_text();
        entry["mime_type"] = vfs_detail::guess_mime_type(file_path);
        // Kept as a loaded index keeps its entries.
        codec::pack_entry(entry);

        const std::uint64_t old_size = _file_data.size();
        if (source) {
            _file_data.append(std::move(source));
        } else {
            _file_data.append(content);
        }
        try {
            // Known to be new: appended without the map's own walk over its members.
            auto& members = files.get_ref<IndexJson::object_t&>();
            members.emplace_back(IndexJson::string_t(key.data(), key.size()), std::move(entry));
        } catch (...) {
            _file_data.cut(old_size, added);
            throw;
        }
    } catch (const SystemCallError& e) {
        // Only the read of the file itself fails this way.
        throw VfsError(std::string("Failed to add file: ") + e.what(),
                       ErrorReason::source_unreadable);
    } catch (const std::exception& e) {
        throw VfsError(std::string("Failed to add file: ") + e.what());
    }
    const bool was_dirty = std::exchange(_dirty, true);
    if (replaced != codec::KeyIndex::npos) {
        _drop_replaced(replaced, key, added, was_dirty);
        return;
    }
    if (files.get_ref<const IndexJson::object_t&>().data() == _indexed_members) {
        _lookup.add_last();
        ++_indexed_count;
    } else {
        _reindex();  // the members moved to a larger buffer
    }
}

void VirtualFileSystem::set_progress(ProgressReport report) {
    // Held by the container, which reports the loads and saves itself.
    _container->set_progress(std::move(report));
}

bool VirtualFileSystem::is_dirty() const noexcept {
    return _dirty;
}

}  // namespace dolbrix
