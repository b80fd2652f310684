#pragma once
// What an extraction will write, settled on the UI thread before the work starts: each ticked
// file's name in the chosen folder (later files of one name numbered, "rapport (2).txt"), and
// for every name already taken there the user's answer to the overwrite question.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <vector>

#include "ui/async_ops/async_operations.h"

class QWidget;

namespace dolbrix {

struct ExtractionPlan {
    std::vector<ExtractionItem> items;  // the files to write, in the order given
    int skipped = 0;                    // files the user chose not to write
};

// Plans extracting `vault_paths` into `folder`, asking through Dialogs::current() in the order
// given about each name found there. An item the user let overwrite may replace the entry;
// every other item may only take a name that is still free when it is written. None when the
// user answered "Avbryt".
std::optional<ExtractionPlan> plan_extraction(QWidget* parent, const QStringList& vault_paths,
                                              const std::filesystem::path& folder);

}  // namespace dolbrix
