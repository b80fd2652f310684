#pragma once
// The one base of the engine's errors. Every error the engine throws on purpose is a
// dolbrix::Error whose kind() says which it is, so a caller maps failures in one switch
// instead of a ladder of catch clauses; what() is the error's English message as before.

#include <stdexcept>
#include <string>

namespace dolbrix {

enum class ErrorKind {
    crypto,           // CryptoError: a bad argument length or a failed key derivation
    tag_mismatch,     // TagMismatch: wrong key or changed bytes; its message is empty
    decompression,    // DecompressionError
    utf8,             // Utf8Error
    json,             // JsonError
    atomic_write,     // AtomicWriteError: a step of the crash-safe replace
    secure_delete,    // SecureDeleteError
    container,        // ContainerError: the vault file itself
    vault_in_use,     // VaultInUseError: another program holds the vault's lock
    vault_read_only,  // VaultReadOnlyError: a write to a vault opened read-only
    wrong_password,   // WrongPasswordError: a password change given another current password
    vfs,              // VfsError: the in-memory file system refused
};

class Error : public std::runtime_error {
  public:
    ErrorKind kind() const noexcept { return kind_; }

  protected:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Error(ErrorKind kind, const char* message) : std::runtime_error(message), kind_(kind) {}

  private:
    ErrorKind kind_;
};

// The system's English text for an error number (errno), as strerror gives it but safe to call
// from any thread: strerror may hand back a buffer shared by all threads.
std::string system_text(int errnum);

}  // namespace dolbrix
