#pragma once
// The program's one setting store: QSettings in the user's configuration folder. Only the
// window's preferences and paths of vault files (the recent vaults, the vaults whose upgrade was
// offered) are kept there, never anything of a vault's content or a password.

#include <QSettings>
#include <QString>

namespace dolbrix {

QSettings settings_store();

// The one spelling under which a file's path is stored (absolute, cleaned), so that the same
// vault reached two ways is kept once.
QString stored_path_form(const QString& path);

}  // namespace dolbrix
