#include "ui/gui/status_labels.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

namespace dolbrix {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout gives the label the room that is left; the text adapts to it, never the
    // other way round.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedLabel::displayed_text() const {
    // A status text is one line: line breaks inside it become spaces.
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideMiddle, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), displayed_text(), foregroundRole());
}

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
}

QSize WrappingLabel::minimumSizeHint() const {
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
