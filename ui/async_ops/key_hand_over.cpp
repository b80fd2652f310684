/*
 * Keeps at most one offered key in a mutex-guarded slot that a take empties even when it is
 * refused.
 */
#include "ui/async_ops/key_hand_over.h"

#include <openssl/crypto.h>

#include <utility>

namespace dolbrix {

void KeyHandOver::offer(const std::filesystem::path& vault_path, std::string_view password,
                        const DerivedKey& key) {
    // Copied before locking, so a copy that throws leaves the earlier offer in place.
    Offer made{vault_path, SecureBytes(password.begin(), password.end()), key};
    const std::lock_guard<std::mutex> hold(mutex_);
    offer_ = std::move(made);
}

std::optional<DerivedKey> KeyHandOver::take(const std::filesystem::path& vault_path,
                                            std::string_view password) {
    std::optional<Offer> taken;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        taken.swap(offer_);
    }
    // The sizes must match first, because CRYPTO_memcmp reads password.size() bytes from both
    // buffers.
    if (!taken || taken->vault_path != vault_path || taken->password.size() != password.size() ||
        CRYPTO_memcmp(taken->password.data(), password.data(), password.size()) != 0) {
        return std::nullopt;
    }
    return std::move(taken->key);
}

void KeyHandOver::forget() noexcept {
    const std::lock_guard<std::mutex> hold(mutex_);
    offer_.reset();
}

}  // namespace dolbrix
