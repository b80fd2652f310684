// The queries over the index, vault path normalization and the directory tree.

#include <cassert>
#include <chrono>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/codec/packed_entry.h"
#include "core/format/index_schema.h"
#include "core/vfs/extraction_name.h"
#include "core/vfs/vfs.h"

namespace dolbrix {

namespace {

// The order of the tests matters: `contains` needs an object, and the const operator[] must not be
// asked for a member that is missing.
bool has_files(const IndexJson& metadata) {
    return metadata.is_object() && metadata.contains("files") && metadata["files"].is_object();
}

// Turns a `size` that cannot be read into a VfsError, so the size queries fail with the model's
// own error type.
std::uint64_t size_of(const IndexJson& entry, std::string_view key) {
    try {
        return index_schema::entry_integer(entry, key, "size");
    } catch (const std::exception& e) {
        throw VfsError(std::string("Invalid file entry: ") + e.what());
    }
}

// A node of the directory tree while it is built: a name can hold a file, a folder, or both.
struct TreeNode {
    // Points into the index and owns nothing, so the index must not change while the tree is in
    // use. Null while the name is only a folder.
    const IndexJson* file = nullptr;
    // Names of stored files and folders, so in cleansing storage.
    std::vector<std::pair<SecureString, std::unique_ptr<TreeNode>>> children;
    std::unordered_map<SecureString, std::size_t, SecureStringHash, std::equal_to<SecureString>,
                       SecureAllocator<std::pair<const SecureString, std::size_t>>>
        child_at;  // name -> place in `children`

    // Finds the child or creates it. The place offered to the map is the current length of
    // `children`, which is where a new node is then appended: with two children a new name gets
    // place 2. A known name keeps its old place. Nodes live on the heap, so the returned reference
    // stays valid when the vector grows.
    TreeNode& child(std::string_view name) {
        const auto [it, added] = child_at.try_emplace(SecureString(name), children.size());
        if (added) {
            children.emplace_back(it->first, std::make_unique<TreeNode>());
        }
        return *children[it->second].second;
    }

