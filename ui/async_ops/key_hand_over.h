#pragma once
// The key of a vault just created, handed from the create operation to the open that follows
// it, so that making a vault derives its key once. It is handed over only to an open of the same
// path with the same password (compared byte for byte, in constant time): no hash of the password
// is kept that could test guesses quickly. Whatever is taken or replaced is wiped.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/crypto/crypto.h"

namespace dolbrix {

class KeyHandOver {
  public:
    // Keeps `key` for the next take; replaces (and wipes) what was kept before.
    void offer(const std::filesystem::path& vault_path, std::string_view password,
               const DerivedKey& key);
    // The kept key when it was offered for this path and password; nothing is kept afterwards
    // either way.
    std::optional<DerivedKey> take(const std::filesystem::path& vault_path,
                                   std::string_view password);
    void forget() noexcept;

  private:
    struct Offer {
        std::filesystem::path vault_path;
        SecureBytes password;
        DerivedKey key;
    };
    std::mutex mutex_;
    std::optional<Offer> offer_;
};

}  // namespace dolbrix
