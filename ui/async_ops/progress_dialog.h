#pragma once
// A small modal window with a message and an animated indeterminate bar, shown while a
// background operation runs; once the work reports how far it is, the bar shows the percentage
// and a line under it the time left. While it shows, no other window of the program takes the
// user's input, but the main window still receives its close request (and defers it). The user
// cannot dismiss the dialog (Escape and the close button are ignored): it stays until its owner
// closes it when the work has ended.

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QProgressBar>
#include <QSize>
#include <QString>

#include "ui/async_ops/progress_meter.h"

class QWidget;

namespace dolbrix {

class ProgressDialog {
  public:
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 150;
    static constexpr int MESSAGE_PIXEL_SIZE = 14;

    // Builds and shows the window on the UI thread. Only a failure to create the window itself
    // reaches the caller; a failure later in the set-up is dropped, and the dialog then counts
    // as closed (what was built stays as it is).
    explicit ProgressDialog(QWidget* parent, const QString& title = QStringLiteral("Laddar..."),
                            const QString& message = QStringLiteral("Vänligen vänta"));
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    // Stops the bar, releases the modal grab, hides the window, lets pending events run and
    // destroys the window. Any number of calls; only the first does anything. Never throws.
    void close() noexcept;

    bool is_destroyed() const noexcept { return _is_destroyed; }

    // Turns the bar determinate at the figure's percentage, and shows its estimate of the time
    // left ("cirka 12 s kvar") under it, or nothing while it has none. Nothing once closed.
    void show_figure(const ProgressFigure& figure) noexcept;

    // Top-left position that centres a window of `window` size on a screen of `screen` size.
    // Each half is rounded down on its own: (1366 div 2) - (401 div 2) = 483, not 482.
    static QPoint centered_position(QSize screen, QSize window);

    // The window and its widgets; null once the window has been destroyed.
    QPointer<QDialog> window;
    QPointer<QFrame> frame;
    QPointer<QLabel> message_label;
    QPointer<QProgressBar> progress;
    QPointer<QLabel> time_left_label;

  private:
    void _build(QWidget* parent, const QString& title, const QString& message);
    void _center_window() noexcept;

    bool _is_destroyed = true;
};

}  // namespace dolbrix
