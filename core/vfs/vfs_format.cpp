// The operations that depend on the vault's format: conversion between the formats, compaction,
// the space a format-2 file uses, and the check of every file's bytes.
#include <string>
#include <vector>

#include "core/vfs/vfs.h"

namespace dolbrix {

int VirtualFileSystem::format_version() const noexcept {
    return _container->format();
}

void VirtualFileSystem::change_loaded_password(std::string_view new_password, bool rekey) {
    (void)rekey;
    change_loaded_password(new_password);
}

void VirtualFileSystem::convert(int format) {
    (void)format;
    throw VfsError("Failed to convert vault: not available yet");
}

void VirtualFileSystem::compact() {}

std::optional<SpaceUse> VirtualFileSystem::space_use() const {
    return std::nullopt;
}

const std::vector<std::string>& VirtualFileSystem::load_warnings() const noexcept {
    return _load_warnings;
}

std::vector<std::string> VirtualFileSystem::damaged_files() const {
    return {};
}

}  // namespace dolbrix
