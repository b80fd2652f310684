#pragma once
// Files that have no name until they are complete: created unnamed in their folder (O_TMPFILE)
// and linked to a name once written and synced, so that a process killed before that leaves
// nothing behind. Where the file system cannot make such files, callers fall back to a named
// temporary file.

#include <string>

namespace dolbrix::io {

// Opens a new unnamed regular file in the folder `dir_fd` (mode 0600, O_CLOEXEC added) with
// `access` (O_WRONLY or O_RDWR). Returns the descriptor, or -1 with errno set; EOPNOTSUPP also
// stands for "linking it later would fail" (no /proc) and for unnamed files being switched off.
int open_unnamed(int dir_fd, int access);

// Whether open_unnamed failed only because this folder or system cannot make unnamed files, so
// that a named temporary file is to be used instead.
bool unnamed_unsupported(int error) noexcept;

// Gives the unnamed file `fd` the name `name` in the folder `dir_fd` (AT_FDCWD: `name` is a
// path). Never replaces: an existing entry fails with EEXIST. Returns 0 or -1 with errno set.
int link_unnamed(int fd, int dir_fd, const std::string& name);

// For tests: false makes open_unnamed fail with EOPNOTSUPP, as on a file system without unnamed
// files, so that the named fallback runs. Process-wide; true by default.
void allow_unnamed_files(bool allowed) noexcept;

}  // namespace dolbrix::io
