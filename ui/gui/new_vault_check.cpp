/*
 * Decides whether a new vault may be created at a path, from what is there now. A free path passes
 * without a question; a vault, a non-regular file or a failed lookup is refused through the
 * callback. Nothing is written or removed here: the returned value only tells the caller which
 * case was settled.
 */
#include "ui/gui/new_vault_check.h"

#include <QFile>
#include <QFileInfo>

#include "ui/async_ops/async_worker.h"
#include "ui/dialogs.h"
#include "ui/gui/failure_text.h"

namespace dolbrix {

QString vault_exists_text(const QString& vault_path) {
    return QStringLiteral("Det finns redan ett valv i %1. Välj ett annat namn.")
        .arg(QFileInfo(vault_path).fileName());
}

std::optional<NewVaultTarget> settle_new_vault_target(
    QWidget* parent, const QString& vault_path, const std::function<void(const QString&)>& refuse) {
    const QString name = QFileInfo(vault_path).fileName();
    TargetFile found = TargetFile::none;
    try {
        found = target_file_at(QFile::encodeName(vault_path).toStdString());
    } catch (...) {
        // Unreadable: nobody can tell whether it is a vault, so it is not replaced.
        const OperationResult failure = failure_from_current_exception();
        // Both values go in with one arg call, so a file name containing "%2" is shown as it is
        // and not filled with the failure text.
        refuse(QStringLiteral("Kunde inte läsa %1: %2")
                   .arg(name, failure_text(failure.error, failure.error_kind)));
        return std::nullopt;
    }
    switch (found) {
        case TargetFile::none:
            return NewVaultTarget::new_file;
        case TargetFile::vault:
            refuse(vault_exists_text(vault_path));
            return std::nullopt;
        case TargetFile::not_a_file:
            refuse(QStringLiteral("%1 är en mapp eller en specialfil, ingen vanlig fil. Välj ett "
                                  "annat namn.")
                       .arg(name));
            return std::nullopt;
        // The only case that goes on to the question below.
        case TargetFile::other:
            break;
    }
    const bool replace = Dialogs::current().ask_yes_no(
        parent, QStringLiteral("Ersätta filen?"),
        QStringLiteral("Filen %1 finns redan. Den är inget valv, men allt den innehåller går "
                       "förlorat om den ersätts av det nya, tomma valvet.\n\nVill du ersätta den?")
            .arg(name),
        true);
    // A declined question returns none without calling refuse, so no reason is passed on.
    if (!replace) {
        return std::nullopt;
    }
    return NewVaultTarget::replace_other_file;
}

}  // namespace dolbrix
