/*
 * Works out the time text and the MIME type of a new index entry; add_file asks for both before it
 * appends to the blob, so a throw here leaves the stored content unchanged.
 */
#include "core/vfs/vfs_entry.h"

#include <ctime>
#include <stdexcept>

#include <QByteArray>
#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

namespace dolbrix::vfs_detail {

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        throw std::runtime_error("cannot read the local time");
    }
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // strftime returns 0 when the text does not fit, and the buffer is then not usable; a
    // four-digit year gives 19 characters.
    if (length == 0) {
        throw std::runtime_error("cannot format the local time");
    }
    return std::string(text, length);
}

std::string guess_mime_type(const std::filesystem::path& path) {
    static constexpr const char* kUnknown = "application/octet-stream";
    const std::string name = path.filename().native();
    if (name.empty()) {
        return kUnknown;
    }
    // File names are bytes; QFile::decodeName reads them the way Qt reads names from disk.
    const QString qname =
        QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    const QMimeType type = QMimeDatabase().mimeTypeForFile(qname, QMimeDatabase::MatchExtension);
    // For a name it does not recognise Qt returns its default type, so both cases end in the same
    // fallback.
    if (!type.isValid() || type.isDefault()) {
        return kUnknown;
    }
    return type.name().toStdString();
}

}  // namespace dolbrix::vfs_detail
