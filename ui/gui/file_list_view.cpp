/*
 * Shows the file model as a table without grid or selection, where the current row is the
 * keyboard's cursor and ticks are the only choice. The view handles layout, keys and the text for
 * an empty vault; the delegate paints each cell and turns clicks in the tick column into model
 * changes. Both change ticks through the model, whose dataChanged signal brings the repaint. The
 * current row is marked only while the view has focus, so a focus change repaints as well.
 */
#include "ui/gui/file_list_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "ui/gui/file_list_model.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

// The single source of the box's place, used for painting and for tick_box_rect, so the two agree.
// It is centred in height: a cell 30 high puts the 18 pixel box (30 - 18) / 2 = 6 below its top.
QRect box_in(const QRect& cell) {
    constexpr int box = 18;
    return {cell.left() + 5, cell.top() + (cell.height() - box) / 2, box, box};
}

}  // namespace

FileListView::FileListView(FileListModel* model, QWidget* parent)
    : QTableView(parent), model_(model) {
    // The model goes in first: the resize modes set per column below need those columns to exist.
    setModel(model);
    setItemDelegate(new FileRowDelegate(this));
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    // Without selection the view still keeps a current index, which the arrow keys move and Space
    // acts on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab then leaves the list for the next widget and doesn't step through cells.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    // One fixed height for every row: the view then never measures a row it does not show.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    // A style's minimum section size could otherwise exceed the fixed height set below.
    rows->setMinimumSectionSize(0);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(ROW_HEIGHT + ROW_GAP);

    QHeaderView* columns = horizontalHeader();
    columns->hide();
    columns->setMinimumSectionSize(0);
    columns->setStretchLastSection(false);
    const struct {
        int column;
        int width;
    } fixed[] = {{FileListModel::TICK, TICK_COLUMN_WIDTH},
                 {FileListModel::SIZE, SIZE_COLUMN_WIDTH},
                 {FileListModel::MODIFIED, MODIFIED_COLUMN_WIDTH}};
    for (const auto& f : fixed) {
        columns->setSectionResizeMode(f.column, QHeaderView::Fixed);
        columns->resizeSection(f.column, f.width);
    }
    // The name column takes the width the three fixed ones leave, so the columns fill the view and
    // no horizontal scroll bar is needed.
    columns->setSectionResizeMode(FileListModel::NAME, QHeaderView::Stretch);
}

// In viewport coordinates, as visualRect gives them; it moves with scrolling.
QRect FileListView::tick_box_rect(int row) const {
    return box_in(visualRect(model_->index(row, FileListModel::TICK)));
}

void FileListView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // Asks for the whole listing, not the shown rows: a filter that matches nothing leaves the
    // view blank, without the text for an empty vault.
    if (!model_->files().empty()) {
        return;
    }
    // A scroll area's content is painted on its viewport, not on the widget itself. The painter is
    // made after the base class has finished its own painting.
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(theme::color(QStringLiteral("gray60")));
    painter.drawText(viewport()->rect().adjusted(10, 10, -10, -10),
                     Qt::AlignCenter | Qt::TextWordWrap, QString::fromUtf8(EMPTY_VAULT_TEXT));
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    // Taken here even when no callback is set, so the base class never handles the shortcut.
    if (event->matches(QKeySequence::SelectAll)) {
        if (on_select_all) {
            on_select_all();
        }
        event->accept();
        return;
    }
    // Space toggles the current row whichever column the current cell is in. With a modifier held
    // the key goes to the base class.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (currentIndex().isValid()) {
            model_->toggle(currentIndex().row());
        }
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// The row mark depends on focus and spans every column, so the whole viewport is repainted.
void FileListView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    viewport()->update();
}

// Repaints so that the current row loses its mark.
void FileListView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

QColor FileRowDelegate::folder_colour() {
    return theme::color(QStringLiteral("gray60"));
}

QColor FileRowDelegate::current_row_fill() {
    return QColor(QString::fromLatin1("#3A3D40"));
}

QColor FileRowDelegate::current_row_frame() {
    return QColor(QString::fromLatin1(theme::FOCUS_RING));
}

