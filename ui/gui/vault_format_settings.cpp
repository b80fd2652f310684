/*
 * Reads and writes two entries of the setting store, opening the store anew in each access, so no
 * copy is cached here. The setters sync before returning, so a choice does not wait for a later
 * write. Paths pass through stored_path_form() both when stored and when looked up; skipping it on
 * one side would break the match.
 */
#include "ui/gui/vault_format_settings.h"

#include <QStringList>
#include <QVariant>

#include "ui/gui/settings_store.h"

namespace dolbrix::vault_format_settings {
namespace {

const char* const kFormat2Key = "new_vaults_format2";
const char* const kOfferedKey = "upgrade_offered_vaults";

QStringList offered_paths() {
    return settings_store().value(kOfferedKey).toStringList();
}

}  // namespace

bool new_vaults_in_format2() {
    const QVariant value = settings_store().value(kFormat2Key, false);
    // A stored value that cannot become a bool counts as off, giving format 1.
    return value.canConvert<bool>() && value.toBool();
}

void set_new_vaults_in_format2(bool on) {
    QSettings s = settings_store();
    s.setValue(kFormat2Key, on);
    s.sync();
}

int new_vault_format() {
    return new_vaults_in_format2() ? 2 : 1;
}

bool upgrade_offered(const QString& path) {
    return !path.isEmpty() && offered_paths().contains(stored_path_form(path));
}

void remember_upgrade_offered(const QString& path) {
    if (path.isEmpty() || upgrade_offered(path)) {
        return;
    }
    QStringList list = offered_paths();
    list.append(stored_path_form(path));
    QSettings s = settings_store();
    s.setValue(kOfferedKey, list);
    s.sync();
}

}  // namespace dolbrix::vault_format_settings
