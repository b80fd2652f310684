// The operations that depend on the vault's format: conversion between the formats, compaction,
// the re-key, the space a format-2 file uses, and the check of every file's bytes.
#include <cassert>
#include <string>
#include <system_error>
#include <vector>

#include "core/format/index_schema.h"
#include "core/vfs/vfs.h"

namespace dolbrix {
namespace {

[[noreturn]] void rethrow_as(const char* what, const ContainerError& e) {
    throw VfsError(std::string(what) + e.what(), reason_of(e));
}

}  // namespace

int VirtualFileSystem::format_version() const noexcept {
    return _container->format();
}

void VirtualFileSystem::change_loaded_password(std::string_view new_password, bool rekey) {
    if (!rekey || _container->format() != 2) {
        change_loaded_password(new_password);
        return;
    }
    try {
        _container->rekey(new_password, _metadata, _file_data);
    } catch (const ContainerError& e) {
        rethrow_as("Failed to change password: ", e);
    }
    load();
}

void VirtualFileSystem::convert(int format) {
    assert(format == 1 || format == 2);
    if (format == _container->format()) {
        return;
    }
    std::optional<StoredBlob> saved;
    try {
        saved = _container->convert(format, _metadata, _file_data);
    } catch (const ContainerError& e) {
        rethrow_as("Failed to convert vault: ", e);
    }
    if (saved) {
        _file_data = std::move(*saved);
        _dirty = false;
        return;
    }
    // The new format lays the files' bytes out in its own order: the index is read again.
    load();
}

void VirtualFileSystem::compact() {
    if (_container->format() != 2) {
        return;
    }
    try {
        _container->compact(_metadata, _file_data);
    } catch (const ContainerError& e) {
        rethrow_as("Failed to compact vault: ", e);
    }
    load();
}

std::optional<SpaceUse> VirtualFileSystem::space_use() const {
    const auto space = _container->space();
    if (!space) {
        return std::nullopt;
    }
    return SpaceUse{space->first, space->second};
}

const std::vector<std::string>& VirtualFileSystem::load_warnings() const noexcept {
    return _load_warnings;
}

std::vector<std::string> VirtualFileSystem::damaged_files() const {
    std::vector<std::string> damaged;
    const IndexJson& files = _files();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const auto offset = index_schema::entry_count(it.value(), "offset");
        const auto size = index_schema::entry_count(it.value(), "size");
        if (!offset || !size) {
            continue;
        }
        const auto range = index_schema::clamp_range(*offset, *size, _file_data.size());
        try {
            _file_data.read(range.begin, range.end - range.begin, [](ByteView) {});
        } catch (const ContainerError&) {
            damaged.emplace_back(it.key().data(), it.key().size());
        } catch (const std::system_error&) {
            damaged.emplace_back(it.key().data(), it.key().size());
        }
    }
    return damaged;
}

}  // namespace dolbrix
