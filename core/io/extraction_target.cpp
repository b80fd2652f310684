// Where an extracted file would land: the target and the extraction folder resolved component
// by component (links followed by hand, so that a missing tail still resolves), and compared.

#include "core/io/extraction_target.h"

#include "core/io/file_read.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix {
namespace {

constexpr int kMaxSymlinks = 40;  // as the kernel's ELOOP limit

std::string join_components(const std::vector<std::string>& parts) {
    if (parts.empty()) {
        return "/";
    }
    std::string out;
    for (const auto& part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

std::optional<std::string> read_link(const std::string& path, std::size_t size_hint) {
    std::string buf(std::max<std::size_t>(size_hint + 1, 256), '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// Walks `path` component by component onto `parts` (the resolved absolute path so far), as
// POSIX realpath does but without requiring existence: ".." removes the last component, a
// symbolic link is replaced by its target (resolved the same way), and a component that does not
// exist is kept as written. Returns false on any other operating-system failure, including a
// link loop.
bool walk(const std::filesystem::path& path, std::vector<std::string>& parts, int& links) {
    if (path.is_absolute()) {
        parts.clear();
    }
    for (const auto& component : path.relative_path()) {
        const std::string name = component.string();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(name);
        const std::string current = join_components(parts);
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                continue;  // does not exist: stays as written
            }
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            continue;
        }
        if (++links > kMaxSymlinks) {
            return false;
        }
        const auto target = read_link(current, static_cast<std::size_t>(st.st_size));
        if (!target) {
            return false;
        }
        parts.pop_back();
        if (!walk(std::filesystem::path(*target), parts, links)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::string>> resolve(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    int links = 0;
    if (!path.is_absolute()) {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec || !walk(cwd, parts, links)) {
            return std::nullopt;
        }
    }
    if (!walk(path, parts, links)) {
        return std::nullopt;
    }
    return parts;
}

}  // namespace

bool stays_inside_after_links(const std::string& file_path,
                              const std::filesystem::path& extract_dir) {
    if (io::has_nul(file_path) || io::has_nul(extract_dir)) {
        return false;
    }
    try {
        const auto target = resolve(extract_dir / std::filesystem::path(file_path));
        const auto dir = resolve(extract_dir);
        if (!target || !dir || dir->size() > target->size()) {
            return false;
        }
        return std::equal(dir->begin(), dir->end(), target->begin());
    } catch (const std::exception&) {
        return false;  // e.g. memory for an absurdly long path
    }
}

}  // namespace dolbrix
