/*
 * Turns the ticked vault paths into a list of writes, or into a refusal or a cancel. The layout
 * step first gives each path a destination, then one pass over them checks the folder and puts the
 * overwrite question where a destination is taken. Nothing is written here.
 */
#include "ui/gui/extraction_plan.h"

#include <string>
#include <system_error>

#include "core/vfs/extraction_layout.h"
#include "ui/async_ops/async_worker.h"
#include "ui/dialogs.h"

namespace dolbrix {
namespace {

// Whether anything, a dangling link included, holds `relative` below `folder`. A folder that cannot
// be read counts as empty here; the write then reports why it failed.
bool entry_exists(const std::filesystem::path& folder, const std::string& relative) {
    std::error_code error;
    // symlink_status looks at the link itself; status would follow it and miss a dangling one.
    return std::filesystem::symlink_status(folder / relative, error).type() !=
           std::filesystem::file_type::not_found;
}

}  // namespace

std::optional<ExtractionPlan> plan_extraction(QWidget* parent, const QStringList& vault_paths,
                                              const std::filesystem::path& folder) {
    std::vector<std::string> keys;
    for (const QString& vault_path : vault_paths) {
        keys.push_back(vault_path.toStdString());
    }
    // names[i] must belong to keys[i]: the loop below pairs them by position.
    std::vector<std::string> names;
    try {
        names = distinct_destinations(extraction_layout(keys), [&](const std::string& relative) {
            return entry_exists(folder, relative);
        });
    } catch (...) {
        // A refusal leaves `items` empty and is told apart from a cancel, which gives no plan at
        // all.
        ExtractionPlan refused;
        refused.refused = ExtractResult::from(failure_from_current_exception());
        return refused;
    }

    ExtractionPlan plan;
    // Once set, later taken destinations are replaced without asking. Three taken files answered
    // yes, skip and yes_to_all give two items with `replace` set and skipped = 1.
    bool replace_all = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bool replace = false;
        if (entry_exists(folder, names[i])) {
            OverwriteAnswer answer = OverwriteAnswer::yes_to_all;
            if (!replace_all) {
                answer = Dialogs::current().ask_overwrite(
                    parent, QStringLiteral("Filen finns redan"),
                    QStringLiteral("Filen %1 finns redan i mappen. Vill du skriva över den?")
                        .arg(QString::fromStdString(names[i])));
            }
            switch (answer) {
                case OverwriteAnswer::cancel:
                    return std::nullopt;
                case OverwriteAnswer::skip:
                    ++plan.skipped;
                    // Goes on with the next file, so a skipped one gets no item.
                    continue;
                case OverwriteAnswer::yes_to_all:
                    replace_all = true;
                    break;
                case OverwriteAnswer::yes:
                    break;
            }
            replace = true;
        }
        plan.items.push_back({std::move(keys[i]), std::move(names[i]), replace});
    }
    return plan;
}

}  // namespace dolbrix
