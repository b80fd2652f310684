/*
 * Turns the chosen files into the list of what an add will store, settling each taken vault path
 * on the way. Every path is normalized and looked up both in the vault and in the set of paths
 * planned so far. A free path goes straight into the list; a taken one is put to the user with a
 * numbered alternative already worked out, unless an earlier answer covers all later clashes. The
 * vault is only read here: a replacement is just marked on its item.
 */
#include "ui/gui/add_plan.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <set>
#include <string>

#include "core/io/numbered_name.h"
#include "core/vfs/extraction_name.h"
#include "core/vfs/vfs.h"
#include "ui/async_ops/async_worker.h"
#include "ui/dialogs.h"

namespace dolbrix {
namespace {

QString shown(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The first numbered form of `key` ("/a/rapport (2).txt") that neither the vault nor the plan
// holds.
std::string free_numbered_path(const std::string& key, const VirtualFileSystem& vfs,
                               const std::set<std::string>& planned) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0: the folder is then empty and the
    // whole key is the name.
    const std::size_t slash = key.rfind('/');
    const std::string folder = key.substr(0, slash + 1);
    const std::string name = key.substr(slash + 1);
    // The vault and the plan hold finitely many names, so the number reaches a free one.
    for (unsigned number = 2;; ++number) {
        // If the vault holds "/a/rapport (2).txt" and the plan "/a/rapport (3).txt", the result
        // for "/a/rapport.txt" is "/a/rapport (4).txt".
        std::string candidate = folder + numbered_file_name(name, number);
        if (!vfs.file_exists(candidate) && planned.count(candidate) == 0) {
            return candidate;
        }
    }
}

AddClashAnswer ask(QWidget* parent, const AddItem& item, const std::string& key,
                   const std::string& numbered, bool in_vault) {
    const QString first =
        in_vault
            ? QStringLiteral("Filen %1 finns redan i valvet.").arg(shown(key))
            : QStringLiteral("Flera av de valda filerna hamnar som %1 i valvet.").arg(shown(key));
    // The three texts go into one arg call, which fills all places at once: a file name that
    // itself contains "%2" is then left as it is.
    return Dialogs::current().ask_add_clash(
        parent, QStringLiteral("Filen finns redan i valvet"),
        QStringLiteral("%1\n\nVill du ersätta den med %2?\n\nMed \"Behåll båda\" läggs den nya "
                       "filen till som %3.")
            .arg(first, QFile::decodeName(QByteArray::fromStdString(item.file.string())),
                 shown(numbered)));
}

}  // namespace

std::optional<AddPlan> plan_add(QWidget* parent, const VirtualFileSystem& vfs,
                                const std::vector<std::filesystem::path>& file_paths) {
    std::vector<AddItem> chosen;
    try {
        chosen = add_items_for(file_paths);
    } catch (...) {
        AddPlan refused;
        refused.refused = AddResult::from(failure_from_current_exception());
        return refused;
    }

    AddPlan plan;
    std::set<std::string> planned;  // the vault paths the plan stores, normalized
    bool replace_all = false;
    for (AddItem& item : chosen) {
        const std::string key = normalize_vault_path(item.vault_path);
        const bool in_vault = vfs.file_exists(key);
        const bool in_plan = planned.count(key) != 0;
        if (!in_vault && !in_plan) {
            planned.insert(key);
            plan.items.push_back(std::move(item));
            continue;
        }
        const std::string numbered = free_numbered_path(key, vfs, planned);
        const AddClashAnswer answer =
            replace_all ? AddClashAnswer::replace : ask(parent, item, key, numbered, in_vault);
        // The cases that continue are finished with this file; the two replace answers break out
        // to the shared code below the switch.
        switch (answer) {
            case AddClashAnswer::cancel:
                return std::nullopt;
            case AddClashAnswer::skip:
                ++plan.skipped;
                continue;
            case AddClashAnswer::keep_both:
                item.vault_path = numbered;
                planned.insert(numbered);
                plan.items.push_back(std::move(item));
                continue;
            case AddClashAnswer::replace_all:
                replace_all = true;
                break;
            case AddClashAnswer::replace:
                break;
        }
        if (in_plan) {
            // The chosen file planned under this path earlier is not stored after all, so its
            // original is never offered for deletion.
            const auto earlier = std::find_if(
                plan.items.begin(), plan.items.end(),
                [&](const AddItem& p) { return normalize_vault_path(p.vault_path) == key; });
            // A key enters `planned` only together with an item, so a clash inside the plan has an
            // earlier item to remove.
            plan.items.erase(earlier);
            ++plan.skipped;
        }
        // Three chosen files for one path that the vault lacks, all answered with replace, leave
        // only the third in the list, with skipped at 2 and replace false, since there is no
        // stored file to replace.
        item.replace = in_vault;
        planned.insert(key);
        plan.items.push_back(std::move(item));
    }
    return plan;
}

}  // namespace dolbrix
