#pragma once
// Crash-safe replacement of a file: the new content goes to a new file in the same folder, is
// synced, gets the old file's permission bits and is renamed over the old file, and the folder
// is synced. At every moment the path names either the complete old file or the complete new one.
// The new file is made unnamed (O_TMPFILE) where the file system allows and gets a temporary name
// only once complete, just before the rename; elsewhere it is a named temporary file throughout.
//
// The few operating-system calls this takes go through FileOps, a seam that tests replace to
// make each step fail in turn (see tests/support/container_access.h).

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/types.h>

#include "core/error.h"
#include "core/io/unique_fd.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix {

// The operating-system calls of a crash-safe replacement, in the order they are made. Each
// behaves like the POSIX call it is named after: -1 (for write also a short count) with errno set
// on failure. The defaults make the real calls; a test overrides single steps.
class FileOps {
  public:
    virtual ~FileOps() = default;
    // An unnamed new file in the folder `dir` (io::open_unnamed, read/write); returns the fd. A
    // failure that io::unnamed_unsupported accepts makes the replacement use create_temp.
    virtual int create_unnamed(const std::string& dir);
    // mkostemp(path_template, O_CLOEXEC): the trailing "XXXXXX" is replaced; returns the fd.
    virtual int create_temp(std::string& path_template);
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fsync(int fd);
    // Asks the kernel to start writing `size` bytes at `offset` to the disk without waiting, so
    // that the final fsync finds most of the file already there. Only a hint: promises nothing.
    virtual void start_writeback(int fd, std::uint64_t offset, std::size_t size);
    // Gives the unnamed file `fd` the name `path` (io::link_unnamed); EEXIST when it is taken.
    virtual int link_unnamed(int fd, const std::string& path);
    virtual int rename(const std::string& from, const std::string& to);
    // Opens the folder, fsyncs it and closes it. A file system that cannot sync folders
    // (EINVAL, ENOTSUP) counts as success.
    virtual int fsync_dir(const std::string& dir);

    // The calls of an append to a vault file in place (a format-2 change, a key slot rewritten):
    // write at an offset, cut the file to a length, and make its data durable.
    virtual ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset);
    virtual int ftruncate(int fd, off_t length);
    virtual int fdatasync(int fd);
};

// The real calls, shared by every container that has no other.
std::shared_ptr<FileOps> default_file_ops();

// A step of the replacement failed; what() is "<step>: <system text>".
class AtomicWriteError : public Error {
  public:
    explicit AtomicWriteError(const std::string& message)
        : Error(ErrorKind::atomic_write, message) {}
    explicit AtomicWriteError(const char* message) : Error(ErrorKind::atomic_write, message) {}
    AtomicWriteError(const std::string& message, ErrorReason reason)
        : Error(ErrorKind::atomic_write, message, reason) {}
};

// The name of the temporary file for `target`: ".<name>.tmp-XXXXXX" in the same folder (the
// name cut short where needed so the whole stays within the 255-byte name limit). It begins with
// a dot and never ends in the vault's extension, so it is never taken for a vault; the random
// part makes stray files of an interrupted save harmless to the next one.
std::string temp_path_template(const std::filesystem::path& target);

// Removes the temporary files that killed saves of `target` left behind: regular files of this
// user (links are left alone) named exactly as temp_path_template names them, with six characters
// of mkstemp's alphabet in place of the X's. Only to be called by the one writer of `target`,
// before it creates its own temporary file (the vault's exclusive lock held), so that none of them
// can belong to a save under way. When the name had to be cut short, a neighbour's temporary files
// could look the same, and nothing is removed. Best effort: returns how many were removed; failures
// are skipped.
std::size_t remove_stale_temp_files(const std::filesystem::path& target);

// Replaces `target` with `data` as described above; the new file gets `mode` (permission bits).
// On a failure before the rename, throws AtomicWriteError with the temporary file removed and
// `target` untouched; `new_file` stays as it was. From the rename on, `new_file` holds a
// read/write descriptor of the new file (which `target` now names), also when the folder sync
// that follows fails and throws.
void replace_file(const std::filesystem::path& target, ByteView data, mode_t mode, FileOps& ops,
                  UniqueFd& new_file);

// The same replacement, with the content produced while it is written: `produce` hands the new
// content to the write function it is given, in order, in spans of any length. A failure that
// `produce` throws leaves everything as a failed write does (temporary file removed, `target`
// untouched) and passes on unchanged. `before_rename`, when given, runs once the new file is
// complete and synced, just before the rename; what it throws passes on the same way.
using ContentWriter = std::function<void(ByteView)>;
void replace_file_streamed(const std::filesystem::path& target,
                           const std::function<void(const ContentWriter&)>& produce, mode_t mode,
                           FileOps& ops, UniqueFd& new_file,
                           const std::function<void()>& before_rename = {});

}  // namespace dolbrix
