#include "core/vfs/extraction_layout.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "core/io/file_name.h"
#include "core/io/numbered_name.h"
#include "core/vfs/extraction_name.h"

namespace dolbrix {
namespace {

// The components of a normalized vault path ("/a/b" -> "a", "b"); none for "".
std::vector<std::string> components_of(const std::string& normalized) {
    std::vector<std::string> parts;
    if (normalized.empty()) {
        return parts;
    }
    std::size_t start = 1;  // past the leading "/"
    while (true) {
        const std::size_t slash = normalized.find('/', start);
        parts.push_back(normalized.substr(start, slash - start));
        if (slash == std::string::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

// How many leading folders (every component but the last) all of `paths` share.
std::size_t shared_folder_depth(const std::vector<std::vector<std::string>>& paths) {
    if (paths.empty()) {
        return 0;
    }
    std::size_t depth = paths.front().empty() ? 0 : paths.front().size() - 1;
    for (const std::vector<std::string>& parts : paths) {
        const std::size_t folders = parts.empty() ? 0 : parts.size() - 1;
        depth = std::min(depth, folders);
        const auto differs =
            std::mismatch(parts.begin(), parts.begin() + depth, paths.front().begin());
        depth = static_cast<std::size_t>(differs.first - parts.begin());
    }
    return depth;
}

// "a/b/c" -> ("a/b", "c"); "c" -> ("", "c").
std::pair<std::string, std::string> split_last(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), relative};
    }
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

std::vector<std::string> extraction_layout(const std::vector<std::string>& vault_paths,
                                           ExtractionRoot root) {
    std::vector<std::vector<std::string>> parts;
    parts.reserve(vault_paths.size());
    for (const std::string& path : vault_paths) {
        parts.push_back(components_of(normalize_vault_path(path)));
    }
    const std::size_t dropped = root == ExtractionRoot::vault_root ? 0 : shared_folder_depth(parts);
    std::vector<std::string> out;
    out.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A vault path is hostile: a kept ".." or empty component would lead elsewhere.
        const std::vector<std::string>& kept = parts[i];
        const bool unsafe =
            kept.size() <= dropped ||
            std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(dropped), kept.end(),
                        [](const std::string& part) { return file_name_problem(part); });
        if (unsafe) {
            throw VfsError("Unsafe extraction path: " + vault_paths[i]);
        }
        std::string relative;
        for (std::size_t k = dropped; k < kept.size(); ++k) {
            relative = joined(relative, kept[k]);
        }
        out.push_back(std::move(relative));
    }
    return out;
}

std::vector<std::string> distinct_destinations(const std::vector<std::string>& destinations,
                                               const TakenDestination& taken) {
    // Per folder: the names other destinations need as folders there, and the files put there.
    std::map<std::string, std::set<std::string>> needed_folders;
    std::map<std::string, std::vector<std::size_t>> files_in;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        const std::string& relative = destinations[i];
        for (std::size_t slash = relative.find('/'); slash != std::string::npos;
             slash = relative.find('/', slash + 1)) {
            const auto [folder, name] = split_last(relative.substr(0, slash));
            needed_folders[folder].insert(name);
        }
        files_in[split_last(relative).first].push_back(i);
    }
    std::vector<std::string> out = destinations;
    for (const auto& [folder, indexes] : files_in) {
        // The folders come first, so they keep their names and a file of such a name is
        // numbered; the files follow in the order given.
        const std::set<std::string>& folders = needed_folders[folder];
        std::vector<std::string> names(folders.begin(), folders.end());
        for (const std::size_t i : indexes) {
            names.push_back(split_last(destinations[i]).second);
        }
        const std::vector<std::string> chosen =
            distinct_file_names(names, [&, &folder = folder](const std::string& name) {
                return taken && taken(joined(folder, name));
            });
        for (std::size_t k = 0; k < indexes.size(); ++k) {
            out[indexes[k]] = joined(folder, chosen[folders.size() + k]);
        }
    }
    return out;
}

VirtualFileSystem::Extraction extraction_below(const std::filesystem::path& folder,
                                               const std::string& vault_path,
                                               const std::string& relative,
                                               io::ExistingEntry existing) {
    std::filesystem::path destination = folder / relative;
    // The folders between the chosen one and the file come from the vault, and the write enters
    // none of them through a link, whenever one appears. One already there is named here, before
    // anything of the request is written; the file name is checked by the extraction itself.
    std::filesystem::path walked = folder;
    const std::string below = split_last(relative).first;
    for (const std::filesystem::path& part : std::filesystem::path(below)) {
        walked /= part;
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(walked, error);
        if (std::filesystem::is_symlink(status)) {
            throw VfsError("Unsafe extraction path: " + destination.string());
        }
        if (!std::filesystem::exists(status)) {
            break;  // made by the write itself
        }
    }
    return {vault_path, std::move(destination), existing, folder};
}

}  // namespace dolbrix
