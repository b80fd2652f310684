#pragma once
// The failures of the vault file and its content, as the engine reports them.

#include <string>
#include <system_error>

#include "core/error.h"

namespace dolbrix {

class ContainerError : public Error {
  public:
    explicit ContainerError(const std::string& message) : Error(ErrorKind::container, message) {}
    explicit ContainerError(const char* message) : Error(ErrorKind::container, message) {}
    ContainerError(const std::string& message, ErrorReason reason)
        : Error(ErrorKind::container, message, reason) {}

    // The refusal of a save whose vault was replaced or rewritten by someone else, and of any
    // later read of content that is no longer what the open found.
    static constexpr const char* CHANGED_ON_DISK = "Vault file changed on disk since it was opened";

  protected:
    // For the lock's refusals, which are container errors of a kind of their own.
    ContainerError(ErrorKind kind, const char* message) : Error(kind, message) {}
};

// An operating-system failure while reading the vault is not a container error: it keeps its
// own kind.
[[noreturn]] inline void throw_read_failure(int err) {
    throw std::system_error(err, std::generic_category(), "Failed to read vault file");
}

// A write of the vault file the system refused (a full disk, an I/O error).
[[noreturn]] inline void throw_write_failure(int err) {
    throw ContainerError("Failed to write vault file: " + system_text(err), reason_of_errno(err));
}

}  // namespace dolbrix
