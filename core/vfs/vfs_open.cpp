// The ways into an existing vault: its file opened and locked, then read with a password or with
// the key the object already holds.
#include <cassert>
#include <utility>

#include "core/format/container.h"
#include "core/vfs/vfs.h"

namespace dolbrix {
namespace {

OpenMode mode_for(const std::filesystem::path& path, OpenIntent intent) {
    switch (intent) {
        case OpenIntent::read:
            return OpenMode::read_only;
        case OpenIntent::change:
            return OpenMode::read_write;
        case OpenIntent::as_allowed:
            break;
    }
    return VaultContainer::mode_for_existing(path);
}

}  // namespace

std::unique_ptr<VirtualFileSystem> VirtualFileSystem::open(const std::filesystem::path& path,
                                                           OpenIntent intent) {
    auto container = std::make_unique<VaultContainer>(path);
    container->open(mode_for(path, intent));
    return std::make_unique<VirtualFileSystem>(std::move(container));
}

std::unique_ptr<VirtualFileSystem> VirtualFileSystem::open(const std::filesystem::path& path,
                                                           std::string_view password,
                                                           OpenIntent intent) {
    auto vfs = open(path, intent);
    vfs->load(password);
    return vfs;
}

void VirtualFileSystem::load() {
    assert(_container != nullptr);
    const DerivedKey* key = _container->kept_key();
    if (key == nullptr) {
        throw VfsError("Failed to load vault: No key: the vault was not loaded");
    }
    VaultHeader fields;
    try {
        fields = _container->read_header();
    } catch (const ContainerError& e) {
        throw VfsError(std::string("Failed to load vault: ") + e.what(), reason_of(e));
    }
    // Another key would be derived from the empty password below: a failure either way, but
    // one that costs a derivation and names the wrong cause.
    if (!key->belongs_to(fields.salt, fields.kdf_cost())) {
        throw VfsError(std::string("Failed to load vault: ") + ContainerError::CHANGED_ON_DISK,
                       ErrorReason::changed_on_disk);
    }
    // A copy: the load forgets the kept key before it reads.
    const DerivedKey known = *key;
    load({}, &known);
}

Bytes VirtualFileSystem::key_salt() const {
    const DerivedKey* key = _container->kept_key();
    return key != nullptr ? key->salt : Bytes();
}

}  // namespace dolbrix
