// Changing the password of an open vault: the header gets a new salt, so the content is sealed
// under a new key, not merely under a new nonce, through the crash-safe replace of every save.
#include "core/format/container.h"
#include "core/format/v2/store.h"

#include <openssl/crypto.h>

#include <utility>

namespace dolbrix {

bool VaultContainer::is_current_password(std::string_view password) const {
    _require_open();
    _require_key();
    // Format 2: the password is its slot's, whose key wraps the master key the container keeps.
    const DerivedKey& key = _v2 ? _v2->slot_key() : *_key;
    const SecureBytes candidate = crypto.derive_key(password, key.salt, key.cost);
    return candidate.size() == key.key.size() &&
           CRYPTO_memcmp(candidate.data(), key.key.data(), candidate.size()) == 0;
}

template <class Seal>
void VaultContainer::_rekey(std::string_view new_password, const Seal& seal) {
    // The refusals of a keyless save, and the header it would write again.
    VaultHeader fields = VaultHeader::parse(_prepare_save(nullptr).first);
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
    if (_v2) {
        // Only the key slot changes: the content keeps its master key (see rekey).
        _prepare_v2();
        try {
            _v2->change_password(new_password, _file_handle.get(), *_file_ops);
        } catch (...) {
            _identity = FileIdentity::of_fd(_file_handle.get());
            throw;
        }
        _key = _v2->kept_key();
        _identity = FileIdentity::of_fd(_file_handle.get());
        return blob;
    }
    StoredBlob saved;
    _rekey(new_password,
           [&](const Bytes& header, ByteView key) { saved = _save(header, key, metadata, blob); });
    return saved;
}

}  // namespace dolbrix
