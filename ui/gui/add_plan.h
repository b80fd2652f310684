#pragma once
// What an add will store, settled on the UI thread before the work starts: each chosen file's
// vault path, and for every path the vault holds already (or another chosen file takes first)
// the user's answer: replace it, skip the new file, keep both (the new one numbered,
// "rapport (2).txt"), or add nothing at all.

#include <filesystem>
#include <optional>
#include <vector>

#include "ui/async_ops/async_operations.h"
#include "ui/async_ops/operation_result.h"

class QWidget;

namespace dolbrix {

class VirtualFileSystem;

struct AddPlan {
    std::vector<AddItem> items;  // the files to store, in the order chosen
    int skipped = 0;             // chosen files that are not stored
    // Set when the chosen files cannot be named in the vault (a path that cannot be resolved):
    // nothing is asked and nothing stored, and this is the add's result.
    std::optional<AddResult> refused;
};

// Plans adding `file_paths` to `vfs`, asking through Dialogs::current() in the order chosen
// about each clash. None when the user answered "Avbryt".
std::optional<AddPlan> plan_add(QWidget* parent, const VirtualFileSystem& vfs,
                                const std::vector<std::filesystem::path>& file_paths);

}  // namespace dolbrix
