#include "core/io/extract_folder.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/io/file_name.h"

namespace dolbrix::io {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, int error) {
    throw SystemCallError(what + ": " + std::system_category().message(error), error);
}

std::function<void(const fs::path&)>& entering_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

// Enters the folder `name` in `parent` (shown as `walked`) without following a link, made first
// (mode 0700) when missing: whoever swaps a link in for it, before or after it is made, makes the
// write fail instead of steering it elsewhere.
UniqueFd enter_folder(int parent, const std::string& name, const fs::path& walked) {
    const auto open_it = [&] {
        if (const auto& hook = entering_hook()) {
            hook(walked);
        }
        return UniqueFd(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    UniqueFd entered = open_it();
    if (!entered && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
            fail("cannot create folder " + walked.string(), errno);
        }
        entered = open_it();
    }
    if (!entered) {
        fail("cannot open folder " + walked.string(), errno);
    }
    return entered;
}

// A folder opened as the caller named it: as much of it as exists is opened following links (a
// folder reached through a link is the caller's choice); from the first missing component on,
// each is made and entered as enter_folder does.
UniqueFd open_as_named(const fs::path& folder) {
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    UniqueFd whole(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (whole) {
        return whole;
    }
    if (errno != ENOENT) {
        fail("cannot open folder " + dir.string(), errno);
    }
    UniqueFd current(::open(dir.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        fail("cannot open folder " + dir.string(), errno);
    }
    fs::path walked = dir.root_path();
    bool creating = false;
    for (const fs::path& part : dir.relative_path()) {
        const std::string& name = part.native();
        if (name.empty()) {
            continue;  // a trailing "/"
        }
        walked /= part;
        if (!creating) {
            const int next =
                ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (next >= 0) {
                current.reset(next);
                continue;
            }
            if (errno != ENOENT) {
                fail("cannot open folder " + walked.string(), errno);
            }
            creating = true;
        }
        current = enter_folder(current.get(), name, walked);
    }
    return current;
}

// The components of `folder` below `within`, each a plain name; `folder` must start with
// `within`'s components (empty ones, of a trailing "/", aside).
std::vector<std::string> components_below(const fs::path& folder, const fs::path& within) {
    const auto unsafe = [&] {
        return std::runtime_error("Unsafe extraction path: " + folder.string());
    };
    auto at = folder.begin();
    const auto skip_empty = [&] {
        while (at != folder.end() && at->empty()) {
            ++at;
        }
    };
    for (const fs::path& part : within) {
        if (part.empty()) {
            continue;
        }
        skip_empty();
        if (at == folder.end() || *at != part) {
            throw unsafe();
        }
        ++at;
    }
    std::vector<std::string> below;
    for (; at != folder.end(); ++at) {
        if (at->empty()) {
            continue;
        }
        if (file_name_problem(at->native()) || at->native().find('/') != std::string::npos) {
            throw unsafe();
        }
        below.push_back(at->native());
    }
    return below;
}

// The folder the bytes go to, opened: `within` as the caller named it, and every folder below it
// entered without following a link, whenever one appears there; with no `within`, the whole
// folder as the caller named it.
}  // namespace

UniqueFd open_folder(const fs::path& folder, const fs::path& within) {
    if (within.empty()) {
        return open_as_named(folder);
    }
    const std::vector<std::string> below = components_below(folder, within);
    UniqueFd current = open_as_named(within);
    fs::path walked = within;
    for (const std::string& name : below) {
        walked /= name;
        current = enter_folder(current.get(), name, walked);
    }
    return current;
}

void set_entering_folder_hook(std::function<void(const fs::path&)> hook) {
    entering_hook() = std::move(hook);
}

}  // namespace dolbrix::io
