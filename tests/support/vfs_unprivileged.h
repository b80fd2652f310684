#pragma once
// Permission checks do not apply to root, and CI runs as root. These helpers run a piece of a
// test in a forked child that has given up root for the unprivileged "nobody" ids, so that a
// read-only file or a folder without write permission really refuses access.

#include <functional>
#include <string>

#include <sys/types.h>

namespace dolbrix::testing {

inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

// Runs `task` in a child process; as root the child first switches to kUnprivilegedGid and
// kUnprivilegedUid (otherwise it keeps the caller's ids, which are unprivileged already).
// Returns the text that `task` returned. Throws std::runtime_error when the child could not
// drop its privileges, when `task` threw (with its message), or when the child died.
std::string run_unprivileged(const std::function<std::string()>& task);

// Hands a file or folder to the user that run_unprivileged runs as (a no-op unless root).
void give_to_unprivileged(const std::string& path);

}  // namespace dolbrix::testing