namespace {

// The frame is drawn cell by cell: its top and bottom edge in every cell, its sides in the
// first and the last column.
void frame_current_cell(QPainter* painter, const QRect& cell, int column) {
    // One pixel in at the top and bottom, so the frame's lines stay inside the cell.
    const QRect row = cell.adjusted(0, 1, 0, -1);
    painter->setPen(QPen(FileRowDelegate::current_row_frame(), 1));
    painter->drawLine(row.topLeft(), row.topRight());
    painter->drawLine(row.bottomLeft(), row.bottomRight());
    // The middle cells draw no sides, so the pieces join into one frame around the row.
    if (column == 0) {
        painter->drawLine(row.topLeft(), row.bottomLeft());
    }
    if (column == FileListModel::COLUMN_COUNT - 1) {
        painter->drawLine(row.topRight(), row.bottomRight());
    }
}

}  // namespace

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // Paired with restore() at the end: _paint_name sets a clip, and the pen and font change too;
    // all of it would otherwise carry over to the next cell painted.
    painter->save();
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // Compares rows, not indexes, so every cell of the current row is marked. An option without a
    // widget gives a null view and no mark.
    if (view != nullptr && view->hasFocus() && view->currentIndex().row() == index.row()) {
        painter->fillRect(option.rect, current_row_fill());
        frame_current_cell(painter, option.rect, index.column());
    }
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::WindowText));
    switch (index.column()) {
        case FileListModel::TICK: {
            QStyleOptionButton box;
            box.rect = box_in(option.rect);
            // The palette of a check box: the list's own has a transparent base, which the box
            // would paint as its fill.
            box.palette = QApplication::palette("QCheckBox");
            box.state = QStyle::State_Enabled;
            box.state |= index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked
                             ? QStyle::State_On
                             : QStyle::State_Off;
            // Without a widget the application's style draws the box.
            const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
            break;
        }
        case FileListModel::NAME:
            _paint_name(painter, option, index);
            break;
        default: {
            // Size and date: right-aligned, 5 pixels in from each side.
            const QRect text = option.rect.adjusted(5, 0, -5, 0);
            // Shortened from the left, so the end of the text stays visible at the right edge.
            const QString shown =
                option.fontMetrics.elidedText(index.data().toString(), Qt::ElideLeft, text.width());
            painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            break;
        }
    }
    painter->restore();
}

// The folders in grey, then the name. When the room is short the folders give way first
// (shortened in the middle), so the name stays whole as long as it fits at all; a name longer
// than the row is cut at the row's edge.
void FileRowDelegate::_paint_name(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    const QRect text = option.rect.adjusted(5, 0, -10, 0);
    const QFontMetrics& metrics = option.fontMetrics;
    const QString name = index.data().toString();
    const QString folder = index.data(FileListModel::FOLDER_ROLE).toString();
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    const int name_width = metrics.horizontalAdvance(name);
    int x = text.left();
    // The folders are drawn only if the name leaves room. With 300 pixels for the text and a name
    // of 220, they get 80; a name of 300 or more leaves them out.
    if (!folder.isEmpty() && name_width < text.width()) {
        const QString shown_folder =
            metrics.elidedText(folder, Qt::ElideMiddle, text.width() - name_width);
        if (!shown_folder.isEmpty()) {
            // Kept so the name is drawn in the row's own colour after the grey folders.
            const QPen pen = painter->pen();
            painter->setPen(folder_colour());
            painter->drawText(QRect(x, text.top(), text.width(), text.height()), flags,
                              shown_folder);
            painter->setPen(pen);
            // Advances by the shortened text's width, so the name follows directly after it.
            x += metrics.horizontalAdvance(shown_folder);
        }
    }
    // Cuts a name wider than the cell, which is drawn without being shortened.
    painter->setClipRect(text.intersected(option.rect));
    // QRect::right() is left + width - 1, hence the + 1: with left 5 and width 100 it is 104, and
    // 104 - 5 + 1 gives back 100.
    painter->drawText(QRect(x, text.top(), text.right() - x + 1, text.height()), flags, name);
}

// The height matches the fixed section size the view sets on its rows.
QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    return {base.width(), FileListView::ROW_HEIGHT + FileListView::ROW_GAP};
}

// Toggles on the release of the left button anywhere in the tick cell, not only on the box. The
// base class is not called, so its own check box handling cannot toggle a second time.
bool FileRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (index.column() != FileListModel::TICK) {
        return false;
    }
    // A double click arrives as press, release, double click, release: the two releases toggle
    // twice and leave the tick as it was.
    if (event->type() == QEvent::MouseButtonDblClick) {
        return true;  // the release that follows toggles once more
    }
    if (event->type() != QEvent::MouseButtonRelease) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // A release outside the cell changes nothing, so a press can be abandoned by dragging away.
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint())) {
        return false;
    }
    const bool ticked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    return model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

}  // namespace dolbrix
