// The chains of background work that VaultApp runs: create then open; add, save, then the
// offer of secure deletion; extract; remove then save. Each follow-up step starts from the
// completion call of the step before, so the steps of one chain never overlap.
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>

#include "core/vfs/vfs.h"
#include "ui/dialogs.h"
#include "ui/gui/extraction_plan.h"
#include "ui/gui/failure_text.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

// Names as theme::color() reads them: "green" is X11's #00FF00, while "red" and "orange" come from
// Qt's own table. Orange marks secure deletion under way, a partly failed deletion and a cancelled
// extraction.
const QString IN_PROGRESS = QStringLiteral("#00CED1");
const QString GREEN = QStringLiteral("green");
const QString RED = QStringLiteral("red");
const QString ORANGE = QStringLiteral("orange");

// Uses the system's file name encoding, so that a name with letters such as "å" reaches the same
// file as it does through Qt.
std::filesystem::path to_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

// The one place where the window words a failed operation: the engine's message, except for
// the failures it has words of its own for.
QString VaultApp::error_text(const OperationResult& result) {
    return failure_text(result);
}

namespace {

// Converts to UTF-8 whatever the system's encoding is. These are paths inside the vault, so they
// do not go through to_path().
std::vector<std::string> to_std(const QStringList& texts) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString& t : texts) {
        out.push_back(t.toStdString());
    }
    return out;
}

// Undoes the file name encoding and keeps the last component only, so the question lists names
// without their folders.
QString base_name(const std::string& path) {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
}

