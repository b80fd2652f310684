/*
 * Finds the folder of the read-only resources and joins paths onto it. The installed layout beside
 * the executable is tried first, then the source root compiled in as DOLBRIX_SOURCE_ROOT. The
 * choice is made anew on each call, with nothing cached.
 */
#include "ui/gui/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace dolbrix {
namespace {

// Absolute, with links resolved when the folder exists.
QString absolute_dir(const QString& path) {
    const QFileInfo info(path);
    // canonicalFilePath is empty for a path that does not exist; the cleaned absolute path then
    // stands in, so the result is still usable as text.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

QString locate_resource_dir(const QString& executable_dir, const QString& source_root) {
    if (!executable_dir.isEmpty()) {
        // For an executable in /opt/x/bin this names /opt/x/share/dolbrix; the ".." is resolved in
        // absolute_dir.
        const QString installed =
            QDir(executable_dir).absoluteFilePath(QStringLiteral("../share/dolbrix"));
        // The assets folder marks a real installation; a bare share/dolbrix could be anything.
        if (QFileInfo(installed + QStringLiteral("/assets")).isDir()) {
            return absolute_dir(installed);
        }
    }
    return absolute_dir(source_root);
}

QString resource_path(const QStringList& parts) {
    // applicationDirPath needs an application object. Without one the empty string makes
    // locate_resource_dir skip the installed layout and use the source root.
    const QString executable_dir = QCoreApplication::instance() != nullptr
                                       ? QCoreApplication::applicationDirPath()
                                       : QString();
    QString path = locate_resource_dir(executable_dir, QStringLiteral(DOLBRIX_SOURCE_ROOT));
    for (const QString& part : parts) {
        // Parts must be relative: filePath returns an absolute part as it is, which would drop the
        // path built so far.
        path = QDir(path).filePath(part);
    }
    return path;
}

}  // namespace dolbrix
