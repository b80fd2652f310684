#pragma once
// What a drop from a file manager hands to "Lägg till fil": the local files it names, each
// folder among them replaced by the regular files below it.

#include <QList>
#include <QUrl>
#include <filesystem>
#include <vector>

namespace dolbrix {

// The local files of `urls` in their order; a folder gives every regular file below it (links to
// files included, links to folders not followed), sorted by path. Anything else (a URL that is
// not a local file, a pipe, a name that does not exist) is left out, as is a subfolder that
// cannot be read. A file named twice (itself and through its folder) comes once, at its first
// place.
std::vector<std::filesystem::path> files_of_drop(const QList<QUrl>& urls);

// Whether `urls` name at least one local file or folder.
bool names_local_files(const QList<QUrl>& urls);

}  // namespace dolbrix
