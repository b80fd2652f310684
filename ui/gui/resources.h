#pragma once
// Where the program's read-only resource files (logo, icon images, manual) are found.

#include <QString>
#include <QStringList>

namespace dolbrix {

// The resource directory joined with the given relative parts, in order; nothing is checked on
// disk. Without parts it is the resource directory itself.
QString resource_path(const QStringList& parts = {});

// How the resource directory is chosen, given the folder of the running executable (may be
// empty) and the source root of the build: an installation keeps its resources in
// <prefix>/share/dolbrix beside <prefix>/bin; anything else runs from a build tree and uses
// the source root. The result is absolute.
QString locate_resource_dir(const QString& executable_dir, const QString& source_root);

}  // namespace dolbrix
