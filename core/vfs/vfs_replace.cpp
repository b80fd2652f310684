// Replacing a stored file: the new one is added beside the old, under the same name for a
// moment, and only then does the old entry go with its bytes, so that at every step one of the
// two is whole in memory and the next save writes exactly one of them.

#include <exception>
#include <string>

#include "core/vfs/vfs.h"

namespace dolbrix {

void VirtualFileSystem::_drop_replaced(std::size_t pos, const std::string& key, std::uint64_t added,
                                       bool was_dirty) {
    try {
        // Moves the offsets behind the old bytes down, the new entry's among them.
        _remove_at(pos, key);
    } catch (const std::exception& e) {
        // The old entry stays as it was; the new one goes again with its bytes.
        auto& members = _files().get_ref<IndexJson::object_t&>();
        members.pop_back();
        _file_data.cut(_file_data.size() - added, added);
        _dirty = was_dirty;
        _reindex();
        throw VfsError(std::string("Failed to add file: ") + e.what(), reason_of(e));
    }
}

}  // namespace dolbrix
