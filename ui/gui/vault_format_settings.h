#pragma once
// The window's choices about vault formats, kept in the setting store (settings_store.h): the
// format of the vaults it creates ("Nya valv: format 2", off by default), and the vault files
// whose upgrade to format 2 has been offered already, so that none is offered twice. Only
// paths are kept, never anything from inside a vault.

#include <QString>

namespace dolbrix::vault_format_settings {

// Whether new vaults are made in format 2 (default: no, format 1).
bool new_vaults_in_format2();
void set_new_vaults_in_format2(bool on);
// The format a vault the window creates is made in: 1 or 2.
int new_vault_format();

// Whether the upgrade of the vault file at `path` has been offered (however it was answered).
// The same file reached by another spelling of its path counts as the same.
bool upgrade_offered(const QString& path);
void remember_upgrade_offered(const QString& path);

}  // namespace dolbrix::vault_format_settings
