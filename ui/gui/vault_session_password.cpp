// The password change of an open vault: one background operation under a progress dialog, after
// which the session keeps the new password. The dialog that asked hears how it ended: it closes
// once the vault is under the new password, and otherwise stays with the reason.
#include <memory>
#include <utility>

#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"
#include "ui/gui/failure_text.h"
#include "ui/gui/session_texts.h"
#include "ui/gui/vault_session.h"

namespace dolbrix {
namespace {

void tell(const PasswordChangeDone& done, PasswordChangeOutcome::Kind kind, QString text = {}) {
    if (done) {
        done(PasswordChangeOutcome{kind, std::move(text)});
    }
}

}  // namespace

void VaultSession::change_password(const QString& current, const QString& next, bool rekey,
                                   PasswordChangeDone done) {
    if (!vfs_ || !_accepts_requests() || refuses_changes()) {
        tell(done, PasswordChangeOutcome::Kind::failed,
             vfs_ && vfs_->is_read_only()
                 ? failure_explanation(ErrorReason::vault_read_only)
                 : QStringLiteral("Lösenordet kan inte bytas just nu. Försök igen."));
        return;
    }
    if (_refuses_splitting_links()) {
        tell(done, PasswordChangeOutcome::Kind::failed, QStringLiteral("Lösenordet byttes inte."));
        return;
    }
    Bytes salt_before = vfs_->key_salt();
    // Held until the completion call, which keeps it as the session's password on success.
    auto kept = std::make_shared<SecureBytes>(_utf8_secret(next));
    auto changed = [this, salt_before = std::move(salt_before), kept,
                    done = std::move(done)](const SaveResult& r) {
        _on_password_changed(r, salt_before, std::move(*kept), done);
    };
    _begin_work();
    // A format-1 vault is sealed under a new key by every change: the re-key asks nothing more.
    if (rekey && vfs_->format_version() == 2) {
        ops_.rekey_password(vfs_, SecretText(_utf8_secret(current)), _password_for_operation(),
                            SecretText(SecureBytes(kept->begin(), kept->end())),
                            std::move(changed));
    } else {
        ops_.change_password(vfs_, SecretText(_utf8_secret(current)),
                             SecretText(SecureBytes(kept->begin(), kept->end())),
                             std::move(changed));
    }
    _progress_on_file_view(QStringLiteral("Byter lösenord..."), texts::IN_PROGRESS);
}

void VaultSession::_on_password_changed(const SaveResult& result, const Bytes& salt_before,
                                        SecureBytes next, const PasswordChangeDone& done) {
    // A failure after the new file took the vault's place (its folder could not be synced)
    // still leaves the vault under the new key: the new password is then the one that opens it.
    const Bytes salt_after = vfs_ ? vfs_->key_salt() : Bytes();
    const bool key_changed = !salt_after.empty() && salt_after != salt_before;
    if (key_changed) {
        _wipe_password();
        password_.emplace(std::move(next));
    }
    if (result.success) {
        view_.show_file_status(QStringLiteral("Lösenordet är bytt."), texts::GREEN);
        tell(done, PasswordChangeOutcome::Kind::changed);
        view_.show_information(
            QStringLiteral("Lösenordet är bytt"),
            QStringLiteral("Lösenordet är bytt.\n\nKopior och säkerhetskopior av den gamla "
                           "valvfilen går fortfarande att öppna med det gamla lösenordet."));
    } else if (key_changed) {
        view_.show_file_status(
            failure_message(QStringLiteral("Lösenordet är bytt, men det gick inte att "
                                           "bekräfta att valvfilen nått disken: %1"),
                            result),
            texts::ORANGE);
        tell(done, PasswordChangeOutcome::Kind::changed);
    } else {
        const QString text =
            failure_message(QStringLiteral("Kunde inte byta lösenord: %1"), result);
        view_.show_file_status(text, texts::RED);
        // The dialog says only what the user can fix there; the status line keeps the detail.
        if (result.error_reason == ErrorReason::wrong_current_password) {
            tell(done, PasswordChangeOutcome::Kind::wrong_current,
                 failure_explanation(ErrorReason::wrong_current_password));
        } else {
            tell(done, PasswordChangeOutcome::Kind::failed, text);
        }
    }
    _finish_work();
}

}  // namespace dolbrix
