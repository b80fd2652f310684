#pragma once
// Labels for status texts that always fit the room the layout gives them, whatever the length
// of the text, so that a status never runs over the widgets around it.

#include <QLabel>

namespace dolbrix {

// One line: a text longer than the room it has is shortened in the middle
// ("Kunde inte spa…fel"), so its beginning and its end stay readable. text() keeps the whole
// text; the shortening is redone on every resize.
class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(QWidget* parent);

    // The text as it is painted at the label's present width.
    QString displayed_text() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Wrapped onto as many lines as the text needs at the label's width, and asking its layout for
// that height as its minimum: a layout that does not ask for heights by width (a scroll area's
// content, for one) would otherwise squeeze the lines over their neighbours. A word longer than
// a line is cut at the label's edge rather than widening it.
class WrappingLabel : public QLabel {
  public:
    explicit WrappingLabel(QWidget* parent);

    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace dolbrix
