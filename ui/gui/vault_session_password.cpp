// The password change of an open vault: one background operation under a progress dialog, after
// which the session keeps the new password.
#include <memory>
#include <utility>

#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"
#include "ui/gui/session_texts.h"
#include "ui/gui/vault_session.h"

namespace dolbrix {

void VaultSession::change_password(const QString& current, const QString& next) {
    if (!vfs_ || !_accepts_requests() || refuses_changes() || _refuses_splitting_links()) {
        return;
    }
    const DerivedKey* key = vfs_->kept_key();
    Bytes salt_before = key != nullptr ? key->salt : Bytes();
    // Held until the completion call, which keeps it as the session's password on success.
    auto kept = std::make_shared<SecureBytes>(_utf8_secret(next));
    _begin_work();
    ops_.change_password(vfs_, SecretText(_utf8_secret(current)),
                         SecretText(SecureBytes(kept->begin(), kept->end())),
                         [this, salt_before = std::move(salt_before), kept](const SaveResult& r) {
                             _on_password_changed(r, salt_before, std::move(*kept));
                         });
    _progress_on_file_view(QStringLiteral("Byter lösenord..."), texts::IN_PROGRESS);
}

void VaultSession::_on_password_changed(const SaveResult& result, const Bytes& salt_before,
                                        SecureBytes next) {
    // A failure after the new file took the vault's place (its folder could not be synced)
    // still leaves the vault under the new key: the new password is then the one that opens it.
    const DerivedKey* key = vfs_ ? vfs_->kept_key() : nullptr;
    const bool key_changed = key != nullptr && key->salt != salt_before;
    if (key_changed) {
        _wipe_password();
        password_.emplace(std::move(next));
    }
    if (result.success) {
        view_.show_file_status(QStringLiteral("Lösenordet är bytt."), texts::GREEN);
        view_.show_information(
            QStringLiteral("Lösenordet är bytt"),
            QStringLiteral("Lösenordet är bytt.\n\nKopior och säkerhetskopior av den gamla "
                           "valvfilen går fortfarande att öppna med det gamla lösenordet."));
    } else if (key_changed) {
        view_.show_file_status(QStringLiteral("Lösenordet är bytt, men det gick inte att "
                                              "bekräfta att valvfilen nått disken: %1")
                                   .arg(error_text(result)),
                               texts::ORANGE);
    } else {
        view_.show_file_status(
            QStringLiteral("Kunde inte byta lösenord: %1").arg(error_text(result)), texts::RED);
    }
    _finish_work();
}

}  // namespace dolbrix
