// The chains of background work that a session runs: create then open; add, save, then the
// offer of secure deletion; extract; remove then save. Each follow-up step starts from the
// completion call of the step before, so the steps of one chain never overlap.
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"
#include "ui/async_ops/async_worker.h"
#include "ui/gui/add_plan.h"
#include "ui/gui/counted_text.h"
#include "ui/gui/extraction_plan.h"
#include "ui/gui/failure_text.h"
#include "ui/gui/new_vault_check.h"
#include "ui/gui/session_texts.h"
#include "ui/gui/vault_session.h"

namespace dolbrix {
namespace {

using texts::GREEN;
using texts::IN_PROGRESS;
using texts::ORANGE;
using texts::RED;

// Uses the encoding the platform has for file names, so the path reaches the file system as Qt
// itself would write it. base_name goes the opposite way with decodeName.
std::filesystem::path to_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// QString::toStdString gives UTF-8 whatever the platform's file name encoding is. The strings
// converted here are paths inside the vault, not on disk, so to_path is not the right helper for
// them.
std::vector<std::string> to_std(const QStringList& texts) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString& t : texts) {
        out.push_back(t.toStdString());
    }
    return out;
}

// Whether a vault lies at the path now; false when nobody can tell.
bool vault_now_at(const QString& path) {
    try {
        return target_file_at(to_path(path)) == TargetFile::vault;
    } catch (...) {
        return false;
    }
}

