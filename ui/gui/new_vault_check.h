#pragma once
// The window's answer to a file chosen for a new vault: a vault there is never replaced (the
// user is told to choose another name), any other file only when the user says "Ja" to a
// question of our own whose default is "Nej".

#include <QString>
#include <functional>
#include <optional>

#include "core/vfs/new_vault.h"

class QWidget;

namespace dolbrix {

// "Det finns redan ett valv i {name}. Välj ett annat namn."
QString vault_exists_text(const QString& vault_path);

// How a create at `vault_path` may go ahead, or none when it must not: then `refuse` has been
// given the reason. The question to replace a file that is no vault goes through Dialogs.
std::optional<NewVaultTarget> settle_new_vault_target(
    QWidget* parent, const QString& vault_path, const std::function<void(const QString&)>& refuse);

}  // namespace dolbrix
