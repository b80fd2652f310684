#pragma once
// Reaches the file system's private parts for tests that build or inspect a model directly.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    static StoredBlob& file_data(VirtualFileSystem& vfs) { return vfs._file_data; }
    static const StoredBlob& file_data(const VirtualFileSystem& vfs) { return vfs._file_data; }
    // The stored bytes, read whole (from memory and from the vault file).
    static SecureBytes blob(const VirtualFileSystem& vfs) {
        return vfs._file_data.copy(0, vfs._file_data.size());
    }
    // Every buffer of stored bytes held in memory.
    static std::vector<ByteView> blob_in_memory(const VirtualFileSystem& vfs) {
        return vfs._file_data.memory_spans();
    }
    // Whether the blob holds no stored byte any more: its buffers in memory are all zeros, and
    // nothing of the vault file (nor the key that reads it) is kept.
    static bool blob_wiped(const VirtualFileSystem& vfs) {
        for (const ByteView span : vfs._file_data.memory_spans()) {
            if (!std::all_of(span.begin(), span.end(), [](std::uint8_t b) { return b == 0; })) {
                return false;
            }
        }
        return vfs._file_data.file() == nullptr;
    }
    // Whether any buffer the blob holds in memory contains `bytes`.
    static bool memory_holds(const VirtualFileSystem& vfs, ByteView bytes) {
        for (const ByteView span : vfs._file_data.memory_spans()) {
            if (std::search(span.begin(), span.end(), bytes.begin(), bytes.end()) != span.end()) {
                return true;
            }
        }
        return false;
    }
    static VaultContainer& container(VirtualFileSystem& vfs) { return *vfs._container; }
};

}  // namespace dolbrix