    IndexJson folder_json() const {
        IndexJson folder = IndexJson::object();
        // Names in one folder are unique, so members are appended without looking them up.
        auto& members = folder.get_ref<IndexJson::object_t&>();
        members.reserve(children.size());
        for (const auto& [name, node] : children) {
            if (node->file != nullptr) {
                members.emplace_back(IndexJson::string_t(name.data(), name.size()),
                                     codec::unpack_entry(*node->file));
            }
            if (!node->children.empty()) {
                // Components never hold "/", so "a/" cannot clash with a stored name.
                const SecureString shown = node->file != nullptr ? name + "/" : name;
                members.emplace_back(IndexJson::string_t(shown.data(), shown.size()),
                                     node->folder_json());
            }
        }
        return folder;
    }
};

// `pos` must come from _find on the same, unchanged map; it is not checked against the size.
const IndexJson& entry_at(const IndexJson& files, std::size_t pos) {
    const auto& members = files.get_ref<const IndexJson::object_t&>();
    return (members.begin() + static_cast<std::ptrdiff_t>(pos))->second;
}

}  // namespace

// Needs a loaded vault: the non-const operator[] would insert a null `files` member into an object
// that has none.
IndexJson& VirtualFileSystem::_files() {
    assert(has_files(_metadata) && "the index is used before a vault was loaded");
    return _metadata["files"];
}

const IndexJson& VirtualFileSystem::_files() const {
    // Listing a model that was never loaded, or was wiped at log-out, shows nothing.
    static const IndexJson kNoFiles = IndexJson::object();
    assert(has_files(_metadata) && "the index is used before a vault was loaded");
    return has_files(_metadata) ? _metadata["files"] : kNoFiles;
}

std::string VirtualFileSystem::_normalize_path(std::string_view path) {
    return normalize_vault_path(path);
}

// Compares the map's address, its member count and its buffer, which catches added, removed and
// moved members. A key rewritten in place would change none of the three, so code that does that
// must call _reindex itself.
bool VirtualFileSystem::_index_matches() const noexcept {
    if (!has_files(_metadata) || _lookup.object() == nullptr) {
        return false;
    }
    const auto& members = _metadata["files"].get_ref<const IndexJson::object_t&>();
    return _lookup.object() == &members && members.size() == _indexed_count &&
           static_cast<const void*>(members.data()) == _indexed_members;
}

// Must follow any change that removes or moves members. Without a map the count and the buffer
// pointer keep their old values, which does no harm: _index_matches returns false for a missing
// map before it reads them.
void VirtualFileSystem::_reindex() {
    if (!has_files(_metadata)) {
        _lookup.clear();
        return;
    }
    const auto& members = _metadata["files"].get_ref<const IndexJson::object_t&>();
    _lookup.rebuild(members);
    _indexed_count = members.size();
    _indexed_members = members.data();
}

// Compares `key` as given, so callers normalize first unless they mean the stored spelling. Being
// const, it cannot rebuild a stale index and walks the map instead; add_file and the removals
// reindex before they search.
std::size_t VirtualFileSystem::_find(std::string_view key) const {
    if (_index_matches()) {
        return _lookup.find(key);
    }
    const auto& members = _files().get_ref<const IndexJson::object_t&>();
    for (std::size_t pos = 0; pos < members.size(); ++pos) {
        const auto& name = (members.begin() + static_cast<std::ptrdiff_t>(pos))->first;
        if (std::string_view(name.data(), name.size()) == key) {
            return pos;
        }
    }
    return codec::KeyIndex::npos;
}

std::optional<IndexJson> VirtualFileSystem::get_file_info(const std::string& vault_path) const {
    const std::size_t pos = _find(_normalize_path(vault_path));
    if (pos == codec::KeyIndex::npos) {
        return std::nullopt;
    }
    return codec::unpack_entry(entry_at(_files(), pos));
}

std::vector<std::string> VirtualFileSystem::list_files() const {
    std::vector<std::string> paths;
    const IndexJson& files = _files();
    paths.reserve(files.size());
    for (auto it = files.begin(); it != files.end(); ++it) {
        paths.emplace_back(it.key());
    }
    return paths;
}

IndexJson VirtualFileSystem::get_directory_tree() const {
    TreeNode root;
    const IndexJson& files = _files();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const std::string_view key = it.key();
        const std::size_t first = key.find_first_not_of('/');
        const std::size_t last = key.find_last_not_of('/');
        // Outer slashes go: "//a/b/" has first 2 and last 4, which leaves the three characters
        // "a/b". An empty key, or one of slashes only, becomes a root member with an empty name.
        const std::string_view trimmed = first == std::string_view::npos
                                             ? std::string_view()
                                             : key.substr(first, last - first + 1);
        TreeNode* node = &root;
        std::size_t start = 0;
        for (;;) {
            // For "a/b" the first pass finds the slash at 1 and takes "a", the second starts at 2
            // and finds none. The length is then npos - 2, which substr limits to the rest, "b".
            // In "a//b" the middle component is an empty folder name.
            const std::size_t slash = trimmed.find('/', start);
            node = &node->child(trimmed.substr(start, slash - start));
            if (slash == std::string_view::npos) {
                break;
            }
            start = slash + 1;
        }
        // Two keys give the same components only when they differ in outer slashes; the first
        // one in the index keeps the name.
        if (node->file == nullptr) {
            node->file = &*it;
        }
    }
    return root.folder_json();
}

bool VirtualFileSystem::file_exists(const std::string& vault_path) const {
    return _find(_normalize_path(vault_path)) != codec::KeyIndex::npos;
}

// A path that is not stored gives an empty result; only a stored entry with an unusable `size`
// throws.
std::optional<std::uint64_t> VirtualFileSystem::get_file_size(const std::string& vault_path) const {
    const std::string key = _normalize_path(vault_path);
    const std::size_t pos = _find(key);
    if (pos == codec::KeyIndex::npos) {
        return std::nullopt;
    }
    return size_of(entry_at(_files(), pos), key);
}

std::uint64_t VirtualFileSystem::get_total_size() const {
    std::uint64_t total = 0;
    const IndexJson& files = _files();
    for (auto it = files.begin(); it != files.end(); ++it) {
        const std::uint64_t size = size_of(*it, it.key());
        // Checked before the addition, because an unsigned sum would wrap silently. With a total
        // of 2^64 - 10, a size of 9 still fits and 10 is refused.
        if (size > std::numeric_limits<std::uint64_t>::max() - total) {
            throw VfsError("Invalid file entry: the sizes add up beyond 2^64 bytes");
        }
        total += size;
    }
    return total;
}

// Counts the members of the map without reading them, so malformed entries count too.
std::size_t VirtualFileSystem::get_file_count() const {
    return _files().size();
}

// The result has the `files` object that load insists on. `timestamp` is in seconds since the
// clock's epoch, with a fraction.
IndexJson VirtualFileSystem::create_empty() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(since_epoch).count();
    IndexJson metadata = IndexJson::object();
    metadata["timestamp"] = seconds;
    metadata["files"] = IndexJson::object();
    return metadata;
}

}  // namespace dolbrix
