#include "core/vfs/vfs_entry.h"

#include <cctype>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

namespace dolbrix::vfs_detail {
namespace {

constexpr const char* kUnknown = "application/octet-stream";

std::string ask_database(const std::string& name) {
    // File names are bytes; QFile::decodeName reads them the way Qt reads names from disk.
    const QString qname =
        QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    const QMimeType type = QMimeDatabase().mimeTypeForFile(qname, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return kUnknown;
    }
    return type.name().toStdString();
}

// Asking the database by name runs every glob pattern that is more than "*.suffix" as a regular
// expression, for every name: most of an add of many tiny files. The answer depends only on
// which patterns match the name. A pattern "*.x" (x without wildcards) matches where the name's
// suffix chain, from its first dot on, ends with ".x", so it sees the chain alone. Every other
// pattern ("Makefile", "README*", "*~", "*.[1-9]") is kept here as a coarser shape that matches
// at least wherever the pattern does, ASCII letters folded: a name that none of these shapes
// matches gets the same answer as every other such name of the same chain.
bool is_plain_suffix(const QString& pattern) {
    if (!pattern.startsWith(QLatin1String("*.")) || pattern.size() < 3) {
        return false;
    }
    for (const QChar c : QStringView(pattern).mid(2)) {
        if (c.unicode() >= 0x80 || c == u'*' || c == u'?' || c == u'[' || c == u'\\') {
            return false;
        }
    }
    return true;
}

// The shape of a glob pattern: lower-case literals, '?' for one character and '*' for any run.
// A class "[...]" is one character; an escape, a non-ASCII character or an unusual class
// becomes '*', which matches more, never less.
std::string shape_of(const QString& pattern) {
    std::string shape;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern.at(i).unicode();
        if (c == u'[') {
            qsizetype end = i + 1;
            if (end < pattern.size() && (pattern.at(end) == u'!' || pattern.at(end) == u'^')) {
                ++end;
            }
            ++end;  // a ']' right after the opening is one of the class's characters
            while (end < pattern.size() && pattern.at(end) != u']' && pattern.at(end) != u'[' &&
                   pattern.at(end) != u'\\' && pattern.at(end) != u':') {
                ++end;
            }
            if (end >= pattern.size() || pattern.at(end) != u']') {
                shape += '*';
                break;
            }
            shape += '?';
            i = end;
        } else if (c == u'*' || c == u'\\' || c >= 0x80) {
            shape += '*';
            if (c == u'\\') {
                ++i;
            }
        } else {
            shape += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return shape;
}

// Whether `shape` matches all of the lower-case `name`.
bool shape_matches(std::string_view shape, std::string_view name) {
    std::size_t s = 0, n = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (s < shape.size() && shape[s] == '*') {
            star = s++;
            resume = n;
        } else if (s < shape.size() && (shape[s] == '?' || shape[s] == name[n])) {
            ++s;
            ++n;
        } else if (star != std::string_view::npos) {
            s = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (s < shape.size() && shape[s] == '*') {
        ++s;
    }
    return s == shape.size();
}

// Answers for suffix chains, shared by every thread that adds files.
class MimeCache {
  public:
    std::string guess(const std::string& name) {
        std::string lower;
        for (const char c : name) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return ask_database(name);  // folded beyond ASCII by the database's own rules
            }
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::lock_guard lock(mutex_);
        // A few names are asked straight away: reading every pattern costs more than that.
        if (asked_ < kDirectAnswers) {
            ++asked_;
            return ask_database(name);
        }
        if (!shapes_loaded_) {
            for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
                for (const QString& pattern : type.globPatterns()) {
                    if (!is_plain_suffix(pattern)) {
                        shapes_.push_back(shape_of(pattern));
                    }
                }
            }
            shapes_loaded_ = true;
        }
        for (const std::string& shape : shapes_) {
            if (shape_matches(shape, lower)) {
                return ask_database(name);
            }
        }
        const std::size_t dot = name.find('.');
        // A hidden name (".bashrc") is kept apart from "x.bashrc", in case the database tells
        // an empty stem apart; '/' is in no file name.
        const std::string chain = dot == std::string::npos ? std::string()
                                  : dot == 0               ? "/" + name
                                                           : name.substr(dot);
        if (const auto found = answers_.find(chain); found != answers_.end()) {
            return found->second;
        }
        std::string answer = ask_database(name);
        if (answers_.size() < kMostAnswers) {
            answers_.emplace(chain, answer);
        }
        return answer;
    }

  private:
    static constexpr int kDirectAnswers = 32;
    static constexpr std::size_t kMostAnswers = 4096;
    std::mutex mutex_;
    int asked_ = 0;
    bool shapes_loaded_ = false;
    std::vector<std::string> shapes_;
    std::unordered_map<std::string, std::string> answers_;
};

}  // namespace

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    // Formatted once a second: adding many files asks twice for every file.
    thread_local bool known = false;
    thread_local std::time_t formatted_at = 0;
    thread_local std::string formatted;
    if (known && now == formatted_at) {
        return formatted;
    }
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        throw std::runtime_error("cannot read the local time");
    }
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    if (length == 0) {
        throw std::runtime_error("cannot format the local time");
    }
    formatted.assign(text, length);
    formatted_at = now;
    known = true;
    return formatted;
}

std::string guess_mime_type(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty()) {
        return kUnknown;
    }
    static MimeCache cache;
    return cache.guess(name);
}

}  // namespace dolbrix::vfs_detail
