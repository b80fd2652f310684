#pragma once
// The program's one setting store: QSettings in the user's configuration folder. Only the
// window's preferences and the paths of recent vaults are kept there, never anything of a
// vault's content or a password.

#include <QSettings>

namespace dolbrix {

QSettings settings_store();

}  // namespace dolbrix
