/*
 * Turns loosely trusted input into checked values: numbers out of a JSON index, byte ranges inside
 * the blob, the bytes of an outside file, a timestamp and a MIME type. An offset and size that
 * pass the number checks are still only known to be 0 or more, so the clamping step has to follow
 * before they can index the blob. Nothing is shared between calls. Failures with a cause worth
 * naming are thrown as std::runtime_error, while a strange number or an unknown file type yields
 * an empty or default result.
 */
#include "core/vfs_entry.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

namespace dolbrix::vfs_detail {

namespace {

std::string os_text(int error) {
    return std::system_category().message(error);
}

// Closes the descriptor on every exit path.
class Fd {
  public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() {
        // A failed open leaves a negative number here, and then there is nothing to close.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::optional<std::uint64_t> entry_count(const nlohmann::ordered_json& entry, const char* name) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto it = entry.find(name);
    if (it == entry.end()) {
        return std::nullopt;
    }
    // The parser stores 5 as unsigned, but a signed C++ value put into the JSON stays signed even
    // when it is positive, so both kinds are tried. A float such as 5.0 matches neither and gives
    // none.
    if (it->is_number_unsigned()) {
        return it->get<std::uint64_t>();
    }
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

std::uint64_t entry_integer(const nlohmann::ordered_json& entry, const std::string& key,
                            const char* name) {
    const std::string where = "file entry " + key + ": ";
    if (!entry.is_object()) {
        throw std::runtime_error(where + "not an object");
    }
    const auto it = entry.find(name);
    if (it == entry.end()) {
        throw std::runtime_error(where + "'" + name + "' is missing");
    }
    // entry_count gives the same empty result for every failure. The two causes checked above have
    // their own messages, so none here means a wrong type or a negative number.
    if (const auto value = entry_count(entry, name)) {
        return *value;
    }
    throw std::runtime_error(where + "'" + name + "' is not an integer of 0 or more");
}

BlobRange clamp_range(std::uint64_t offset, std::uint64_t size, std::size_t blob_size) noexcept {
    // With a blob of 8 bytes, offset 6 and size 10 give begin 6 and length 2, so {6, 8}. Offset 12
    // gives begin 8 and length 0, so {8, 8}.
    const std::uint64_t begin = std::min<std::uint64_t>(offset, blob_size);
    // blob_size - begin cannot underflow, and comparing before adding cannot overflow.
    const std::uint64_t length = std::min<std::uint64_t>(size, blob_size - begin);
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(begin + length)};
}

bool has_nul(const std::filesystem::path& path) noexcept {
    return path.native().find('\0') != std::string::npos;
}

SecureBytes read_whole_file(const std::filesystem::path& path) {
    if (has_nul(path)) {
        throw std::runtime_error("path holds a NUL character: " + path.string());
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw std::runtime_error("cannot open " + path.string() + ": " + os_text(errno));
    }
    // Asking the descriptor rather than the path describes the file that was opened, even if the
    // path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw std::runtime_error("cannot read " + path.string() + ": " + os_text(errno));
    }
    // One byte more than the size known now, so that the end shows without a second buffer;
    // a file that grows meanwhile is read on to its end.
    SecureBytes data(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        // A full buffer must grow before the next read: a read of 0 bytes returns 0 and would pass
        // for the end of the file. The extra byte above also keeps the size from starting at 0,
        // which doubling could never raise.
        if (got == data.size()) {
            data.resize(data.size() * 2);
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0) {
            // A signal came before any byte was read; got is unchanged, so the same read is
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("cannot read " + path.string() + ": " + os_text(errno));
        }
        // Only this ends the loop. A 5-byte file gets a 6-byte buffer: one read can return 5, the
        // next asks for 1 and returns 0.
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        throw std::runtime_error("cannot read the local time");
    }
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    if (length == 0) {
        throw std::runtime_error("cannot format the local time");
    }
    return std::string(text, length);
}

std::string guess_mime_type(const std::filesystem::path& path) {
    static constexpr const char* kUnknown = "application/octet-stream";
    const std::string name = path.filename().native();
    // A path that ends in a slash, or the root itself, has no file name to match.
    if (name.empty()) {
        return kUnknown;
    }
    // File names are bytes; QFile::decodeName reads them the way Qt reads names from disk.
    const QString qname =
        QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    // MatchExtension goes by the name alone, so the file is neither opened nor required to exist.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(qname, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return kUnknown;
    }
    return type.name().toStdString();
}

}  // namespace dolbrix::vfs_detail
