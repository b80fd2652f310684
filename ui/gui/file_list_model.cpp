/*
 * Presents a vault listing as table rows through one level of indirection: the listing and its
 * ticks stay in the listing's order, while a separate list of positions says which files are shown
 * and in what order. Filtering and sorting rebuild only that list, so ticks stay with their files.
 * Each rebuild runs inside a model reset, and the tick callback follows once the model is
 * consistent again. Row numbers from the view are translated through the position list before a
 * file or tick is touched.
 */
#include "ui/gui/file_list_model.h"

#include <QStringMatcher>
#include <algorithm>
#include <numeric>

#include "core/vfs/extraction_name.h"
#include "ui/size_text.h"

namespace dolbrix {
namespace {

QString path_of(const FileInfo& file) {
    return QString::fromStdString(file.path);
}

// Position of the "/" before the name, or -1 for a key without one.
qsizetype name_start(const QString& path) {
    return path.lastIndexOf(QLatin1Char('/'));
}

// A key without a slash gives -1 + 1 = 0, which is the whole key.
QString name_of(const QString& path) {
    return path.mid(name_start(path) + 1);
}

// Keeps the trailing slash and drops the leading one: in "/docs/2026/a.txt" the last slash is at
// 10, and mid(1, 10) is "docs/2026/". Both a root file (0) and a key without a slash (-1) give an
// empty text.
QString folder_of(const QString& path) {
    const qsizetype slash = name_start(path);
    return slash <= 0 ? QString() : path.mid(1, slash);
}

// A date that is missing or not stored as text shows as an empty cell.
QString modified_of(const FileInfo& file) {
    return file.modified && file.modified->is_text ? QString::fromStdString(file.modified->text)
                                                   : QString();
}

}  // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

void FileListModel::set_files(std::vector<FileInfo> files) {
    std::erase_if(files, [](const FileInfo& f) { return normalize_vault_path(f.path) != f.path; });
    beginResetModel();
    files_ = std::move(files);
    // `ticked_` must have one entry per file before `shown_` is rebuilt, since the positions in
    // `shown_` index both vectors.
    ticked_.assign(files_.size(), 0);
    _arrange();
    endResetModel();
    // Called after the reset has ended, so the callback can query the model's new rows.
    _ticks_changed();
}

void FileListModel::rebuild() {
    beginResetModel();
    ticked_.assign(files_.size(), 0);
    _arrange();
    endResetModel();
    _ticks_changed();
}

void FileListModel::clear() {
    beginResetModel();
    // Swapping with an empty temporary releases the storage; clear() on the vector would keep its
    // capacity.
    std::vector<FileInfo>().swap(files_);
    std::vector<char>().swap(ticked_);
    std::vector<int>().swap(shown_);
    filter_.clear();
    sort_column_ = VAULT_ORDER;
    sort_order_ = Qt::AscendingOrder;
    endResetModel();
    _ticks_changed();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // The row is checked against the shown rows, as _file() indexes `shown_` without a check of
    // its own.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const FileInfo& file = _file(index.row());
    const int column = index.column();
    switch (role) {
        case PATH_ROLE:
            return path_of(file);
        case Qt::CheckStateRole:
            if (column == TICK) {
                return is_ticked(index.row()) ? Qt::Checked : Qt::Unchecked;
            }
            return {};
        case Qt::DisplayRole:
            if (column == NAME) {
                return name_of(path_of(file));
            }
            if (column == SIZE) {
                // A file without a size gets an empty cell, not a zero.
                return file.bytes ? size_text(*file.bytes) : QString();
            }
            if (column == MODIFIED) {
                return modified_of(file);
            }
            return {};
        case FOLDER_ROLE:
            return column == NAME ? QVariant(folder_of(path_of(file))) : QVariant();
        case Qt::ToolTipRole:
            // A tooltip that looks like markup is shown as markup: the path goes in escaped,
            // inside markup of its own, so it always reads as the text it is.
            if (column == NAME) {
                return QStringLiteral("<p style='white-space:pre'>%1</p>")
                    .arg(path_of(file).toHtmlEscaped());
            }
            return {};
        case Qt::TextAlignmentRole:
            if (column == SIZE || column == MODIFIED) {
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            }
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

// Accepts only a check state in the tick column. The change goes through set_ticked, which
// notifies the view and the callback.
bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != TICK || role != Qt::CheckStateRole ||
        index.row() >= rowCount()) {
        return false;
    }
    set_ticked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (index.column() == TICK) {
        f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

bool FileListModel::is_ticked(int row) const {
    // The range check comes first, so the row -1 of an invalid index reads as unticked.
    return row >= 0 && row < rowCount() && ticked_[static_cast<std::size_t>(shown_[row])] != 0;
}

void FileListModel::set_ticked(int row, bool ticked) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    // The tick is stored at the file's position in the listing, not at the row, so it follows the
    // file when the order or filter changes.
    ticked_[static_cast<std::size_t>(shown_[row])] = ticked ? 1 : 0;
    const QModelIndex box = index(row, TICK);
    Q_EMIT dataChanged(box, box, {Qt::CheckStateRole});
    _ticks_changed();
}

void FileListModel::toggle(int row) {
    set_ticked(row, !is_ticked(row));
}

void FileListModel::tick_all_shown() {
    // Files hidden by the filter keep the tick they had.
    for (const int position : shown_) {
        ticked_[static_cast<std::size_t>(position)] = 1;
    }
    // With no rows shown, index(rowCount() - 1, TICK) would be an invalid index, so the signal is
    // left out.
    if (!shown_.empty()) {
        Q_EMIT dataChanged(index(0, TICK), index(rowCount() - 1, TICK), {Qt::CheckStateRole});
    }
    _ticks_changed();
}

void FileListModel::untick_all() {
    std::fill(ticked_.begin(), ticked_.end(), 0);
    if (!shown_.empty()) {
        Q_EMIT dataChanged(index(0, TICK), index(rowCount() - 1, TICK), {Qt::CheckStateRole});
    }
    _ticks_changed();
}

// Walks `shown_`, so the paths come in the order on screen and ticked files behind the filter are
// passed over.
QStringList FileListModel::ticked_shown_paths() const {
    QStringList paths;
    for (const int position : shown_) {
        if (ticked_[static_cast<std::size_t>(position)] != 0) {
            paths.append(path_of(files_[static_cast<std::size_t>(position)]));
        }
    }
    return paths;
}

void FileListModel::set_filter(const QString& text) {
    // The same text again needs no reset, which would cost the view its current cell.
    if (text == filter_) {
        return;
    }
    beginResetModel();
    filter_ = text;
    _arrange();
    endResetModel();
    // No tick was changed, but which ticked files are shown may have, and with it the result of
    // ticked_shown_paths().
    _ticks_changed();
}

void FileListModel::sort(int column, Qt::SortOrder order) {
    // The tick column and any unknown column fall back to the index's order, which has no
    // descending form.
    if (column != NAME && column != SIZE && column != MODIFIED) {
        column = VAULT_ORDER;
        order = Qt::AscendingOrder;
    }
    beginResetModel();
    sort_column_ = column;
    sort_order_ = order;
    _arrange();
    endResetModel();
    _ticks_changed();
}

// Starts afresh from the listing, never from the previous order, so ties always fall back to the
// listing's order. Callers wrap it in a model reset because row numbers change meaning here.
void FileListModel::_arrange() {
    shown_.clear();
    shown_.reserve(files_.size());
    const QStringMatcher matcher(filter_, Qt::CaseInsensitive);
    for (std::size_t i = 0; i < files_.size(); ++i) {
        // The whole path is matched, folders included.
        if (filter_.isEmpty() || matcher.indexIn(path_of(files_[i])) >= 0) {
            shown_.push_back(static_cast<int>(i));
        }
    }
    // The loop above has already pushed the positions in rising order.
    if (sort_column_ == VAULT_ORDER) {
        return;
    }
    // Sorting compares keys made once per row; the stable sort keeps the index's order among
    // equal keys, in both directions.
    const bool descending = sort_order_ == Qt::DescendingOrder;
    if (sort_column_ == NAME) {
        // Sized for the whole listing and indexed by file position, so the comparison can use the
        // values from `shown_` directly; hidden files leave their entry empty.
        std::vector<QString> names(files_.size());
        for (const int position : shown_) {
            names[static_cast<std::size_t>(position)] =
                name_of(path_of(files_[static_cast<std::size_t>(position)]));
        }
        std::stable_sort(shown_.begin(), shown_.end(), [&](int a, int b) {
            const int c = QString::compare(names[static_cast<std::size_t>(a)],
                                           names[static_cast<std::size_t>(b)], Qt::CaseInsensitive);
            // Descending swaps the comparison and doesn't negate it: negating would call equal
            // names less than each other, which a sort's ordering must not do.
            return descending ? c > 0 : c < 0;
        });
        return;
    }
    if (sort_column_ == SIZE) {
        // A size that is missing or damaged counts as smaller than every real one.
        std::stable_sort(shown_.begin(), shown_.end(), [&](int a, int b) {
            const auto& x = files_[static_cast<std::size_t>(a)].bytes;
            const auto& y = files_[static_cast<std::size_t>(b)].bytes;
            // An empty optional compares less than one holding a value, so files without a size
            // come first ascending and last descending.
            return descending ? y < x : x < y;
        });
        return;
    }
    // Dates as stored ("2026-03-07 09:05:41") order as text; a missing one counts as empty.
    std::vector<std::string_view> dates(files_.size());
    for (const int position : shown_) {
        const FileInfo& f = files_[static_cast<std::size_t>(position)];
        if (f.modified && f.modified->is_text) {
            // A view into the text held by `files_`, which stays unchanged while the sort runs.
            dates[static_cast<std::size_t>(position)] = f.modified->text;
        }
    }
    std::stable_sort(shown_.begin(), shown_.end(), [&](int a, int b) {
        const std::string_view x = dates[static_cast<std::size_t>(a)];
        const std::string_view y = dates[static_cast<std::size_t>(b)];
        return descending ? y < x : x < y;
    });
}

void FileListModel::_ticks_changed() {
    if (on_ticks_changed) {
        on_ticks_changed();
    }
}

}  // namespace dolbrix
