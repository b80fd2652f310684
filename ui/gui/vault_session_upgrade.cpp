// What follows an open: the news that the vault lost its latest changes, and the offer to
// upgrade a large format-1 vault to format 2, whose saves cost only what changed.
#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"
#include "ui/gui/failure_text.h"
#include "ui/gui/session_texts.h"
#include "ui/gui/upgrade_offer.h"
#include "ui/gui/vault_format_settings.h"
#include "ui/gui/vault_session.h"

namespace dolbrix {

void VaultSession::_after_open() {
    // The engine words what it gave up in English; the user is told once, in Swedish, that the
    // vault opened as it was before its latest changes.
    if (!vfs_->load_warnings().empty()) {
        view_.show_warning(QStringLiteral("Valvet var skadat"),
                           QStringLiteral("Valvets senaste ändringar gick inte att läsa. Valvet "
                                          "öppnades som det var före dem; det som ändrades efter "
                                          "det är förlorat."));
    }
    // A close, an interrupt or a lock may have come while the box was open: nothing more is
    // asked then.
    if (ended() || !vfs_ || close_pending() || lock_pending()) {
        _finish_work();
        return;
    }
    const std::optional<std::uint64_t> file_bytes = UpgradeOffer::due(*vfs_, *vault_path_);
    if (!file_bytes) {
        _finish_work();
        return;
    }
    // Remembered before the answer: whatever happens next, this file is never asked about again.
    vault_format_settings::remember_upgrade_offered(*vault_path_);
    const bool upgrade = view_.ask_upgrade(*file_bytes);
    // The rewrite replaces the file, as a save does: other names of it are asked about first.
    if (!upgrade || ended() || !vfs_ || close_pending() || lock_pending() ||
        _refuses_splitting_links()) {
        _finish_work();
        return;
    }
    ops_.upgrade_vault(vfs_, [this](const SaveResult& r) { _on_vault_upgraded(r); });
}

void VaultSession::_on_vault_upgraded(const SaveResult& result) {
    if (result.success) {
        view_.refresh_files(*vfs_);
        view_.show_file_status(QStringLiteral("Valvet är uppgraderat till format 2"), texts::GREEN);
    } else {
        view_.show_file_status(
            failure_message(QStringLiteral("Kunde inte uppgradera valvet: %1"), result),
            texts::RED);
    }
    _finish_work();
}

}  // namespace dolbrix
