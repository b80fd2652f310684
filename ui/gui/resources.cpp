#include "ui/gui/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace dolbrix {
namespace {

QString resource_dir() {
    // An installed program keeps its resources in <prefix>/share/dolbrix, beside <prefix>/bin.
    const QString app_dir = QCoreApplication::instance() != nullptr
                                ? QCoreApplication::applicationDirPath()
                                : QString();
    if (!app_dir.isEmpty()) {
        const QString installed = QDir(app_dir).absoluteFilePath(QStringLiteral("../share/dolbrix"));
        if (QFileInfo(installed + QStringLiteral("/assets")).isDir()) {
            return QFileInfo(installed).canonicalFilePath();
        }
    }
    // Run from a build tree: the root of the source tree.
    return QFileInfo(QStringLiteral(DOLBRIX_SOURCE_ROOT)).canonicalFilePath();
}

}  // namespace

QString resource_path(const QStringList& parts) {
    QString path = resource_dir();
    for (const QString& part : parts) {
        path = QDir(path).filePath(part);
    }
    return path;
}

}  // namespace dolbrix
