#pragma once
// How add_files names the files it stores: a base folder computed from all chosen files, and
// each file's vault path relative to it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dolbrix {

// The base folder for a set of chosen files, or none for an empty list (or paths on different
// roots). Every path is resolved first (absolute, links followed, "." and ".." removed; a path
// that does not exist is resolved as far as it exists). The base is the deepest folder that
// holds every resolved path, so where a file lands never depends on how many were chosen with
// it: files of one folder F all get F (each is stored as "/" + its name), and files of several
// folders keep their paths below the deepest folder they share.
// A failure to resolve a path throws (std::filesystem::filesystem_error).
std::optional<std::filesystem::path> find_common_base(
    const std::vector<std::filesystem::path>& paths);

// Whether `path` lies under `base`: base's components are the leading components of path.
// Compares names only; "." and empty components are ignored. Touches no file.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& base);

// The vault path for `path`: "/" + its part below `base`, or "/" + its file name when there is
// no base or the path does not lie under it. The path is made absolute against the working
// folder but its links and ".." are not resolved: a path reached through a link, which the
// base does not hold as written, is stored under its name.
std::string vault_path_for(const std::filesystem::path& path,
                           const std::optional<std::filesystem::path>& base);

}  // namespace dolbrix
