#pragma once
// The rows of the vault file view: the open vault's listing in the index's order, each file
// with its tick, narrowed by a filter text and, on request, sorted by one column. The model
// keeps the listing only (names, sizes, dates), never the file system, and builds the texts of
// a row when the view asks for it, so a vault of a hundred thousand files costs little more
// than its listing.

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "core/vfs/vfs.h"

namespace dolbrix {

class FileListModel : public QAbstractTableModel {
  public:
    enum Column { TICK = 0, NAME = 1, SIZE = 2, MODIFIED = 3, COLUMN_COUNT = 4 };
    // The row's vault path, and the folders that the name column shows before the name, without
    // the leading "/" ("docs/2026/"; empty for a file at the root).
    static constexpr int PATH_ROLE = Qt::UserRole + 1;
    static constexpr int FOLDER_ROLE = Qt::UserRole + 2;
    // No column: the index's own order.
    static constexpr int VAULT_ORDER = -1;

    explicit FileListModel(QObject* parent = nullptr);

    // Lists these files, nothing ticked, with the filter and the order in force. A key that is
    // not in normalized form is left out: the operations look files up by their normalized
    // path, so such a row could be ticked but never acted on.
    void set_files(std::vector<FileInfo> files);
    // Unticks every row and builds the shown rows again from the listing held.
    void rebuild();
    // Drops the listing and its memory, the filter and the order: nothing of the vault is left.
    void clear();
    const std::vector<FileInfo>& files() const { return files_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Ticks, by shown row.
    bool is_ticked(int row) const;
    void set_ticked(int row, bool ticked);
    void toggle(int row);
    // "Välj alla" ticks the shown rows; "Avmarkera alla" unticks every row, shown or not, so no
    // tick is left behind the filter to come back later.
    void tick_all_shown();
    void untick_all();
    // The vault paths of the ticked rows that the filter lets through, in the shown order:
    // what the user sees ticked is exactly what the toolbar acts on.
    QStringList ticked_shown_paths() const;
    // Runs after every change of a tick (one call for a select or deselect all).
    std::function<void()> on_ticks_changed;

    // Shows only the rows whose vault path holds `text`, case ignored (so a folder's name
    // narrows to its files too); an empty text shows all.
    void set_filter(const QString& text);
    const QString& filter() const { return filter_; }
    // Orders the shown rows by a column (ties keep the index's order), or by VAULT_ORDER.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sort_column() const { return sort_column_; }
    Qt::SortOrder sort_order() const { return sort_order_; }

  private:
    // The shown rows from the listing, the filter and the order.
    void _arrange();
    void _ticks_changed();
    const FileInfo& _file(int row) const { return files_[static_cast<std::size_t>(shown_[row])]; }

    std::vector<FileInfo> files_;
    std::vector<char> ticked_;  // by position in files_
    std::vector<int> shown_;    // shown row -> position in files_
    QString filter_;
    int sort_column_ = VAULT_ORDER;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

}  // namespace dolbrix
