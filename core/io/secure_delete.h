#pragma once
// Overwrites files outside the vault with zeros, syncs them to disk and unlinks them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/error.h"

namespace dolbrix {

class SecureDeleteError : public Error {
  public:
    explicit SecureDeleteError(const std::string& message)
        : Error(ErrorKind::secure_delete, message) {}
    explicit SecureDeleteError(const char* message) : Error(ErrorKind::secure_delete, message) {}
    SecureDeleteError(const std::string& message, ErrorReason reason)
        : Error(ErrorKind::secure_delete, message, reason) {}
};

struct DeletionFailure {
    std::string path;
    std::string error;
};

// Every input path stands exactly once in one of the two lists, in input order.
struct DeletionReport {
    std::vector<std::string> success;
    std::vector<DeletionFailure> failed;
};

class SecureDelete {
  public:
    static constexpr std::size_t CHUNK_SIZE = 65536;

    static void secure_delete_file(const std::filesystem::path& file_path);
    // progress(current, total) is called before each file, current counting from 1.
    static DeletionReport secure_delete_multiple(
        const std::vector<std::filesystem::path>& file_paths,
        const std::function<void(int, int)>& progress_callback = {});

  private:
    friend struct SecureDeleteTestAccess;
    // Same contract as ::write; a parameter so that tests can watch each chunk go out.
    using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t count);

    static void _delete_file(const std::filesystem::path& file_path, WriteFunction write_fn);
    // Writes `size` zero bytes from the descriptor's current position, in chunks of at most
    // CHUNK_SIZE. Returns 0 or the errno of the failing write.
    static int _write_zeros(int fd, std::uint64_t size, WriteFunction write_fn);
};

}  // namespace dolbrix
