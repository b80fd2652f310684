#include "core/vfs/vault_paths.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>
#include <sys/stat.h>

namespace dolbrix {
namespace {

// Components as a path library that parses paths into parts sees them: the root "/" of an
// absolute path, then its names, with no "." and no empty name from a doubled or trailing
// separator. Split here as text: parsing each of many chosen paths into path objects cost more
// than the rest of naming them.
std::vector<std::string_view> parts_of(const std::string& path) {
    std::vector<std::string_view> parts;
    const std::string_view text(path);
    if (!text.empty() && text.front() == '/') {
        parts.push_back(text.substr(0, 1));
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        const std::string_view part = text.substr(at, end - at);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts;
}

// The part of `path` below `base`, or none when path does not lie under base.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& path,
                                                    const std::filesystem::path& base) {
    const auto path_parts = parts_of(path.native());
    const auto base_parts = parts_of(base.native());
    if (base_parts.size() > path_parts.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < base_parts.size(); ++i) {
        if (path_parts[i] != base_parts[i]) {
            return std::nullopt;
        }
    }
    std::string rest;
    for (std::size_t i = base_parts.size(); i < path_parts.size(); ++i) {
        if (!rest.empty() && rest.back() != '/') {
            rest += '/';
        }
        rest += path_parts[i];
    }
    return rest;
}

bool is_root(const std::filesystem::path& folder) {
    // A root is its own parent, and so is the empty path, so a climb that tests this always ends.
    return folder == folder.parent_path();
}

// weakly_canonical for many files of few folders: resolving a path walks and reads every link
// on its way, which for 100,000 chosen files cost more than reading them. A folder is resolved
// once; a file in it that is no link (and not "." or "..") resolves to the folder's resolution
// and its name. Anything else, or a file that cannot be looked at, is resolved in full. Whether
// a name is a link is asked of it alone for a folder's first few files, then read from one
// listing of the folder: a listing costs as much as asking for a few dozen names.
class Resolver {
  public:
    std::filesystem::path operator()(const std::filesystem::path& given) {
        const std::filesystem::path path =
            given.is_absolute() ? given : std::filesystem::absolute(given);
        // Split as text: every path object made here would parse its text again.
        const std::string& text = path.native();
        const std::size_t slash = text.rfind('/');
        const std::string_view name = std::string_view(text).substr(slash + 1);
        if (slash == std::string::npos || name.empty() || name == "." || name == "..") {
            return std::filesystem::weakly_canonical(path);
        }
        const std::string folder = slash == 0 ? "/" : text.substr(0, slash);
        auto found = folders_.find(folder);
        if (found == folders_.end()) {
            found = folders_.emplace(folder, Folder{}).first;
        }
        Folder& known = found->second;
        if (!is_no_link(known, text, folder, name)) {
            return std::filesystem::weakly_canonical(path);
        }
        if (!known.resolved) {
            known.resolved = std::filesystem::weakly_canonical(folder).native();
        }
        std::string resolved = *known.resolved;
        if (resolved.empty() || resolved.back() != '/') {
            resolved += '/';
        }
        resolved += name;
        return resolved;
    }

  private:
    static constexpr int kAskedAlone = 32;

    struct Folder {
        std::optional<std::string> resolved;
        int asked = 0;
        bool listed = false;
        std::unordered_set<std::string> no_links;  // the names the listing knew to be no link
    };

    static bool is_no_link(Folder& folder, const std::string& path, const std::string& folder_path,
                           std::string_view name) {
        if (folder.asked < kAskedAlone) {
            ++folder.asked;
            struct stat info {};
            return ::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode);
        }
        if (!folder.listed) {
            folder.listed = true;
            list(folder_path, folder.no_links);
        }
        // A name the listing did not show as one (a link, a type it did not tell, a file made
        // since) is resolved in full.
        return folder.no_links.contains(std::string(name));
    }

    static void list(const std::string& folder, std::unordered_set<std::string>& into) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
                into.emplace(entry->d_name);
            }
        }
        ::closedir(dir);
    }

    std::unordered_map<std::string, Folder> folders_;
};

// Whether `a` and `b` name entries of one folder, compared as text: `a` and `b` are resolved,
// so a folder is written one way only. A path ending in a separator is never taken as one.
bool share_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string& x = a.native();
    const std::string& y = b.native();
    const std::size_t at = x.rfind('/');
    return at != std::string::npos && at + 1 < x.size() && y.size() > at + 1 && y[at] == '/' &&
           y.find('/', at + 1) == std::string::npos && x.compare(0, at, y, 0, at) == 0;
}

// Whether every path lies under `base`. Paths of one folder follow one another, so a path whose
// folder is the one just checked is known to lie under it too.
bool all_lie_under(const std::vector<std::filesystem::path>& paths,
                   const std::filesystem::path& base) {
    const std::filesystem::path* checked = nullptr;
    for (const auto& path : paths) {
        if (checked != nullptr && share_folder(*checked, path)) {
            continue;
        }
        if (!lies_under(path, base)) {
            return false;
        }
        checked = &path;
    }
    return true;
}

}  // namespace

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& base) {
    return relative_below(path, base).has_value();
}

std::optional<std::filesystem::path> find_common_base(
    const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) {
        return std::nullopt;
    }
    std::vector<std::filesystem::path> resolved;
    resolved.reserve(paths.size());
    Resolver resolve;
    for (const auto& path : paths) {
        resolved.push_back(resolve(path));
    }

    std::filesystem::path candidate = resolved.front().parent_path();
    try {
        for (std::size_t i = 1; i < resolved.size(); ++i) {
            // Within the candidate already when it shares the previous path's folder.
            if (share_folder(resolved[i - 1], resolved[i])) {
                continue;
            }
            while (!lies_under(resolved[i], candidate) && !is_root(candidate)) {
                candidate = candidate.parent_path();
            }
        }
    } catch (...) {
        return std::nullopt;
    }
    if (!all_lie_under(resolved, candidate)) {
        return std::nullopt;
    }
    return candidate;
}

std::string vault_path_for(const std::filesystem::path& path,
                           const std::optional<std::filesystem::path>& base) {
    std::optional<std::filesystem::path> rest;
    if (base) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        // If the path cannot be made absolute, it is compared as given.
        rest = relative_below(ec ? path : absolute, *base);
    }
    std::string vault_path = "/";
    // With base /data, /data/a/b.txt becomes "/a/b.txt"; a file elsewhere named b.txt becomes
    // "/b.txt".
    vault_path += rest ? rest->string() : path.filename().string();
    return vault_path;
}

}  // namespace dolbrix
