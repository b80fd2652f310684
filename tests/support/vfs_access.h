#pragma once
// Reaches the file system's private parts for tests that build or inspect a model directly.

#include <string>
#include <string_view>

#include "core/vfs/vfs.h"

namespace dolbrix {

struct VirtualFileSystemTestAccess {
    static std::string normalize(std::string_view path) {
        return VirtualFileSystem::_normalize_path(path);
    }
    // As after a successful save, without a vault file.
    static void mark_clean(VirtualFileSystem& vfs) { vfs._dirty = false; }
    // Changes made through it are seen: the name index is dropped until the next change.
    static IndexJson& metadata(VirtualFileSystem& vfs) {
        vfs._lookup.clear();
        return vfs._metadata;
    }
    static const IndexJson& metadata(const VirtualFileSystem& vfs) { return vfs._metadata; }
    static SecureBytes& file_data(VirtualFileSystem& vfs) { return vfs._file_data; }
    static const SecureBytes& file_data(const VirtualFileSystem& vfs) { return vfs._file_data; }
    static VaultContainer& container(VirtualFileSystem& vfs) { return *vfs._container; }
};

}  // namespace dolbrix
