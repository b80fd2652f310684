// Changing the password of an open vault: the header gets a new salt, so the content is sealed
// under a new key, not merely under a new nonce, through the crash-safe replace of every save.
#include "core/format/container.h"

#include <openssl/crypto.h>

#include <utility>

namespace dolbrix {

bool VaultContainer::is_current_password(std::string_view password) const {
    _require_open();
    if (!_key) {
        throw ContainerError("No key: the vault was not loaded");
    }
    const SecureBytes candidate = crypto.derive_key(password, _key->salt, _key->cost);
    return candidate.size() == _key->key.size() &&
           CRYPTO_memcmp(candidate.data(), _key->key.data(), candidate.size()) == 0;
}

template <class Seal>
void VaultContainer::_rekey(std::string_view new_password, const Seal& seal) {
    _require_open();
    _require_writable();
    if (!_key) {
        throw ContainerError("No key: the vault was not loaded");
    }
    _check_unchanged();
    VaultHeader fields = VaultHeader::parse(_read_from_start(HEADER_SIZE));
    if (!_key->belongs_to(fields.salt, fields.kdf_cost())) {
        throw ContainerError(CHANGED_ON_DISK, ErrorReason::changed_on_disk);
    }
    // Only the salt changes: version and costs stay as the vault was made.
    fields.salt = CryptoManager::generate_salt();
    DerivedKey made = _key_for(new_password, fields, nullptr);
    const Bytes header = fields.serialize();
    const int old_fd = _file_handle.get();
    try {
        seal(header, made.key);
    } catch (...) {
        // The handle moves to the new file only at the rename: from then on the path names the
        // vault sealed under the new key, and later saves must seal under that key too.
        if (_file_handle.get() != old_fd) {
            _key = std::move(made);
        }
        throw;
    }
    _key = std::move(made);
}

StoredBlob VaultContainer::change_password(std::string_view new_password, const IndexJson& metadata,
                                           const StoredBlob& blob) {
    StoredBlob saved;
    _rekey(new_password,
           [&](const Bytes& header, ByteView key) { saved = _save(header, key, metadata, blob); });
    return saved;
}

}  // namespace dolbrix
