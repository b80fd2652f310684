#pragma once
// A password on its way from the window to a worker thread. It owns the only copy it makes, in a
// cleansing buffer, and is moved rather than copied: no std::string ever carries the password,
// so no short-string buffer or moved-from string keeps bytes of it on a stack or in the heap.

#include <string_view>
#include <utility>

#include "core/memory/secure_buffer.h"

namespace dolbrix {

class SecretText {
  public:
    SecretText() = default;
    // Copies the bytes; the caller stays in charge of wiping its own source.
    SecretText(std::string_view text) : bytes_(text.begin(), text.end()) {}  // NOLINT
    SecretText(const char* text) : SecretText(std::string_view(text)) {}     // NOLINT
    // Takes over the buffer as it is: nothing is copied.
    explicit SecretText(SecureBytes&& bytes) noexcept : bytes_(std::move(bytes)) {}

    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(SecretText&&) noexcept = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    // The buffer's allocator wipes the whole block when it is released.
    ~SecretText() = default;

    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    bool empty() const noexcept { return bytes_.empty(); }

  private:
    SecureBytes bytes_;
};

}  // namespace dolbrix
