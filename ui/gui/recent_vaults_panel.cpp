/*
 * Shows the stored recent list as rows of buttons and turns clicks into calls. reload() is the one
 * way the rows change: it discards the old ones, reads recent_vaults::paths() and builds a row for
 * each path with _add_row(). The buttons that remove entries change the store first and then call
 * reload(), so the rows do not go out of step with it. Opening a vault is left to the callback
 * given to the constructor.
 */
#include "ui/gui/recent_vaults_panel.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/gui/recent_vaults.h"
#include "ui/gui/theme.h"

namespace dolbrix {
namespace {

constexpr int kRowHeight = 30;
constexpr int kRowSpacing = 2;
// Rows in sight at once; more scroll. Five fit beside the steps at the window's smallest size.
constexpr int kRowsShown = 5;

// A file name as a button shows it: an "&" stays an "&" (not a shortcut), and a control
// character (a line break in a name) shows as "�" instead of breaking the row.
QString button_text(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if (c == QLatin1Char('&')) {
            out += QStringLiteral("&&");
        } else if (c.category() == QChar::Other_Control) {
            out += QChar::ReplacementCharacter;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

RecentVaultsPanel::RecentVaultsPanel(QWidget* parent, Open on_open)
    : QFrame(parent), on_open_(std::move(on_open)) {
    setObjectName(QStringLiteral("recent_vaults"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    title_label = new QLabel(QStringLiteral("Senaste valv"), this);
    theme::set_font(title_label, 13, true);
    theme::set_text_color(title_label, QStringLiteral("gray70"));
    theme::ButtonLook forget_look;
    forget_look.fill = QStringLiteral("transparent");
    forget_look.text_colour = QStringLiteral("gray60");
    forget_all_button = new QPushButton(QStringLiteral("Glöm listan"), this);
    theme::style_button(forget_all_button, forget_look, 12);
    forget_all_button->setFixedHeight(24);
    header->addWidget(title_label);
    header->addStretch(1);
    header->addWidget(forget_all_button);
    column->addLayout(header);

    scroll_area = new QScrollArea(this);
    scroll_area->setObjectName(QStringLiteral("recent_scroll"));
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setWidgetResizable(true);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_widget_ = new QWidget;
    rows_widget_->setObjectName(QStringLiteral("recent_rows"));
    rows_box_ = new QVBoxLayout(rows_widget_);
    rows_box_->setContentsMargins(0, 0, 0, 0);
    rows_box_->setSpacing(kRowSpacing);
    // This stretch stays the last item of the box; _add_row() relies on it when it inserts before
    // the end.
    rows_box_->addStretch(1);
    scroll_area->setWidget(rows_widget_);
    column->addWidget(scroll_area, 1);
    setStyleSheet(
        QStringLiteral("QScrollArea#recent_scroll, QWidget#recent_rows"
                       " { background-color: transparent; border: none; }"));

    connect(forget_all_button, &QPushButton::clicked, this, [this] {
        recent_vaults::forget_all();
        reload();
    });
    reload();
}

void RecentVaultsPanel::reload() {
    // Later, not at once: reload may run from a click on one of these rows.
    for (const Row& row : rows_) {
        QWidget* line = row.open_button->parentWidget();
        // Deletion waits for the event loop, so hiding keeps old lines from showing beside the new
        // ones.
        line->hide();
        line->deleteLater();
    }
    rows_.clear();
    for (const QString& path : recent_vaults::paths()) {
        _add_row(path);
    }
    const int shown = std::min(static_cast<int>(rows_.size()), kRowsShown);
    // Three rows give 3 * 30 + 2 * 2 = 94 pixels; eight give the height of five, 5 * 30 + 4 * 2 =
    // 158. The inner max keeps the spacing from going negative when there are no rows.
    scroll_area->setFixedHeight(shown * kRowHeight + std::max(shown - 1, 0) * kRowSpacing);
    setVisible(!rows_.empty());
}

void RecentVaultsPanel::_add_row(const QString& path) {
    const QFileInfo file(path);
    // Checked once, when the row is built; a file that appears or vanishes later changes the row
    // only at the next reload().
    const bool missing = !file.isFile();
    auto* line = new QWidget(rows_widget_);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    theme::ButtonLook look;
    look.fill = QStringLiteral("transparent");
    look.border_width = 1;
    look.text_colour = missing ? QStringLiteral("gray50") : QString::fromLatin1(theme::TEXT);
    const QString name = button_text(file.fileName());
    auto* open = new QPushButton(missing ? QStringLiteral("%1 (saknas)").arg(name) : name, line);
    theme::style_button(open, look, 13);
    open->setFixedHeight(kRowHeight);
    // Ignored lets the button be narrower than its text, so a long name does not widen the panel.
    open->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    open->setStyleSheet(open->styleSheet() +
                        QStringLiteral("QPushButton { text-align: left; padding: 0px 8px; }"));
    open->setToolTip(path);
    open->setEnabled(!missing);

    auto* remove = new QToolButton(line);
    remove->setText(QStringLiteral("✕"));
    remove->setToolTip(QStringLiteral("Ta bort ur listan"));
    remove->setAutoRaise(true);
    remove->setFixedSize(kRowHeight, kRowHeight);
    theme::set_font(remove, 12);

    row->addWidget(open, 1);
    row->addWidget(remove);
    // Before the closing stretch, so rows keep the order of the list and gather at the top.
    rows_box_->insertWidget(rows_box_->count() - 1, line);
    rows_.push_back({path, missing, open, remove});

    // The path is captured by value, since the argument refers to an entry of a list that is gone
    // by the time of the click.
    connect(open, &QPushButton::clicked, this, [this, path] {
        if (on_open_) {
            on_open_(path);
        }
    });
    connect(remove, &QToolButton::clicked, this, [this, path] {
        recent_vaults::forget(path);
        reload();
    });
}

}  // namespace dolbrix
