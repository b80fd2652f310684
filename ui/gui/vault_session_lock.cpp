// Locking an open vault that was left alone or whose desktop session locked: a log-out without
// questions, after the running work and a save of what is unsaved.
#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"
#include "ui/gui/counted_text.h"
#include "ui/gui/failure_text.h"
#include "ui/gui/session_texts.h"
#include "ui/gui/vault_session.h"

namespace dolbrix {

void VaultSession::lock(LockReason reason, int idle_minutes) {
    if (!vfs_ || ended() || state_ == State::Closing) {
        return;
    }
    const PendingLock lock{reason, idle_minutes};
    if (busy()) {
        pending_lock_ = lock;  // _finish_work locks once the chain has ended
        return;
    }
    _lock_now(lock);
}

void VaultSession::_lock_now(PendingLock lock) {
    if (!vfs_) {
        return;
    }
    if (vfs_->is_dirty()) {
        _begin_work();
        ops_.save_vault(vfs_,
                        [this, lock](const SaveResult& r) { _on_saved_before_lock(r, lock); });
        return;
    }
    _secure_cleanup();
    view_.show_locked(lock.reason == LockReason::Idle
                          ? counted::idle_lock(lock.idle_minutes)
                          : QStringLiteral("Låst när sessionen låstes"));
}

void VaultSession::_on_saved_before_lock(const SaveResult& result, PendingLock lock) {
    if (result.success) {
        _finish_work();
        if (!ended() && state_ == State::Idle) {
            _lock_now(lock);
        }
        return;
    }
    // The changes would be lost: the vault stays open, and the user is told why.
    view_.show_file_status(
        failure_message(QStringLiteral("Valvet låstes inte: kunde inte spara ändringar: %1"),
                        result),
        texts::RED);
    _finish_work();
}

}  // namespace dolbrix
