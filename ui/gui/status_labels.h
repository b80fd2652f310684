#pragma once
// Labels for status texts that always fit the room the layout gives them, whatever the length
// of the text, so that a status never runs over the widgets around it.

#include <QLabel>
#include <vector>

namespace dolbrix {

// The file view's status: always the whole text, wrapped onto as many lines as it needs at the
// label's width (a word longer than a line is broken where it must be), never shortened. The
// text's first line is the message; what follows a line break is its detail (a failure's
// technical cause), drawn smaller and grey under it. text() is the whole text as given. The
// label asks for `reserved_lines` lines of its font even when the text is shorter, so that a
// message of two lines does not move the widgets around it; a longer one takes more.
class StatusLine : public QLabel {
  public:
    StatusLine(QWidget* parent, int reserved_lines);

    // The text's lines as they are laid out at the present width.
    struct Line {
        QString text;   // a piece of the text, its spaces kept
        int paragraph;  // 0: the message; after it the detail, drawn in detail_font()
        int top;
        int height;
    };
    std::vector<Line> lines() const;
    // The lines that lie wholly inside the label, put back together: the whole text when the
    // label shows it whole.
    QString shown_text() const;

    QFont detail_font() const;
    static QColor detail_colour();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::vector<Line> _lines_at(int width) const;
    int _reserved_height() const;

    int reserved_lines_;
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
