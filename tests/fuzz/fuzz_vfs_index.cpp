// Fuzz target: the file system over a loaded index. The input is a decompressed payload
// (u32 metadata_len, the JSON index, the file blob); an index that `load` would accept is put
// into a VirtualFileSystem, which then lists, builds its tree, sizes, extracts every file into a
// fresh folder the way the interface does, and removes every file. Entries may lack members,
// hold members of the wrong type, ranges that are negative, huge or past the blob, and keys
// with "..", NUL, backslashes or nothing at all. Every call must end in a VfsError or a correct
// result, nothing may be written outside the chosen folder, and extraction must refuse exactly
// the keys that the index audit reports as not extractable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "core/format/container.h"
#include "core/vfs/extraction_name.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/vfs_access.h"

using namespace dolbrix;
namespace fs = std::filesystem;

namespace {

// A folder of its own for this process: sandbox/out is where files are extracted; nothing else
// may ever appear in the sandbox.
struct Sandbox {
    Sandbox() {
        std::string name = (fs::temp_directory_path() / "dolbrix-fuzz-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            std::abort();
        }
        root = name;
        out = root / "sandbox" / "out";
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void reset() const {
        fs::remove_all(root / "sandbox");
        fs::create_directories(out);
    }
    // Everything below the sandbox lies inside `out`; links are not followed.
    void check_contained() const {
        for (auto it = fs::recursive_directory_iterator(root / "sandbox");
             it != fs::recursive_directory_iterator(); ++it) {
            const fs::path rel = it->path().lexically_relative(out);
            if (rel.empty() || *rel.begin() == "..") {
                std::abort();
            }
            if (it->is_symlink()) {
                std::abort();  // extraction writes plain files only
            }
        }
    }
    fs::path root;
    fs::path out;
};

const Sandbox& sandbox() {
    static const Sandbox instance;
    return instance;
}

// The bytes an extraction must write: the stored range, cut at the blob's end.
bool expected_bytes(const IndexJson& entry, const SecureBytes& blob, std::string& bytes) {
    if (!entry.is_object() || !entry.contains("offset") || !entry.contains("size") ||
        !entry["offset"].is_number_unsigned() || !entry["size"].is_number_unsigned()) {
        return false;
    }
    const std::uint64_t offset = entry["offset"].get<std::uint64_t>();
    const std::uint64_t size = entry["size"].get<std::uint64_t>();
    if (offset >= blob.size()) {
        bytes.clear();
        return true;
    }
    const std::uint64_t end = blob.size() - offset < size ? blob.size() : offset + size;
    bytes.assign(blob.begin() + static_cast<std::ptrdiff_t>(offset),
                 blob.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

std::string read_all(const fs::path& path) {
    const Bytes bytes = testing::read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::pair<IndexJson, SecureBytes> loaded;
    try {
        loaded = VaultContainerTestAccess::deserialize_payload(ByteView(data, size));
    } catch (const std::exception&) {
        return 0;  // the payload target covers these
    }
    // What `load` accepts: an object with a `files` object.
    if (!loaded.first.is_object() || !loaded.first.contains("files") ||
        !loaded.first["files"].is_object()) {
        return 0;
    }
    const Sandbox& box = sandbox();
    box.reset();

    VirtualFileSystem vfs(std::make_unique<VaultContainer>(box.root / "unused.vault"));
    VirtualFileSystemTestAccess::metadata(vfs) = std::move(loaded.first);
    VirtualFileSystemTestAccess::file_data(vfs) = StoredBlob(std::move(loaded.second));

    const std::vector<std::string> keys = vfs.list_files();
    if (keys.size() != vfs.get_file_count()) {
        std::abort();
    }
    (void)vfs.get_directory_tree();
    try {
        (void)vfs.get_total_size();
    } catch (const VfsError&) {
    }

    const std::size_t limit = keys.size() < 16 ? keys.size() : 16;
    for (std::size_t i = 0; i < limit; ++i) {
        const std::string& key = keys[i];
        (void)vfs.file_exists(key);
        const auto info = vfs.get_file_info(key);
        try {
            (void)vfs.get_file_size(key);
        } catch (const VfsError&) {
        }
        const std::string file_name = extraction_file_name(key);
        const std::string destination = box.out.string() + "/" + file_name;
        bool refused = false;
        try {
            vfs.extract_file(key, destination);
            std::string expected;
            if (info && expected_bytes(*info, VirtualFileSystemTestAccess::blob(vfs), expected) &&
                read_all(destination) != expected) {
                std::abort();
            }
        } catch (const VfsError& e) {
            const std::string message = e.what();
            refused = message.rfind("Unsafe extraction path: ", 0) == 0 ||
                      message.rfind("File not found in vault: ", 0) == 0;
        }
        // The audit's rule and extraction agree on every key: what one refuses, so does the other.
        if (refused != extraction_problem(key).has_value()) {
            std::abort();
        }
        box.check_contained();
    }
    for (std::size_t i = 0; i < limit; ++i) {
        try {
            vfs.remove_file(keys[i]);
        } catch (const VfsError&) {
        }
    }
    (void)vfs.list_files();
    (void)vfs.get_directory_tree();
    box.check_contained();
    return 0;
}
