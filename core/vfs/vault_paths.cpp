/*
 * Picks a base folder for a set of files and forms each file's vault path below it. Both jobs rest
 * on relative_below, which compares paths component by component, so "/data/ab" does not lie under
 * "/data/a" although the text begins alike. The base is computed from resolved paths, but
 * vault_path_for makes its path absolute without following links, so a file reached through a link
 * can fall outside the base and keep only its name.
 */
#include "core/vfs/vault_paths.h"

#include <system_error>

namespace dolbrix {
namespace {

// Components as a path library that parses paths into parts sees them: no "." and no empty
// name from a doubled or trailing separator.
std::vector<std::filesystem::path> parts_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        if (part.empty() || part == ".") {
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

// The part of `path` below `base`, or none when path does not lie under base.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& path,
                                                    const std::filesystem::path& base) {
    const auto path_parts = parts_of(path);
    const auto base_parts = parts_of(base);
    if (base_parts.size() > path_parts.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < base_parts.size(); ++i) {
        if (path_parts[i] != base_parts[i]) {
            return std::nullopt;
        }
    }
    std::filesystem::path rest;
    for (std::size_t i = base_parts.size(); i < path_parts.size(); ++i) {
        rest /= path_parts[i];
    }
    // Empty, but still a value, when path and base are equal; a path thus lies under itself.
    return rest;
}

bool is_root(const std::filesystem::path& folder) {
    // A root is its own parent, and so is the empty path, so a climb that tests this always ends.
    return folder == folder.parent_path();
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
    for (const auto& path : paths) {
        // Outside the try block below, so a failure to resolve reaches the caller as an exception.
        resolved.push_back(std::filesystem::weakly_canonical(std::filesystem::absolute(path)));
    }

    std::filesystem::path candidate = resolved.front().parent_path();
    try {
        for (std::size_t i = 1; i < resolved.size(); ++i) {
            // The candidate only moves up, so paths tested earlier stay under it. For /d/a/x and
            // /d/b/y it starts at /d/a and climbs once, to /d.
            while (!lies_under(resolved[i], candidate) && !is_root(candidate)) {
                candidate = candidate.parent_path();
            }
        }
    } catch (...) {
        return std::nullopt;
    }
    // The climb also stops at a root that does not hold the path, as with two different roots;
    // that case is caught here and gives no base.
    for (const auto& path : resolved) {
        if (!lies_under(path, candidate)) {
            return std::nullopt;
        }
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
