#pragma once
// The table of the vault file view and the painting of its rows: a tick box, the name with its
// folders before it in grey, the size and the date, at the paddings and colours of a row of
// labels. Rows have one height, so a list of any length costs only the rows on screen.

#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>

namespace dolbrix {

class FileListModel;

class FileListView : public QTableView {
  public:
    // Each row is ROW_HEIGHT pixels of content with ROW_GAP pixels between rows.
    static constexpr int ROW_HEIGHT = 18;
    static constexpr int ROW_GAP = 4;
    // Columns: the tick box (5 before an 18-pixel box in 22 pixels), then the name, which takes
    // the rest, then the size and the date (each 5 on either side of its text).
    static constexpr int TICK_COLUMN_WIDTH = 5 + 22;
    static constexpr int SIZE_COLUMN_WIDTH = 80 + 10;
    static constexpr int MODIFIED_COLUMN_WIDTH = 140 + 10;

    // Centred in the list while the vault holds no file.
    static constexpr const char* EMPTY_VAULT_TEXT = "Dra filer hit eller klicka Lägg till fil";

    FileListView(FileListModel* model, QWidget* parent);

    FileListModel* file_model() const { return model_; }
    // Where a row's tick box is painted, in the viewport's coordinates.
    QRect tick_box_rect(int row) const;

    // Ctrl+A: tick every shown row.
    std::function<void()> on_select_all;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    FileListModel* model_;
};

class FileRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The colour of the folders before a name.
    static QColor folder_colour();
    // While the list has the keyboard, its current row (the one Space ticks) is filled with
    // the first and framed in the second: neither is a tick's look, and the list has no hover.
    static QColor current_row_fill();
    static QColor current_row_frame();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  protected:
    // A left click released on a row's tick box writes the tick; a double click there is
    // taken as two clicks, as a check box takes it.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

  private:
    static void _paint_name(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index);
};

}  // namespace dolbrix
