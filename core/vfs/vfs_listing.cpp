// What the owners of an open vault see of it: the file list, the index audit, and the wipe that
// ends a session.

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/codec/json_numbers.h"
#include "core/codec/packed_entry.h"
#include "core/format/index_schema.h"
#include "core/vfs/index_check.h"
#include "core/vfs/vfs.h"

namespace dolbrix {

namespace {

// The listed members of a packed entry: the texts as they are, the size as its digits.
void packed_members(const IndexJson& entry, FileInfo& info) {
    const codec::PackedEntry packed = codec::read_packed(entry);
    info.size =
        FileInfo::Member{packed.size_signed ? std::to_string(static_cast<std::int64_t>(packed.size))
                                            : std::to_string(packed.size),
                         false};
    info.modified =
        FileInfo::Member{std::string(packed.modified.data(), packed.modified.size()), true};
    info.mime = FileInfo::Member{std::string(packed.mime_type), true};
    info.bytes = packed.size;
}

std::optional<FileInfo::Member> member_of(const IndexJson& entry, const char* name) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto it = entry.find(name);
    if (it == entry.end()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return FileInfo::Member{std::string(it->get_ref<const SecureString&>()), true};
    }
    // A name in the index need not be UTF-8 (it was checked only as JSON text), so the text
    // must not throw on one.
    return FileInfo::Member{codec::json_text(*it), false};
}

}  // namespace

void VirtualFileSystem::for_each_file(const std::function<void(const FileInfo&)>& visit) const {
    // A model never loaded, or wiped at the end of a session, lists nothing.
    if (!_metadata.is_object() || !_metadata.contains("files") || !_metadata["files"].is_object()) {
        return;
    }
    const IndexJson& files = _metadata["files"];
    FileInfo info;
    for (auto it = files.begin(); it != files.end(); ++it) {
        info.path.assign(it.key());
        if (codec::is_packed_entry(*it)) {
            packed_members(*it, info);
            visit(info);
            continue;
        }
        info.size = member_of(*it, "size");
        info.modified = member_of(*it, "modified");
        info.mime = member_of(*it, "mime_type");
        info.bytes = index_schema::entry_count(*it, "size");
        visit(info);
    }
}

std::vector<FileInfo> VirtualFileSystem::files() const {
    std::vector<FileInfo> listed;
    if (_metadata.is_object() && _metadata.contains("files") && _metadata["files"].is_object()) {
        listed.reserve(_metadata["files"].size());
    }
    for_each_file([&listed](const FileInfo& info) { listed.push_back(info); });
    return listed;
}

std::vector<std::string> VirtualFileSystem::audit() const {
    return check_index(_metadata, _file_data.size(), _container->repeated_members());
}

std::size_t VirtualFileSystem::blob_size() const noexcept {
    return static_cast<std::size_t>(_file_data.size());
}

bool VirtualFileSystem::is_read_only() const noexcept {
    return _container->is_read_only();
}

void VirtualFileSystem::wipe() noexcept {
    // In place: whoever still holds this object must find no stored byte in its buffers.
    _file_data.wipe();
    _metadata.clear();  // stays an object, now without members
    _lookup.clear();
    _container->close();
}

}  // namespace dolbrix
