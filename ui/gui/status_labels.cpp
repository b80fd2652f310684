/*
 * Lays out status texts by hand so that measuring, painting and reporting agree. _lines_at()
 * breaks the text into lines with their positions for a given width; heightForWidth() takes the
 * needed height from it, while lines() applies it to the present width for paintEvent() and
 * shown_text(). The first paragraph is the message in the label's font, and later ones are details
 * in a smaller font without bold and in another colour. The plainer WrappingLabel leaves layout to
 * QLabel and asks for its height at the present width.
 */
#include "ui/gui/status_labels.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStringList>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/gui/theme.h"

namespace dolbrix {

StatusLine::StatusLine(QWidget* parent, int reserved_lines)
    : QLabel(parent), reserved_lines_(reserved_lines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // The width is the row's; the height follows the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
}

QFont StatusLine::detail_font() const {
    QFont detail = font();
    detail.setBold(false);
    // pixelSize() is -1 for a font set in points, so the size is lowered in whichever unit is in
    // use, and never below 1.
    if (detail.pixelSize() > 0) {
        detail.setPixelSize(std::max(detail.pixelSize() - 1, 1));
    } else {
        detail.setPointSizeF(std::max(detail.pointSizeF() - 1.0, 1.0));
    }
    return detail;
}

QColor StatusLine::detail_colour() {
    return theme::color(QStringLiteral("gray70"));
}

std::vector<StatusLine::Line> StatusLine::_lines_at(int width) const {
    std::vector<Line> out;
    const QString whole = text();
    if (whole.isEmpty()) {
        return out;
    }
    QTextOption option(Qt::AlignLeft);
    // A word too long for the line, such as a path, is broken inside instead of running past the
    // edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QStringList paragraphs = whole.split(QLatin1Char('\n'));
    int top = 0;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const bool detail = p > 0;
        QTextLayout layout(paragraphs[p], detail ? detail_font() : font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(width, 1));
            // Rounded up to whole pixels, so 16.2 counts as 17 and the next line does not overlap
            // this one.
            const int height = static_cast<int>(std::ceil(line.height()));
            out.push_back({paragraphs[p].mid(line.textStart(), line.textLength()),
                           static_cast<int>(p), top, height});
            top += height;
        }
        layout.endLayout();
    }
    return out;
}

std::vector<StatusLine::Line> StatusLine::lines() const {
    return _lines_at(contentsRect().width());
}

QString StatusLine::shown_text() const {
    QString shown;
    const int room = contentsRect().height();
    int paragraph = 0;
    for (const Line& line : lines()) {
        // Only lines that fit whole count: with 40 pixels of room and lines of 17, the third would
        // end at 51 and is left out.
        if (line.top + line.height > room) {
            break;
        }
        for (; paragraph < line.paragraph; ++paragraph) {
            shown += QLatin1Char('\n');
        }
        shown += line.text;
    }
    return shown;
}

int StatusLine::_reserved_height() const {
    return reserved_lines_ * QFontMetrics(font()).lineSpacing();
}

int StatusLine::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const std::vector<Line> laid = _lines_at(width - m.left() - m.right());
    const int text_height = laid.empty() ? 0 : laid.back().top + laid.back().height;
    // With two reserved lines of 17 pixels, a one-line text still gets 34, so the height stays the
    // same when it wraps to a second.
    return std::max(text_height, _reserved_height()) + m.top() + m.bottom();
}

QSize StatusLine::minimumSizeHint() const {
    return {0, heightForWidth(width())};
}

QSize StatusLine::sizeHint() const {
    return minimumSizeHint();
}

void StatusLine::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QRect room = contentsRect();
    const QColor message_colour = palette().color(QPalette::WindowText);
    for (const Line& line : lines()) {
        const bool detail = line.paragraph > 0;
        painter.setFont(detail ? detail_font() : font());
        painter.setPen(detail ? detail_colour() : message_colour);
        painter.drawText(QRect(room.left(), room.top() + line.top, room.width(), line.height),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line.text);
    }
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Another width can need another number of lines.
    if (event->size().width() != event->oldSize().width()) {
        updateGeometry();
    }
}

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
}

QSize WrappingLabel::minimumSizeHint() const {
    // Without text the label asks for no height, instead of that of an empty line.
    if (text().isEmpty()) {
        return {0, 0};
    }
    return {0, heightForWidth(width())};
}

void WrappingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Another width can need another number of lines; setText already asks on its own.
    if (event->size().width() != event->oldSize().width()) {
        updateGeometry();
    }
}

}  // namespace dolbrix
