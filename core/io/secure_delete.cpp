#include "core/io/secure_delete.h"

#include "core/io/fd_io.h"
#include "core/io/file_read.h"
#include "core/io/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix {

namespace {

// Static storage: zero from the start, and no allocation per file however large it is.
constexpr std::array<std::uint8_t, SecureDelete::CHUNK_SIZE> kZeros{};

bool is_permission_error(int error) {
    return error == EACCES || error == EPERM;
}

std::string os_text(int error) {
    return std::system_category().message(error);
}

[[noreturn]] void fail_overwrite(const std::string& shown, int error) {
    if (is_permission_error(error)) {
        throw SecureDeleteError("File is locked by another process: " + shown +
                                ". Close the program using this file and try again.");
    }
    throw SecureDeleteError("OS error when overwriting file: " + shown + " - " + os_text(error),
                            reason_of_errno(error));
}

}  // namespace

int SecureDelete::_write_zeros(int fd, std::uint64_t size, WriteFunction write_fn) {
    // Every call takes its bytes from the start of the same zero chunk.
    return io::write_all_with(size, CHUNK_SIZE, [&](std::uint64_t, std::size_t n) {
        return write_fn(fd, kZeros.data(), n);
    });
}

void SecureDelete::secure_delete_file(const std::filesystem::path& file_path) {
    _delete_file(file_path, &::write);
}

void SecureDelete::_delete_file(const std::filesystem::path& file_path, WriteFunction write_fn) {
    const std::string shown = file_path.string();
    const char* const native = file_path.c_str();

    struct stat info {};
    if (io::has_nul(file_path) || ::stat(native, &info) != 0) {
        throw SecureDeleteError("File does not exist: " + shown);
    }
    if (!S_ISREG(info.st_mode)) {
        throw SecureDeleteError("Path is not a file: " + shown);
    }

    try {
        struct stat sized {};
        if (::stat(native, &sized) != 0) {
            throw std::system_error(errno, std::system_category());
        }
        const auto size = static_cast<std::uint64_t>(sized.st_size);

        // No truncation: the length stays, so the zeros land on the file's own blocks.
        UniqueFd fd(::open(native, O_RDWR | O_CLOEXEC));
        if (!fd) {
            fail_overwrite(shown, errno);
        }
        int error = _write_zeros(fd.get(), size, write_fn);
        // Writes go straight to the descriptor, so the process holds no buffer to flush; one
        // fsync after the last chunk puts the zeros on the device.
        if (error == 0 && ::fsync(fd.get()) != 0) {
            error = errno;
        }
        if (error != 0) {
            fail_overwrite(shown, error);
        }
        // Closed by hand: a failing close can be the first news of a failed write.
        if (::close(fd.release()) != 0) {
            fail_overwrite(shown, errno);
        }

        if (::unlink(native) != 0) {
            const int unlink_error = errno;
            if (unlink_error == ENOENT) {
                return;  // gone already: nothing left to delete
            }
            if (is_permission_error(unlink_error)) {
                throw SecureDeleteError("Permission denied when deleting file: " + shown +
                                            ". File may be in use by another program.",
                                        ErrorReason::no_permission);
            }
            throw SecureDeleteError(
                "Failed to delete file: " + shown + " - " + os_text(unlink_error),
                reason_of_errno(unlink_error));
        }
    } catch (const SecureDeleteError&) {
        throw;
    } catch (const std::exception& e) {
        throw SecureDeleteError("Unexpected error during secure deletion: " + shown + " - " +
                                e.what());
    }
}

DeletionReport SecureDelete::secure_delete_multiple(
    const std::vector<std::filesystem::path>& file_paths,
    const std::function<void(int, int)>& progress_callback) {
    DeletionReport report;
    const int total = static_cast<int>(file_paths.size());
    int current = 0;
    for (const std::filesystem::path& path : file_paths) {
        ++current;
        // Not guarded: a failing callback ends the batch and reaches the caller.
        if (progress_callback) {
            progress_callback(current, total);
        }
        try {
            secure_delete_file(path);
            report.success.push_back(path.string());
        } catch (const std::exception& e) {
            report.failed.push_back({path.string(), e.what()});
        }
    }
    return report;
}

}  // namespace dolbrix
