/*
 * Builds one row of a file table as a four-column grid: a tick box, a name that takes the spare
 * width, then a size and a date of fixed width. A click on the box and a call to set_ticked both
 * end in _tick_written, which runs the owner's callback if one is set. The callback gets no
 * arguments, so its receiver has to read the new state through is_ticked.
 */
#include "ui/gui/file_row.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSizePolicy>

namespace dolbrix {

FileRow::FileRow(const QString& file_path, const QString& name, const QString& size_text,
                 const QString& modified, QWidget* parent)
    : QFrame(parent), file_path_(file_path) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(5, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setColumnStretch(1, 1);

    check_box = new QCheckBox(this);
    check_box->setFixedWidth(20);
    check_box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 18px; height: 18px; }"));
    // The path also rides on the box as a property, so code that holds only the check box can tell
    // which file it stands for.
    check_box->setProperty("file_path", file_path_);
    grid->addWidget(check_box, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->setColumnMinimumWidth(0, 20 + 2);

    // Names come from the vault's index: shown as plain text, never interpreted as markup.
    // A long name is cut at the row's edge instead of widening the list; the tooltip has it all.
    name_label = new QLabel(name, this);
    name_label->setTextFormat(Qt::PlainText);
    name_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    name_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name_label->setToolTip(name);
    name_label->setContentsMargins(5, 0, 10, 0);
    grid->addWidget(name_label, 0, 1);

    size_label = new QLabel(size_text, this);
    size_label->setTextFormat(Qt::PlainText);
    size_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    size_label->setFixedWidth(80 + 10);
    size_label->setContentsMargins(5, 0, 5, 0);
    grid->addWidget(size_label, 0, 2, Qt::AlignRight);

    modified_label = new QLabel(modified, this);
    modified_label->setTextFormat(Qt::PlainText);
    modified_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    modified_label->setFixedWidth(140 + 10);
    modified_label->setContentsMargins(5, 0, 5, 0);
    grid->addWidget(modified_label, 0, 3, Qt::AlignRight);

    connect(check_box, &QCheckBox::toggled, this, [this] { _tick_written(); });
}

bool FileRow::is_ticked() const {
    return check_box->isChecked();
}

void FileRow::set_ticked(bool ticked) {
    if (check_box->isChecked() != ticked) {
        check_box->setChecked(ticked);  // emits through toggled
    } else {
        // toggled is silent when the state stays the same, so this branch reports the write
        // itself: set_ticked(true) on a ticked row still runs the callback once.
        _tick_written();
    }
}

void FileRow::_tick_written() {
    if (on_tick_written) {
        on_tick_written();
    }
}

}  // namespace dolbrix
