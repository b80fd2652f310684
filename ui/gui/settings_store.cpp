#include "ui/gui/settings_store.h"

namespace dolbrix {

QSettings settings_store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dolbrix"),
                     QStringLiteral("dolbrix"));
}

}  // namespace dolbrix
