#include <cassert>
#include <string>

#include "core/vfs/vfs.h"

namespace dolbrix {

void VirtualFileSystem::change_password(std::string_view current_password,
                                        std::string_view new_password) {
    assert(_container != nullptr);
    bool current = false;
    try {
        current = _container->is_current_password(current_password);
    } catch (const ContainerError& e) {
        throw VfsError(std::string("Failed to change password: ") + e.what(), reason_of(e));
    }
    if (!current) {
        throw WrongPasswordError();
    }
    change_loaded_password(new_password);
}

void VirtualFileSystem::change_loaded_password(std::string_view new_password) {
    assert(_container != nullptr);
    // A format-2 password change touches only its key slot: unsaved changes are appended first,
    // so that the new password opens the content as it stands.
    if (_container->format() == 2) {
        save();
        // The slot is rewritten in place: a file of several names is first written anew for
        // this name alone, so that the other names keep the old password, as with format 1.
        if (_container->link_count() > 1) {
            compact();
        }
    }
    try {
        _file_data = _container->change_password(new_password, _metadata, _file_data);
    } catch (const ContainerError& e) {
        throw VfsError(std::string("Failed to change password: ") + e.what(), reason_of(e));
    }
    // The content went out with the new key: nothing is left unsaved.
    _dirty = false;
}

}  // namespace dolbrix
