#include "ui/gui/vault_session.h"
#include "ui/gui/failure_text.h"

#include <QStringEncoder>
#include <utility>

#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"
#include "ui/gui/session_texts.h"

namespace dolbrix {

VaultSession::VaultSession(SessionView& view, AsyncOperations& ops) : view_(view), ops_(ops) {}

VaultSession::~VaultSession() {
    // The blob is wiped by its allocator when the last holder lets go; the password is ours.
    _wipe_password();
}

bool VaultSession::busy() const {
    return state_ == State::Working || state_ == State::ClosePending || state_ == State::Closing;
}

// ---- Work in progress, close, interrupt ----

void VaultSession::_begin_work() {
    state_ = State::Working;
    step_text_.clear();
    figure_.reset();
    view_.set_busy(true);
}

void VaultSession::_finish_work() {
    if (ended()) {
        return;
    }
    const bool close_waits = state_ == State::ClosePending;
    state_ = State::Idle;
    view_.set_busy(false);
    if (close_waits) {
        pending_lock_.reset();  // the close wipes everything anyway
        _close_now();
    } else if (pending_lock_) {
        const PendingLock lock = *pending_lock_;
        pending_lock_.reset();
        _lock_now(lock);
    }
}

void VaultSession::request_close() {
    switch (state_) {
        case State::Ended:
        case State::Closing:
            return;
        case State::Working:
        case State::ClosePending:
            state_ = State::ClosePending;
            _show_waiting();
            return;
        case State::Idle:
            _close_now();
            return;
    }
}

void VaultSession::request_interrupt() {
    interrupted_ = true;
    request_close();
}

void VaultSession::_close_now() {
    if (!interrupted_ && vfs_ && vfs_->is_dirty()) {
        const SessionView::SaveChoice choice = view_.ask_save_before(SessionView::Leaving::Close);
        if (ended()) {
            return;
        }
        if (choice == SessionView::SaveChoice::Save) {
            state_ = State::Closing;
            view_.set_busy(true);
            ops_.save_vault(vfs_, [this](const SaveResult& r) { _on_saved_before_close(r); });
            return;
        }
        if (choice == SessionView::SaveChoice::Stay) {
            return;
        }
    }
    _secure_cleanup();
    _end();
}

void VaultSession::_on_saved_before_close(const SaveResult& result) {
    if (result.success) {
        // Saved: the window goes; the file system goes with the process.
        _end();
        return;
    }
    if (_leave_despite_failed_save(SessionView::Leaving::Close, result)) {
        _secure_cleanup();
        _end();
        return;
    }
    // The vault stays open with its changes unsaved.
    _finish_work();
}

bool VaultSession::_leave_despite_failed_save(SessionView::Leaving leaving,
                                              const SaveResult& result) {
    // An interrupt ends the program without questions, also one that came meanwhile.
    if (interrupted_) {
        return true;
    }
    view_.show_error(QStringLiteral("Sparfel"),
                     failure_message(QStringLiteral("Kunde inte spara ändringar: %1"), result));
    if (ended()) {
        return false;
    }
    const bool leave = view_.ask_leave_anyway(leaving);
    return leave || interrupted_;
}

void VaultSession::_end() {
    if (ended()) {
        return;
    }
    state_ = State::Ended;
    view_.end();
}

// ---- Log-out and clean-up ----

void VaultSession::log_out() {
    if (!_accepts_requests()) {
        return;
    }
    if (vfs_ && vfs_->is_dirty()) {
        const SessionView::SaveChoice choice = view_.ask_save_before(SessionView::Leaving::LogOut);
        // A lock may have come while the question was open: then there is nothing left to do.
        if (ended() || !vfs_) {
            return;
        }
        if (choice == SessionView::SaveChoice::Save) {
            _begin_work();
            ops_.save_vault(vfs_, [this](const SaveResult& r) { _on_logout_after_save(r); });
            return;
        }
        if (choice == SessionView::SaveChoice::Stay) {
            return;
        }
    }
    _perform_logout();
}

void VaultSession::_on_logout_after_save(const SaveResult& result) {
    if (result.success || _leave_despite_failed_save(SessionView::Leaving::LogOut, result)) {
        _perform_logout();
    }
    _finish_work();
}

void VaultSession::_perform_logout() {
    _secure_cleanup();
    view_.show_logged_out();
}

void VaultSession::_secure_cleanup() {
    if (vfs_) {
        // In place, and the vault's lock goes now: a worker still running may hold the file
        // system, and this window, the command-line tool or another program must be able to
        // open the vault again at once.
        vfs_->wipe();
        vfs_.reset();
    }
    view_.forget_files();
    _wipe_password();
    vault_path_.reset();
    added_file_paths_.clear();
}

// ---- Status lines ----

void VaultSession::_progress_on_login(const QString& text) {
    if (close_pending()) {
        _show_waiting();
    } else {
        view_.show_login_status(text, texts::IN_PROGRESS);
    }
}

void VaultSession::_progress_on_file_view(const QString& text, const QString& colour) {
    if (close_pending()) {
        _show_waiting();
    } else {
        view_.show_file_status(text, colour);
    }
}

void VaultSession::_show_waiting() {
    const QString waiting = QStringLiteral("Väntar på att pågående åtgärd ska slutföras...");
    if (view_.file_view_shown()) {
        view_.show_file_status(waiting, texts::IN_PROGRESS);
    } else {
        view_.show_login_status(waiting, texts::IN_PROGRESS);
    }
}

// ---- The password ----

SecureBytes VaultSession::_utf8_secret(const QString& password) {
    // Encoded straight into the cleansing buffer: no intermediate QByteArray to leave behind.
    QStringEncoder to_utf8(QStringEncoder::Utf8);
    SecureBytes utf8(static_cast<std::size_t>(to_utf8.requiredSpace(password.size())));
    char* const begin = reinterpret_cast<char*>(utf8.data());
    char* const end = to_utf8.appendToBuffer(begin, password);
    utf8.resize(static_cast<std::size_t>(end - begin));
    return utf8;
}

void VaultSession::_store_password(const QString& password) {
    _wipe_password();
    password_.emplace(_utf8_secret(password));
}

void VaultSession::_wipe_password() {
    // The buffer's allocator wipes the block as it is released.
    password_.reset();
}

SecretText VaultSession::_password_for_operation() const {
    if (!password_) {
        return {};
    }
    return SecretText(SecureBytes(password_->begin(), password_->end()));
}

}  // namespace dolbrix
