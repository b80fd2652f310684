// The container's steps for a format-2 vault: the file, its lock and the crash-safe replace are
// the container's as for format 1; what is written and read is the store's (core/format/v2).
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "core/format/container.h"
#include "core/format/v2/store.h"

namespace dolbrix {
void VaultContainer::_prepare_v2() const {
    _require_open();
    _require_writable();
    _require_key();
    _check_unchanged();
}

int VaultContainer::_format_at_start() const {
    const Bytes start = _read_from_start(v2::VERSION_OFFSET + 2);
    if (start.size() < v2::VERSION_OFFSET + 2 ||
        !std::equal(MAGIC_BYTES.begin(), MAGIC_BYTES.end(), start.begin())) {
        return 1;
    }
    const unsigned version =
        (unsigned{start[v2::VERSION_OFFSET]} << 8) | start[v2::VERSION_OFFSET + 1];
    return version == v2::VERSION ? 2 : 1;
}

std::optional<v2::SlotTable> VaultContainer::slot_table() const {
    _require_open();
    if (_format_at_start() != 2) {
        return std::nullopt;
    }
    const Bytes start = _read_from_start(v2::HEADER_SIZE);
    (void)v2::FixedHeader::parse(start);
    return v2::SlotTable::parse(ByteView(start).subspan(v2::PAGE, 2 * v2::PAGE));
}

VaultHeader VaultContainer::_header_v2() const {
    const Bytes start = _read_from_start(v2::HEADER_SIZE);
    const v2::FixedHeader fixed = v2::FixedHeader::parse(start);
    const v2::SlotTable slots =
        v2::SlotTable::parse(ByteView(start).subspan(v2::PAGE, 2 * v2::PAGE));
    VaultHeader header;
    header.version = v2::VERSION;
    header.salt.assign(fixed.vault_id.begin(), fixed.vault_id.end());
    // The costs of the first password slot, newest copy: the key a load keeps stands for them.
    for (const auto& copies : slots.cells) {
        const v2::SlotCell* newest = nullptr;
        for (const v2::SlotCell& cell : copies) {
            if (cell.kind == v2::SlotKind::password &&
                (newest == nullptr || cell.generation > newest->generation)) {
                newest = &cell;
            }
        }
        if (newest != nullptr) {
            header.costs.time_cost = newest->time_cost;
            header.costs.memory_cost = std::uint64_t{newest->memory_mib} * 1024;
            header.costs.parallelism = newest->parallelism;
            break;
        }
    }
    return header;
}

std::pair<IndexJson, StoredBlob> VaultContainer::_load_v2(std::string_view password,
                                                          const DerivedKey* known) {
    _key.reset();
    _warnings.clear();
    std::unique_ptr<v2::Store> store =
        v2::Store::open(_file_handle.get(), password, known, _v2.get());
    auto content = store->content(_own_descriptor());
    _warnings = store->warnings();
    _repeated_members.clear();
    _adopt_v2(std::move(store));
    _identity = FileIdentity::of_fd(_file_handle.get());
    return content;
}

void VaultContainer::_adopt_v2(std::unique_ptr<v2::Store> store) {
    _key = store->kept_key();
    _v2 = std::move(store);
    _format = 2;
}

StoredBlob VaultContainer::_save_v2(const std::string_view* password, const IndexJson& metadata,
                                    const StoredBlob& blob) {
    _prepare_v2();
    if (password != nullptr) {
        // A save with a password seals under what that password opens: the slot must open.
        (void)v2::open_with_password(*password, _v2->slots(), _v2->header());
    }
    // A file of several names is changed for this one alone, as a format-1 save does: written
    // anew rather than appended to in place, where every name would see the change.
    if (_v2->wants_rewrite() || link_count() > 1) {
        // The blob given back is laid out as `metadata` says, which needs it whole and once.
        if (!v2::Store::tiles(metadata, blob.size())) {
            throw ContainerError("Invalid vault index: the files' bytes overlap or leave gaps",
                                 ErrorReason::damaged);
        }
        // Too much dead space, or too many seals under one key: the whole vault once again.
        std::unique_ptr<v2::Store> store;
        v2::Store* target = _v2.get();
        if (_v2->needs_rekey()) {
            store = _v2->rekeyed({});
            target = store.get();
        }
        _write_image_v2(*target, metadata, blob, /*refuse_if_changed=*/true);
        if (store) {
            _adopt_v2(std::move(store));
        }
        return _v2->blob_for(metadata);
    }
    // The file as this append leaves it is ours, whether the append committed or was cut back
    // after a failure (a full disk): the next save must not take it for someone else's change.
    try {
        StoredBlob saved = _v2->append(metadata, blob, _file_handle.get(), *_file_ops, _progress);
        _identity = FileIdentity::of_fd(_file_handle.get());
        return saved;
    } catch (...) {
        _identity = FileIdentity::of_fd(_file_handle.get());
        throw;
    }
}

void VaultContainer::_write_image_v2(v2::Store& store, const IndexJson& metadata,
                                     const StoredBlob& blob, bool refuse_if_changed) {
    const int old_fd = _file_handle.get();
    try {
        _replace_with(
            [&](const ContentWriter& write) {
                store.write_image(metadata, blob, write, _progress);
            },
            refuse_if_changed);
    } catch (...) {
        // From the rename on, the path names the new file, whatever failed after it.
        if (_file_handle.get() != old_fd) {
            store.adopt_image(_own_descriptor());
        }
        throw;
    }
    store.adopt_image(_own_descriptor());
}

std::optional<StoredBlob> VaultContainer::convert(int format, const IndexJson& metadata,
                                                  const StoredBlob& blob) {
    if (_v2) {
        _prepare_v2();
    } else {
        (void)_prepare_save(nullptr);
    }
    if (format == _format) {
        return std::nullopt;
    }
    if (format == 2) {
        std::unique_ptr<v2::Store> store = v2::Store::from_format1(*_key);
        _write_image_v2(*store, metadata, blob, /*refuse_if_changed=*/true);
        _adopt_v2(std::move(store));
        return std::nullopt;
    }
    // Format 1 under the password's own key: the slot's salt and costs become the header's.
    const DerivedKey key = _v2->slot_key();
    if (key.key.empty()) {
        throw ContainerError("No key: the vault was not loaded");
    }
    const VaultHeader fields = VaultHeader::for_new_vault(key.salt, key.cost);
    const int old_fd = _file_handle.get();
    StoredBlob saved;
    try {
        saved = _save(fields.serialize(), key.key, metadata, blob);
    } catch (...) {
        if (_file_handle.get() != old_fd) {
            _key = key;
            _v2.reset();
            _format = 1;
        }
        throw;
    }
    _key = key;
    _v2.reset();
    _format = 1;
    return saved;
}

void VaultContainer::compact(const IndexJson& metadata, const StoredBlob& blob) {
    if (!_v2) {
        return;
    }
    _prepare_v2();
    _write_image_v2(*_v2, metadata, blob, /*refuse_if_changed=*/true);
}

void VaultContainer::rekey(std::string_view new_password, const IndexJson& metadata,
                           const StoredBlob& blob) {
    if (!_v2) {
        throw ContainerError("Re-keying applies to format-2 vaults only");
    }
    _prepare_v2();
    std::unique_ptr<v2::Store> store = _v2->rekeyed(new_password);
    _write_image_v2(*store, metadata, blob, /*refuse_if_changed=*/true);
    _adopt_v2(std::move(store));
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> VaultContainer::space() const {
    if (!_v2) {
        return std::nullopt;
    }
    return std::pair{_v2->committed_length(), _v2->dead_bytes()};
}

}  // namespace dolbrix
