#include "ui/gui/dropped_files.h"

#include <QFile>
#include <algorithm>
#include <set>
#include <system_error>

namespace dolbrix {
namespace {

namespace fs = std::filesystem;

fs::path local_path(const QUrl& url) {
    return QFile::encodeName(url.toLocalFile()).toStdString();
}

// The regular files below `folder`, sorted so that a drop adds them in the same order each time.
std::vector<fs::path> files_below(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) {
            found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<fs::path> files_of_drop(const QList<QUrl>& urls) {
    std::vector<fs::path> files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        const fs::path path = local_path(url);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec) {
            continue;
        }
        if (fs::is_directory(status)) {
            const std::vector<fs::path> below = files_below(path);
            files.insert(files.end(), below.begin(), below.end());
        } else if (fs::is_regular_file(status)) {
            files.push_back(path);
        }
    }
    // A file dropped beside its folder is named twice; it is added once, at its first place.
    std::set<fs::path> seen;
    std::vector<fs::path> unique;
    unique.reserve(files.size());
    for (fs::path& file : files) {
        if (seen.insert(file).second) {
            unique.push_back(std::move(file));
        }
    }
    return unique;
}

bool names_local_files(const QList<QUrl>& urls) {
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace dolbrix
