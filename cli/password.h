#pragma once
// Reading the password: from the terminal without echo, from a file descriptor, or from a file.
// Never from an argument or the environment, which other users of the machine can see.

#include <optional>
#include <string>
#include <string_view>

#include "core/memory/secure_buffer.h"

namespace dolbrix::cli {

// A password held in a cleansing buffer.
class Password {
  public:
    Password() = default;
    explicit Password(SecureBytes bytes) : bytes_(std::move(bytes)) {}
    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    bool operator==(const Password& other) const noexcept { return view() == other.view(); }

  private:
    SecureBytes bytes_;
};

// The first line (without its line ending) of what the descriptor gives. Throws
// std::runtime_error when it cannot be read.
Password read_password_fd(int fd);
Password read_password_file(const std::string& path);
// Prompts on the terminal (/dev/tty) with echo switched off. Throws std::runtime_error when
// there is no terminal.
Password read_password_tty(const std::string& prompt);

}  // namespace dolbrix::cli