// Every original by its full path: after a folder was added, names alone would not tell which
// of the files of one name would be wiped. A long list scrolls in the question (see Dialogs).
QString secure_delete_offer_text(const std::vector<std::string>& paths) {
    QStringList lines{QStringLiteral("Filerna har lagts till i valvet."), QString(),
                      counted::secure_delete_question(paths.size()), QString(),
                      QStringLiteral("Filer:")};
    for (const std::string& path : paths) {
        lines << QFile::decodeName(QByteArray::fromStdString(path));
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

void VaultSession::create(const QString& vault_path, const QString& password, NewVaultTarget target,
                          int format) {
    if (!_accepts_requests()) {
        return;
    }
    vault_path_ = vault_path;
    _store_password(password);
    // The operation's progress dialog shows meanwhile; the status line stays as it is.
    _begin_work();
    ops_.create_vault(
        to_path(vault_path), _password_for_operation(),
        [this](const CreateResult& r) { _on_vault_created(r); }, target, format);
}

void VaultSession::_on_vault_created(const CreateResult& result) {
    if (!result.success) {
        // A vault that appeared at the path while the user typed the password stays as it is;
        // the user is told as if it had been there when the name was chosen.
        view_.show_login_status(
            vault_now_at(*vault_path_)
                ? vault_exists_text(*vault_path_)
                : failure_message(QStringLiteral("Kunde inte skapa valv: %1"), result),
            RED);
        _finish_work();
        return;
    }
    // The new vault exists on disk now: from here on, confirming on the login screen opens
    // it, and can never write an empty vault over it.
    view_.vault_created(*vault_path_);
    _progress_on_login(QStringLiteral("Öppnar valv..."));
    // Read back through the file system that made it, which holds its lock and its key.
    _start_open(result.value);
}

void VaultSession::open(const QString& vault_path, const QString& password) {
    if (!_accepts_requests()) {
        return;
    }
    // Comes before the path and password are stored and before _begin_work, so a missing file
    // leaves the session as it was and there is no work to finish.
    if (!QFileInfo::exists(vault_path)) {
        _report_missing_vault(vault_path);
        return;
    }
    vault_path_ = vault_path;
    _store_password(password);
    _begin_work();
    _progress_on_login(QStringLiteral("Öppnar valv..."));
    _start_open();
}

bool VaultSession::check_vault_to_open(const QString& vault_path) {
    if (!QFileInfo::exists(vault_path)) {
        _report_missing_vault(vault_path);
        return false;
    }
    try {
        VirtualFileSystem::check_vault_file(to_path(vault_path));
        return true;
    } catch (...) {
        const OperationResult failure = failure_from_current_exception();
        // A vault that another program holds is a vault all the same: its password is asked,
        // and the open says it is in use, so that it opens once the other program lets go.
        if (failure.error_kind == ErrorKind::vault_in_use) {
            return true;
        }
        _report_open_failure(failure);
        return false;
    }
}

void VaultSession::_report_missing_vault(const QString& vault_path) {
    view_.show_login_status(
        QStringLiteral("Valvfilen finns inte: %1").arg(QFileInfo(vault_path).fileName()), RED);
}

template <class R>
void VaultSession::_report_open_failure(const R& result) {
    view_.show_login_status(failure_message(QStringLiteral("Kunde inte öppna valv: %1"), result),
                            RED);
}

void VaultSession::_start_open(std::shared_ptr<VirtualFileSystem> made) {
    auto opened = [this](const OpenResult& r) { _on_vault_opened(r); };
    auto step = [this](const QString& text) { _open_step(text); };
    auto figure = [this](const ProgressFigure& f) { _open_figure(f); };
    if (made) {
        ops_.open_vault(std::move(made), opened, step, figure);
        return;
    }
    ops_.open_vault(to_path(*vault_path_), _password_for_operation(), opened, step, figure);
}

void VaultSession::_open_step(const QString& text) {
    // The figure belongs to the step that reads the vault; a new step starts without one.
    step_text_ = text;
    figure_.reset();
    _progress_on_login(text);
}

// Only the newest figure is kept; the whole line is rebuilt from it and the step text that
// _open_step or update_progress stored last.
void VaultSession::_open_figure(const ProgressFigure& figure) {
    figure_ = figure;
    _progress_on_login(_with_figure());
}

QString VaultSession::_with_figure() const {
    return figure_ ? step_text_ + QStringLiteral(" ") + figure_text(*figure_) : step_text_;
}

void VaultSession::_on_vault_opened(const OpenResult& result) {
    if (!result.success || !result.value) {
        _report_open_failure(result);
        view_.open_failed();
        _finish_work();
        return;
    }
    vfs_ = result.value;
    view_.show_file_view(*vfs_);
    _after_open();
}

// ---- Add, save, offer of secure deletion ----

bool VaultSession::refuses_changes() {
    // With no vault open the answer is false, so callers test vfs_ themselves first. On true the
    // user has been told, and the caller just returns.
    if (!vfs_ || !vfs_->is_read_only()) {
        return false;
    }
    view_.show_file_status(QStringLiteral("Valvet är skrivskyddat"), RED);
    return true;
}

bool VaultSession::_refuses_splitting_links() {
    // Every save follows a change asked for here, so this comes before the first save; once
    // saved, the file has one name and nothing is asked again.
    const std::size_t names = vfs_ ? vfs_->vault_link_count() : 0;
    if (names <= 1 || view_.ask_split_links(names)) {
        return false;
    }
    view_.show_file_status(QStringLiteral("Ingen ändring gjordes"), RED);
    return true;
}

void VaultSession::add(const std::vector<std::filesystem::path>& file_paths) {
    if (!vfs_ || !_accepts_requests() || refuses_changes() || _refuses_splitting_links()) {
        return;
    }
    // Names the vault holds already are asked about before any work starts, so that "Avbryt"
    // leaves nothing half-done; the chain counts as running meanwhile.
    _begin_work();
    std::optional<AddPlan> plan = plan_add(ops_.window(), *vfs_, file_paths);
    if (!plan) {
        view_.show_file_status(QStringLiteral("Tillägg avbrutet"), ORANGE);
        _finish_work();
        return;
    }
    if (plan->refused) {
        _on_files_added(*plan->refused);
        return;
    }
    if (plan->items.empty()) {
        view_.show_file_status(QStringLiteral("Inga filer tillagda"), ORANGE);
        _finish_work();
        return;
    }
    view_.show_file_status(QStringLiteral("Lägger till %1 fil(er)...").arg(plan->items.size()),
                           IN_PROGRESS);
    count_kind_ = CountKind::Add;
    ops_.add_planned_files(
        vfs_, std::move(plan->items), [this](const AddResult& r) { _on_files_added(r); },
        [this](int current, int total) { update_progress(current, total); },
        [this](const ProgressFigure& figure) { _file_figure(figure); });
}

void VaultSession::update_progress(int current, int total) {
    // The figure is of the whole batch, so it stays from one file to the next.
    step_text_ = count_kind_ == CountKind::Add
                     ? QStringLiteral("Lägger till fil %1/%2...").arg(current).arg(total)
                     : QStringLiteral("Extraherar fil %1/%2...").arg(current).arg(total);
    _progress_on_file_view(_with_figure(), IN_PROGRESS);
}

void VaultSession::_file_figure(const ProgressFigure& figure) {
    figure_ = figure;
    _progress_on_file_view(_with_figure(), IN_PROGRESS);
}

void VaultSession::_on_files_added(const AddResult& result) {
    if (!result.success) {
        view_.show_file_status(failure_message(QStringLiteral("Fel vid tillägg: %1"), result), RED);
        _finish_work();
        return;
    }
    added_file_paths_ = result.value.original_paths;
    _progress_on_file_view(
        QStringLiteral("✓ %1 fil(er) tillagda, sparar...").arg(result.value.vault_paths.size()),
        IN_PROGRESS);
    ops_.save_vault(vfs_, [this](const SaveResult& r) { _on_vault_saved_after_add(r); });
}

void VaultSession::_on_vault_saved_after_add(const SaveResult& result) {
    if (!result.success) {
        view_.show_file_status(failure_message(QStringLiteral("Fel vid sparande: %1"), result),
                               RED);
        _finish_work();
        return;
    }
    view_.refresh_files(*vfs_);
    if (added_file_paths_.empty()) {
        view_.show_file_status(QStringLiteral("Filer tillagda och sparade!"), GREEN);
        _finish_work();
        return;
    }
    _offer_secure_delete();
}

void VaultSession::_offer_secure_delete() {
    // The session's work is still under way while the question is shown; a no ends it, a yes
    // carries it on into the deletion.
    if (!view_.ask_secure_delete(secure_delete_offer_text(added_file_paths_))) {
        view_.show_file_status(QStringLiteral("Filer tillagda och sparade!"), GREEN);
        added_file_paths_.clear();
        _finish_work();
        return;
    }
    _progress_on_file_view(
        QStringLiteral("Säkerhetsraderar %1 fil(er)...").arg(added_file_paths_.size()), ORANGE);
    // The operation gets a list of its own, converted from strings to paths. The member stays
    // filled until the completion call clears it.
    std::vector<std::filesystem::path> paths(added_file_paths_.begin(), added_file_paths_.end());
    ops_.secure_delete_files(
        std::move(paths), [this](const DeleteResult& r) { _on_secure_delete_complete(r); },
        [this](int current, int total) {
            _progress_on_file_view(
                QStringLiteral("Säkerhetsraderar fil %1/%2...").arg(current).arg(total), ORANGE);
        });
}

void VaultSession::_on_secure_delete_complete(const DeleteResult& result) {
    if (result.success) {
        const std::size_t succeeded = result.value.success.size();
        const std::size_t failed = result.value.failed.size();
        if (failed > 0) {
            view_.show_warning(QStringLiteral("Delvis lyckad radering"),
                               QStringLiteral("%1 fil(er) raderade.\n%2 fil(er) kunde "
                                              "inte raderas.")
                                   .arg(succeeded)
                                   .arg(failed));
            view_.show_file_status(
                QStringLiteral("%1 fil(er) raderade, %2 misslyckades").arg(succeeded).arg(failed),
                ORANGE);
        } else {
            view_.show_file_status(QStringLiteral("✓ %1 fil(er) säkerhetsraderade!").arg(succeeded),
                                   GREEN);
        }
    } else {
        view_.show_file_status(failure_message(QStringLiteral("Fel vid radering: %1"), result),
                               RED);
    }
    added_file_paths_.clear();
    _finish_work();
}

// ---- Extract ----

void VaultSession::extract(const ExtractionPlan& plan, const QString& target_folder) {
    if (!vfs_ || !_accepts_requests()) {
        return;
    }
    _begin_work();
    count_kind_ = CountKind::Extract;
    if (plan.refused) {
        _on_files_extracted(*plan.refused, 0);
        return;
    }
    ops_.extract_named_files(
        vfs_, plan.items, QFile::encodeName(target_folder).toStdString(),
        [this, skipped = plan.skipped](const ExtractResult& r) { _on_files_extracted(r, skipped); },
        [this](int current, int total) { update_progress(current, total); },
        [this](const ProgressFigure& figure) { _file_figure(figure); });
}

void VaultSession::extraction_cancelled() {
    // While other work runs, its progress text stays on the status line and the cancellation goes
    // unmentioned.
    if (_accepts_requests()) {
        view_.show_file_status(QStringLiteral("Extrahering avbruten"), ORANGE);
    }
}

void VaultSession::_on_files_extracted(const ExtractResult& result, int skipped) {
    if (result.success) {
        const auto count = result.value.size();
        view_.show_file_status(skipped > 0
                                   ? QStringLiteral("✓ %1 fil(er) extraherade, %2 hoppades över!")
                                         .arg(count)
                                         .arg(skipped)
                                   : QStringLiteral("✓ %1 fil(er) extraherade!").arg(count),
                               GREEN);
    } else {
        view_.show_file_status(failure_message(QStringLiteral("Fel vid extrahering: %1"), result),
                               RED);
    }
    _finish_work();
}

// ---- Remove, save ----

void VaultSession::remove(const QStringList& vault_paths) {
    if (!vfs_ || !_accepts_requests() || refuses_changes() || _refuses_splitting_links()) {
        return;
    }
    _begin_work();
    ops_.remove_files(vfs_, to_std(vault_paths),
                      [this](const RemoveResult& r) { _on_files_deleted(r); });
}

void VaultSession::_on_files_deleted(const RemoveResult& result) {
    if (!result.success) {
        view_.show_file_status(failure_message(QStringLiteral("Fel vid borttagning: %1"), result),
                               RED);
        _finish_work();
        return;
    }
    ops_.save_vault(vfs_, [this](const SaveResult& r) { _on_vault_saved_after_delete(r); });
    _progress_on_file_view(
        QStringLiteral("%1 fil(er) borttagna, sparar...").arg(result.value.size()), GREEN);
}

void VaultSession::_on_vault_saved_after_delete(const SaveResult& result) {
    if (result.success) {
        view_.refresh_files(*vfs_);
        view_.show_file_status(QStringLiteral("Filer borttagna och sparade!"), GREEN);
    } else {
        view_.show_file_status(failure_message(QStringLiteral("Fel vid sparande: %1"), result),
                               RED);
    }
    _finish_work();
}

}  // namespace dolbrix