// Builds the question with at most five names but the full count. Seven paths give five names and
// "... och 2 fler"; exactly five give no such line. The empty strings in the list become blank
// lines when it is joined.
QString secure_delete_offer_text(const std::vector<std::string>& paths) {
    constexpr std::size_t SHOWN = 5;
    QStringList lines{QStringLiteral("Filerna har lagts till i valvet."), QString(),
                      QStringLiteral("Vill du säkerhetsradera de %1 originalfilerna från systemet?")
                          .arg(paths.size()),
                      QString(), QStringLiteral("Filer:")};
    for (std::size_t i = 0; i < paths.size() && i < SHOWN; ++i) {
        lines << base_name(paths[i]);
    }
    if (paths.size() > SHOWN) {
        lines << QStringLiteral("... och %1 fler").arg(paths.size() - SHOWN);
    }
    lines << QString() << QStringLiteral("⚠️ VARNING:")
          << QStringLiteral("- Filerna kommer att skrivas över med nollor innan de raderas")
          << QStringLiteral("- Detta kan INTE ångras!")
          << QStringLiteral(
                 "- Säkerhetsradering på SSD kan INTE garanteras på grund av wear leveling!");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// ---- Create and open ----

void VaultApp::create_vault_at_path(const QString& vault_path, const QString& password) {
    if (busy_ || ended_) {
        return;
    }
    // Path and password are stored before the operation starts, because the open step that follows
    // reads them from the window and not from these arguments.
    vault_path_ = vault_path;
    _store_password(password);
    // The operation's progress dialog shows meanwhile; the status line stays as it is.
    _begin_work();
    async_ops->create_vault(to_path(vault_path), _password_for_operation(),
                            [this](const OperationResult& r) { _on_vault_created(r); });
}

// Second step of the create chain. Success does not call _finish_work(), since opening belongs to
// the same piece of work. In this and the other chains, each path that ends the chain calls
// _finish_work() once, and a new early return has to do the same.
void VaultApp::_on_vault_created(const OperationResult& result) {
    if (!result.success) {
        _login_status(QStringLiteral("Kunde inte skapa valv: %1").arg(error_text(result)), RED);
        _finish_work();
        return;
    }
    // The new vault exists on disk now: from here on, confirming on the login screen opens
    // it, and can never write an empty vault over it.
    login_screen->switch_to_open(*vault_path_);
    _progress_on_login(QStringLiteral("Öppnar valv..."));
    _start_open();
}

void VaultApp::open_vault_at_path(const QString& vault_path, const QString& password) {
    if (busy_ || ended_) {
        return;
    }
    // Checked before anything is stored, so a missing file leaves the remembered path and password
    // as they were and starts no work.
    if (!QFileInfo::exists(vault_path)) {
        _login_status(
            QStringLiteral("Valvfilen finns inte: %1").arg(QFileInfo(vault_path).fileName()), RED);
        return;
    }
    vault_path_ = vault_path;
    _store_password(password);
    _begin_work();
    _progress_on_login(QStringLiteral("Öppnar valv..."));
    _start_open();
}

// Shared end of creating and opening: a new vault is read back from disk just as an existing one
// is. The caller must have set vault_path_, which is dereferenced here, and must have called
// _begin_work().
void VaultApp::_start_open() {
    async_ops->open_vault(
        to_path(*vault_path_), _password_for_operation(),
        [this](const OperationResult& r) { _on_vault_opened(r); },
        [this](const QString& text) { update_open_progress(text); });
}

void VaultApp::update_open_progress(const QString& text) {
    _progress_on_login(text);
}

void VaultApp::_on_vault_opened(const OperationResult& result) {
    const auto* opened = result.get_if<std::shared_ptr<VirtualFileSystem>>();
    // Success alone is not enough: a result holding another type, or a null pointer, counts as a
    // failure too. This way vfs_ is only ever set here to a usable object.
    if (!result.success || opened == nullptr || !*opened) {
        _login_status(QStringLiteral("Kunde inte öppna valv: %1").arg(error_text(result)), RED);
        // After a failed attempt the password has to be typed again.
        login_screen->password_entry->clear();
        _finish_work();
        return;
    }
    // Must be set before the file view is shown, because _show_main_interface() lists the files
    // through vfs_.
    vfs_ = *opened;
    _show_main_interface();
    _finish_work();
}

void VaultApp::_show_main_interface() {
    _place_screen(main_interface);
    main_interface->show_files(vfs_->files());
}

// ---- Add, save, offer of secure deletion ----

bool VaultApp::refuses_changes() {
    // Answers false when no vault is open, so callers test vfs_ on their own. A true answer has a
    // side effect: the reason is written on the status line.
    if (!vfs_ || !vfs_->is_read_only()) {
        return false;
    }
    _file_status(QStringLiteral("Valvet är skrivskyddat"), RED);
    return true;
}

void VaultApp::add_files_to_vault(const std::vector<std::filesystem::path>& file_paths) {
    // The read-only test stands last because it writes a status text. While other work is running
    // the guard stops earlier, and that work's status is not overwritten.
    if (!vfs_ || busy_ || ended_ || refuses_changes()) {
        return;
    }
    _begin_work();
    _file_status(QStringLiteral("Lägger till %1 fil(er)...").arg(file_paths.size()), IN_PROGRESS);
    // Adding and extracting share update_progress(), which picks its words by this field, so it is
    // set before the operation can report.
    count_kind_ = CountKind::Add;
    async_ops->add_files(
        vfs_, file_paths, [this](const OperationResult& r) { _on_files_added(r); },
        [this](int current, int total) { update_progress(current, total); });
}

// Third of seven files reads "Lägger till fil 3/7..." while adding; with another kind the
// extraction wording is used.
void VaultApp::update_progress(int current, int total) {
    const QString text = count_kind_ == CountKind::Add
                             ? QStringLiteral("Lägger till fil %1/%2...").arg(current).arg(total)
                             : QStringLiteral("Extraherar fil %1/%2...").arg(current).arg(total);
    _progress_on_file_view(text, IN_PROGRESS);
}

// Second step of the add chain. A failure ends it without a save, so the vault file is not
// rewritten.
void VaultApp::_on_files_added(const OperationResult& result) {
    if (!result.success) {
        _file_status(QStringLiteral("Fel vid tillägg: %1").arg(error_text(result)), RED);
        _finish_work();
        return;
    }
    // A success without the expected payload counts as zero files and no originals. The vault is
    // still saved, but no deletion is offered afterwards.
    const auto* added = result.get_if<AddFilesResult>();
    added_file_paths_ = added != nullptr ? added->original_paths : std::vector<std::string>{};
    const std::size_t count = added != nullptr ? added->vault_paths.size() : 0;
    _progress_on_file_view(QStringLiteral("✓ %1 fil(er) tillagda, sparar...").arg(count),
                           IN_PROGRESS);
    async_ops->save_vault(vfs_, _password_for_operation(),
                          [this](const OperationResult& r) { _on_vault_saved_after_add(r); });
}

// The originals may be offered for deletion only from here on, once the save has succeeded.
// Offered any earlier, they could be wiped while the vault on disk still lacked them.
void VaultApp::_on_vault_saved_after_add(const OperationResult& result) {
    if (!result.success) {
        _file_status(QStringLiteral("Fel vid sparande: %1").arg(error_text(result)), RED);
        _finish_work();
        return;
    }
    // The view is redrawn after the save and not after the add, so after a failed save it keeps
    // the list it had.
    main_interface->show_files(vfs_->files());
    if (added_file_paths_.empty()) {
        _file_status(QStringLiteral("Filer tillagda och sparade!"), GREEN);
        _finish_work();
        return;
    }
    _offer_secure_delete();
}

// Expects at least one path in added_file_paths_; the caller has ruled out the empty case. The
// chain has not ended while the question is open, so both answers must lead to _finish_work(), a
// yes by way of the deletion's completion.
void VaultApp::_offer_secure_delete() {
    const bool yes =
        Dialogs::current().ask_yes_no(this, QStringLiteral("Säkerhetsradera originalfiler?"),
                                      secure_delete_offer_text(added_file_paths_), true);
    if (!yes) {
        _file_status(QStringLiteral("Filer tillagda och sparade!"), GREEN);
        // The list belongs to one add only. It is emptied whether the user declines or the
        // deletion has run, so no later question can name these files again.
        added_file_paths_.clear();
        _finish_work();
        return;
    }
    _progress_on_file_view(
        QStringLiteral("Säkerhetsraderar %1 fil(er)...").arg(added_file_paths_.size()), ORANGE);
    // The operation gets its own copy, and added_file_paths_ stays filled until the completion
    // clears it.
    std::vector<std::filesystem::path> paths(added_file_paths_.begin(), added_file_paths_.end());
    async_ops->secure_delete_files(
        std::move(paths), [this](const OperationResult& r) { _on_secure_delete_complete(r); },
        [this](int current, int total) { update_delete_progress(current, total); });
}

void VaultApp::update_delete_progress(int current, int total) {
    _progress_on_file_view(QStringLiteral("Säkerhetsraderar fil %1/%2...").arg(current).arg(total),
                           ORANGE);
}

// Last step of the add chain. The vault is already saved, so a failure here concerns only the
// original files.
void VaultApp::_on_secure_delete_complete(const OperationResult& result) {
    if (result.success) {
        const auto* report = result.get_if<DeletionReport>();
        const std::size_t succeeded = report != nullptr ? report->success.size() : 0;
        const std::size_t failed = report != nullptr ? report->failed.size() : 0;
        // The operation can succeed as a whole while single files fail. Three deleted and two
        // failed give a warning and the orange text "3 fil(er) raderade, 2 misslyckades". A
        // missing report counts as zero of both.
        if (failed > 0) {
            Dialogs::current().warning(this, QStringLiteral("Delvis lyckad radering"),
                                       QStringLiteral("%1 fil(er) raderade.\n%2 fil(er) kunde "
                                                      "inte raderas.")
                                           .arg(succeeded)
                                           .arg(failed));
            _file_status(
                QStringLiteral("%1 fil(er) raderade, %2 misslyckades").arg(succeeded).arg(failed),
                ORANGE);
        } else {
            _file_status(QStringLiteral("✓ %1 fil(er) säkerhetsraderade!").arg(succeeded), GREEN);
        }
    } else {
        _file_status(QStringLiteral("Fel vid radering: %1").arg(error_text(result)), RED);
    }
    added_file_paths_.clear();
    _finish_work();
}

// ---- Extract ----

void VaultApp::extract_files_from_vault(const QStringList& vault_paths,
                                        const QString& target_folder) {
    // refuses_changes() is not asked, because extraction leaves the vault as it is and a read-only
    // one allows it.
    if (!vfs_ || busy_ || ended_) {
        return;
    }
    // Asked here, before any work starts; the questions are modal, so check again after them.
    const std::optional<ExtractionPlan> plan =
        plan_extraction(this, vault_paths, to_path(target_folder));
    // Tested before the plan itself, so that a cancelled question writes no status if the vault
    // went away or other work began meanwhile.
    if (!vfs_ || busy_ || ended_) {
        return;
    }
    if (!plan) {
        _file_status(QStringLiteral("Extrahering avbruten"), ORANGE);
        return;
    }
    _begin_work();
    count_kind_ = CountKind::Extract;
    // The number of skipped files is copied into the completion call, since the plan is a local
    // variable that is gone when the operation ends.
    async_ops->extract_named_files(
        vfs_, plan->items, QFile::encodeName(target_folder).toStdString(),
        [this, skipped = plan->skipped](const OperationResult& r) {
            _on_files_extracted(r, skipped);
        },
        [this](int current, int total) { update_progress(current, total); });
}

// The count comes from the list of files written, not from the number requested. Four written and
// one skipped read "✓ 4 fil(er) extraherade, 1 hoppades över!"; with none skipped the second part
// is left out.
void VaultApp::_on_files_extracted(const OperationResult& result, int skipped) {
    if (result.success) {
        const auto* written = result.get_if<std::vector<std::string>>();
        const auto count = written ? written->size() : 0;
        _file_status(skipped > 0 ? QStringLiteral("✓ %1 fil(er) extraherade, %2 hoppades över!")
                                       .arg(count)
                                       .arg(skipped)
                                 : QStringLiteral("✓ %1 fil(er) extraherade!").arg(count),
                     GREEN);
    } else {
        _file_status(QStringLiteral("Fel vid extrahering: %1").arg(error_text(result)), RED);
    }
    _finish_work();
}

// ---- Remove, save ----

void VaultApp::delete_files_from_vault(const QStringList& vault_paths) {
    // Removal changes the vault, so it has the same guard as adding, with the read-only test last.
    if (!vfs_ || busy_ || ended_ || refuses_changes()) {
        return;
    }
    _begin_work();
    async_ops->remove_files(vfs_, to_std(vault_paths),
                            [this](const OperationResult& r) { _on_files_deleted(r); });
}

// The removal has so far changed only the vault in memory; the save started here carries it to
// disk. If the removal failed, nothing is saved.
void VaultApp::_on_files_deleted(const OperationResult& result) {
    if (!result.success) {
        _file_status(QStringLiteral("Fel vid borttagning: %1").arg(error_text(result)), RED);
        _finish_work();
        return;
    }
    // Points into the result, so it is used only within this call. Without a list the text counts
    // zero files, but the save runs all the same.
    const auto* removed = result.get_if<std::vector<std::string>>();
    async_ops->save_vault(vfs_, _password_for_operation(),
                          [this](const OperationResult& r) { _on_vault_saved_after_delete(r); });
    _progress_on_file_view(
        QStringLiteral("%1 fil(er) borttagna, sparar...").arg(removed ? removed->size() : 0),
        GREEN);
}

// As after adding, the list is redrawn only when the save succeeded. Both outcomes end the chain.
void VaultApp::_on_vault_saved_after_delete(const OperationResult& result) {
    if (result.success) {
        main_interface->show_files(vfs_->files());
        _file_status(QStringLiteral("Filer borttagna och sparade!"), GREEN);
    } else {
        _file_status(QStringLiteral("Fel vid sparande: %1").arg(error_text(result)), RED);
    }
    _finish_work();
}

}  // namespace dolbrix
