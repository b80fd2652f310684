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

// What a user can be told about a failure where its kind alone does not say it (a container
// error may be a file that is no vault, a truncated one or a full disk). Set by the code that
// finds the cause, and kept by every error that wraps another, so the window words a failure
// without reading the English message.
enum class ErrorReason {
    unknown,
    not_a_vault,             // the file does not begin with the vault's magic bytes
    truncated,               // too short to be a vault
    unsupported_version,     // a vault of a format version this program cannot read
    damaged,                 // the content does not decode (inflate, UTF-8, JSON, index)
    wrong_key,               // the tag check failed: a wrong password or changed bytes
    wrong_current_password,  // a password change given another current password
    vault_in_use,            // another program holds the vault's lock
    vault_read_only,         // the vault was opened for reading only
    changed_on_disk,         // someone else replaced or rewrote the vault since it was opened
    name_taken,              // a file of that name is in the vault already
    source_unreadable,       // a file to add cannot be read, or is gone
    disk_full,               // ENOSPC, EDQUOT
    no_permission,           // EACCES, EPERM
    too_large,               // the vault would pass the most one seal holds (64 GiB)
    source_changed,          // a file added but not yet saved is no longer what was read
};

class Error : public std::runtime_error {
  public:
    ErrorKind kind() const noexcept { return kind_; }
    // The reason set where the error was found; otherwise the one its kind implies, if any.
    ErrorReason reason() const noexcept;

  protected:
    Error(ErrorKind kind, const std::string& message, ErrorReason reason = ErrorReason::unknown)
        : std::runtime_error(message), kind_(kind), reason_(reason) {}
    Error(ErrorKind kind, const char* message, ErrorReason reason = ErrorReason::unknown)
        : std::runtime_error(message), kind_(kind), reason_(reason) {}

  private:
    ErrorKind kind_;
    ErrorReason reason_;
};

// A failed system call below the engine's own errors (reading a file to add, writing an
// extracted one): what() is its English message, errnum() the errno behind it.
class SystemCallError : public std::runtime_error {
  public:
    SystemCallError(const std::string& message, int errnum)
        : std::runtime_error(message), errnum_(errnum) {}
    int errnum() const noexcept { return errnum_; }

  private:
    int errnum_;
};

// The reason an errno gives a user: a full disk, a missing permission, or none of those.
ErrorReason reason_of_errno(int errnum) noexcept;
// The reason behind any exception: an engine error's own, the errno of a SystemCallError or a
// std::system_error, otherwise unknown. What a wrapping error passes on.
ErrorReason reason_of(const std::exception& e) noexcept;

// The system's English text for an error number (errno), as strerror gives it but safe to call
// from any thread: strerror may hand back a buffer shared by all threads.
std::string system_text(int errnum);

}  // namespace dolbrix
