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
// that does not exist is resolved as far as it exists). The candidate starts at the folder of
// the first path and climbs one level for every further path before it is tested, then on
// until that path lies under it or the root is reached. So the base can lie above the deepest
// common folder: two files of one folder F get F's parent, three get the parent of that.
// A failure to resolve a path throws (std::filesystem::filesystem_error).
std::optional<std::filesystem::path> find_common_base(
    const std::vector<std::filesystem::path>& paths);

// Whether `path` lies under `base`: base's components are the leading components of path.
// Compares names only; "." and empty components are ignored. Touches no file.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& base);

// The vault path for `path` (as given, not resolved): "/" + its part below `base`, or "/" + its
// file name when there is no base or the path as given does not lie under it.
std::string vault_path_for(const std::filesystem::path& path,
                           const std::optional<std::filesystem::path>& base);

}  // namespace dolbrix
