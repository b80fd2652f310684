/*
 * Settles the target names and the overwrite answers for a whole extraction before anything is
 * written. plan_extraction derives a file name from each vault path, makes the names distinct,
 * then walks them in order and asks about those already present in the folder. keys and names stay
 * parallel throughout, and each index ends as a plan item, as a skip, or by cancelling the whole
 * plan.
 */
#include "ui/gui/extraction_plan.h"

#include <string>
#include <system_error>

#include "core/io/numbered_name.h"
#include "core/vfs/extraction_name.h"
#include "ui/dialogs.h"

namespace dolbrix {
namespace {

// Whether anything, a dangling link included, holds `name` in `folder`. A folder that cannot be
// read counts as empty here; the write then reports why it failed.
bool entry_exists(const std::filesystem::path& folder, const std::string& name) {
    std::error_code error;
    return std::filesystem::symlink_status(folder / name, error).type() !=
           std::filesystem::file_type::not_found;
}

}  // namespace

std::optional<ExtractionPlan> plan_extraction(QWidget* parent, const QStringList& vault_paths,
                                              const std::filesystem::path& folder) {
    std::vector<std::string> keys;
    std::vector<std::string> names;
    for (const QString& vault_path : vault_paths) {
        keys.push_back(vault_path.toStdString());
        names.push_back(extraction_file_name(keys.back()));
    }
    names = distinct_file_names(
        names, [&](const std::string& name) { return entry_exists(folder, name); });

    ExtractionPlan plan;
    bool replace_all = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        bool replace = false;
        if (entry_exists(folder, names[i])) {
            // Once the user has said yes to all, no question is shown and this starting value
            // takes the same branch as the spoken answer.
            OverwriteAnswer answer = OverwriteAnswer::yes_to_all;
            if (!replace_all) {
                answer = Dialogs::current().ask_overwrite(
                    parent, QStringLiteral("Filen finns redan"),
                    QStringLiteral("Filen %1 finns redan i mappen. Vill du skriva över den?")
                        .arg(QString::fromStdString(names[i])));
            }
            switch (answer) {
                case OverwriteAnswer::cancel:
                    // Cancelling drops the items already accepted too.
                    return std::nullopt;
                case OverwriteAnswer::skip:
                    ++plan.skipped;
                    // This continues the for loop, not the switch, so a skipped file never reaches
                    // push_back.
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
