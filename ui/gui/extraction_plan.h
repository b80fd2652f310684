#pragma once
// What an extraction will write, settled on the UI thread before the work starts: each ticked
// file's destination below the chosen folder (its folders below the deepest one the ticked files
// share, see core/vfs/extraction_layout.h; a later file landing on an earlier one numbered,
// "rapport (2).txt"), and for every destination already taken there the user's answer to the
// overwrite question.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <vector>

#include "ui/async_ops/async_operations.h"
#include "ui/async_ops/operation_result.h"

class QWidget;

namespace dolbrix {

struct ExtractionPlan {
    std::vector<ExtractionItem> items;  // the files to write, in the order given
    int skipped = 0;                    // files the user chose not to write
    // Set when a ticked file can have no destination in the folder (a hostile folder name in
    // the vault): nothing is asked and nothing written, and this is the extraction's result.
    std::optional<ExtractResult> refused;
};

// Plans extracting `vault_paths` into `folder`, asking through Dialogs::current() in the order
// given about each destination found there. An item the user let overwrite may replace the
// entry; every other item may only take a destination that is still free when it is written.
// None when the user answered "Avbryt".
std::optional<ExtractionPlan> plan_extraction(QWidget* parent, const QStringList& vault_paths,
                                              const std::filesystem::path& folder);

}  // namespace dolbrix
