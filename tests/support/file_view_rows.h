#pragma once
// The rows of the vault file view as a user meets them: their vault paths and texts in the
// order shown, and a tick by a click on a row's box.

#include <gtest/gtest.h>
#include <QStringList>
#include <QTest>

#include "ui/gui/file_list_model.h"
#include "ui/gui/file_list_view.h"
#include "ui/gui/main_interface.h"

namespace dolbrix::testing {

// One column of every shown row (a data role of FileListModel), top to bottom.
inline QStringList shown_column(const MainInterface& view, int column, int role = Qt::DisplayRole) {
    QStringList out;
    const FileListModel& model = *view.file_model;
    for (int row = 0; row < model.rowCount(); ++row) {
        out << model.index(row, column).data(role).toString();
    }
    return out;
}

inline QStringList shown_paths(const MainInterface& view) {
    return shown_column(view, FileListModel::NAME, FileListModel::PATH_ROLE);
}

// Clicks the box of a shown row, scrolled into view first, as a user would.
inline void click_tick_box(MainInterface& view, int row) {
    ASSERT_LT(row, view.file_model->rowCount());
    FileListView* list = view.file_list;
    list->scrollTo(view.file_model->index(row, FileListModel::TICK));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->tick_box_rect(row).center());
}

}  // namespace dolbrix::testing
