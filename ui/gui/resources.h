#pragma once
// Where the program's read-only resource files (logo, icon images, manual) are found.

#include <QString>
#include <QStringList>

namespace dolbrix {

// The resource directory joined with the given relative parts; nothing is checked on disk.
QString resource_path(const QStringList& parts = {});

}  // namespace dolbrix
