// How the main window carries out what its session asks: status lines, screen changes and
// the questions to the user.
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include "core/vfs/vfs.h"
#include "ui/dialogs.h"
#include "ui/gui/idle_timer.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/recent_vaults.h"
#include "ui/gui/session_texts.h"
#include "ui/gui/theme.h"
#include "ui/gui/vault_app.h"
#include "ui/size_text.h"

namespace dolbrix {

// Both screens are told, not just the one in view: an open starts on the login screen and ends on
// the file view, so telling one alone would leave the other refusing work.
void VaultApp::set_busy(bool busy) {
    login_screen->set_busy(busy);
    main_interface->set_busy(busy);
    // The idle timer fires once; a lock that did not happen (its save failed) is tried again
    // after the next idle period.
    if (!busy && session_->vfs() && !idle_timer_->armed()) {
        // After a log-out that saved first, the clean-up has already dropped the file system when
        // the chain ends, so the timer stays off as forget_files() left it.
        idle_timer_->arm();
    }
}

void VaultApp::show_login_status(const QString& text, const QString& colour) {
    // Work in progress is bold on the login screen; everything else keeps the line's font.
    if (colour == texts::IN_PROGRESS) {
        // The colour doubles as the mark of running work: a progress text passed with another
        // colour would not be bold.
        theme::set_status_bold(login_screen->status_label, text, colour);
    } else {
        theme::set_status(login_screen->status_label, text, colour);
    }
    _status_written(login_screen->status_label);
}

void VaultApp::show_file_status(const QString& text, const QString& colour) {
    main_interface->show_status(text, colour);
    _status_written(main_interface->status_label);
}

// Every status write in these methods ends here, after the label has its new text. Having no
// observer is normal.
void VaultApp::_status_written(QLabel* label) {
    if (status_observer_) {
        status_observer_(label);
    }
}

// While a close is deferred, the session puts its waiting text on the line this picks: the login
// line during an open, the file line during an add.
bool VaultApp::file_view_shown() const {
    return current_screen_ == main_interface;
}

void VaultApp::_show_title(const std::optional<QString>& open_vault) {
    // The base name only: the folders above it are nobody's business on a shared screen.
    setWindowTitle(open_vault
                       ? QStringLiteral("%1 – Dolbrix").arg(QFileInfo(*open_vault).fileName())
                       : QStringLiteral("Dolbrix"));
}

void VaultApp::vault_created(const QString& vault_path) {
    // Remembered before the open that follows, so the new vault is listed even if that open fails.
    recent_vaults::remember(vault_path);
    login_screen->switch_to_open(vault_path);
}

void VaultApp::open_failed() {
    // No status is written here: the session has just put the reason for the failure on the login
    // line, and it must stay readable.
    login_screen->password_entry->clear();
    _show_title(std::nullopt);
}

void VaultApp::show_file_view(const VirtualFileSystem& vfs) {
    // This tests whether the session holds a path, not whether the path is empty.
    if (const std::optional<QString>& path = session_->vault_path()) {
        recent_vaults::remember(*path);
    }
    _show_title(session_->vault_path());
    _place_screen(main_interface);
    main_interface->show_files(vfs.files());
    // The opening chain is still running here; when it ends, set_busy(false) finds the timer armed
    // and leaves it alone.
    idle_timer_->arm();
}

void VaultApp::refresh_files(const VirtualFileSystem& vfs) {
    main_interface->show_files(vfs.files());
}

// Runs during clean-up, when the session has already wiped and released the file system, so
// nothing here may reach for it. It also runs when a close comes with no vault open.
void VaultApp::forget_files() {
    idle_timer_->disarm();
    main_interface->clear_files();
}

void VaultApp::show_logged_out() {
    _show_title(std::nullopt);
    _place_screen(login_screen);
    login_screen->clear_password();
    login_screen->show_status(QStringLiteral("Utloggad"), texts::GREEN);
    // The login screen's own show_status() goes round show_login_status(), so the observer has to
    // be told separately.
    _status_written(login_screen->status_label);
}

void VaultApp::show_locked(const QString& text) {
    _show_title(std::nullopt);
    _place_screen(login_screen);
    login_screen->clear_password();
    login_screen->show_status(text, texts::IN_PROGRESS);
    _status_written(login_screen->status_label);
}

SessionView::SaveChoice VaultApp::ask_save_before(Leaving leaving) {
    const QString text =
        leaving == Leaving::LogOut
            ? QStringLiteral("Det finns osparade ändringar. Vill du spara innan du loggar ut?")
            : QStringLiteral("Det finns osparade ändringar. Vill du spara innan du stänger?");
    // The session may be locked or ended while the question is open. Only the answer is returned,
    // and the session checks its own state before acting on it.
    switch (
        Dialogs::current().ask_yes_no_cancel(this, QStringLiteral("Osparade ändringar"), text)) {
        case Dialogs::Answer::Yes:
            return SaveChoice::Save;
        case Dialogs::Answer::No:
            return SaveChoice::Discard;
        case Dialogs::Answer::Cancel:
            // Cancel falls through to Stay, the choice that neither saves nor wipes.
            break;
    }
    return SaveChoice::Stay;
}

// Asked once a save has failed: true makes the session wipe the vault with its changes unsaved,
// false keeps it open.
bool VaultApp::ask_leave_anyway(Leaving leaving) {
    const QString text = leaving == Leaving::LogOut
                             ? QStringLiteral("Logga ut ändå? Osparade ändringar går förlorade.")
                             : QStringLiteral("Stänga ändå? Osparade ändringar går förlorade.");
    return Dialogs::current().ask_yes_no(this, QStringLiteral("Osparade ändringar"), text, true);
}

bool VaultApp::ask_secure_delete(const QString& text) {
    return Dialogs::current().ask_yes_no(this, QStringLiteral("Säkerhetsradera originalfiler?"),
                                         text, true);
}

bool VaultApp::ask_split_links(std::size_t names) {
    const QString text = QStringLiteral(
                             "Valvfilen har %1 namn (hårda länkar). När valvet "
                             "sparas får bara det här namnet det nya innehållet: de "
                             "andra namnen behåller den gamla filen, som då blir ett "
                             "valv för sig.\n\nÄndra valvet ändå?")
                             .arg(names);
    const QStringList buttons{QStringLiteral("Ändra ändå"), QStringLiteral("Avbryt")};
    // The answer is a position in `buttons`: 0 is "Ändra ändå", and any other result refuses the
    // change. Reordering the buttons means changing this comparison too.
    return Dialogs::current().ask_choice(this, QStringLiteral("Valvfilen har flera namn"), text,
                                         buttons, 1) == 0;
}

bool VaultApp::ask_upgrade(std::uint64_t file_bytes) {
    const QString text =
        QStringLiteral(
            "Valvet är i format 1: varje ändring skriver om hela filen (%1). I format 2 "
            "kostar en ändring bara det som ändras, och valvet öppnas snabbare.\n\n"
            "Program som bara läser format 1 kan inte längre öppna filen efter "
            "uppgraderingen.")
            .arg(size_text(file_bytes));
    const QStringList buttons{QStringLiteral("Uppgradera"), QStringLiteral("Inte nu")};
    // As in ask_split_links(), only position 0 agrees; "Inte nu" is 1 and leaves the file in
    // format 1.
    return Dialogs::current().ask_choice(this, QStringLiteral("Uppgradera valvet?"), text, buttons,
                                         1) == 0;
}

// A close can arrive while the error is showing, so after a failed save the session checks whether
// it has ended once this returns.
void VaultApp::show_error(const QString& title, const QString& text) {
    Dialogs::current().error(this, title, text);
}

void VaultApp::show_warning(const QString& title, const QString& text) {
    Dialogs::current().warning(this, title, text);
}

void VaultApp::show_information(const QString& title, const QString& text) {
    Dialogs::current().information(this, title, text);
}

}  // namespace dolbrix
