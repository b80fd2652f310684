/*
 * Opens a new QSettings on each call, over the same user-level store, and normalises paths without
 * resolving symbolic links.
 */
#include "ui/gui/settings_store.h"

#include <QDir>
#include <QFileInfo>

namespace dolbrix {

QSettings settings_store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dolbrix"),
                     QStringLiteral("dolbrix"));
}

QString stored_path_form(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace dolbrix
