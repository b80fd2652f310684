#include "ui/async_ops/progress_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QRect>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace dolbrix {
namespace {

// A dialog the user cannot dismiss: Escape (reject) and the window manager's close button
// (closeEvent) are ignored. Only ProgressDialog::close takes it down, once the work has ended,
// so the modal block never ends while a worker still uses the vault.
class UndismissableDialog : public QDialog {
  public:
    using QDialog::QDialog;

    void reject() override {}

  protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// Holds back the user's input from every other window while the dialog shows, as a modal
// dialog would. Unlike Qt's modality it lets the main window's close request through: Qt
// drops the window system's close for a window blocked by a modal one, and the main window
// must see it to defer the close until the work has ended.
class InputHold : public QObject {
  public:
    explicit InputHold(QWidget* dialog) : QObject(dialog), dialog_(dialog) {
        QCoreApplication::instance()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!is_user_input(event->type()) || dialog_ == nullptr || !dialog_->isVisible()) {
            return false;
        }
        if (auto* widget = qobject_cast<QWidget*>(target)) {
            return widget->window() != dialog_;
        }
        if (auto* window = qobject_cast<QWindow*>(target)) {
            return window != dialog_->windowHandle();
        }
        return false;
    }

  private:
    static bool is_user_input(QEvent::Type type) {
        switch (type) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::NonClientAreaMouseButtonPress:
            case QEvent::NonClientAreaMouseButtonRelease:
            case QEvent::NonClientAreaMouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::TabletMove:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                return true;
            default:
                return false;
        }
    }

    QPointer<QWidget> dialog_;
};

}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent, const QString& title, const QString& message) {
    // Creating the window itself is not guarded: a failure here belongs to the caller.
    window = new UndismissableDialog(parent);
    _is_destroyed = false;
    try {
        _build(parent, title, message);
    } catch (...) {
        // The dialog is then treated as closed; what was built stays as it is.
        _is_destroyed = true;
    }
}

ProgressDialog::~ProgressDialog() {
    // A dialog dropped without close() must not leave a modal window behind that blocks the
    // application for good. No event processing here, unlike close().
    if (window) {
        window->hide();
        window->deleteLater();
    }
}

void ProgressDialog::_build(QWidget* parent, const QString& title, const QString& message) {
    window->setWindowTitle(title);
    window->resize(WIDTH, HEIGHT);
    window->setFixedSize(WIDTH, HEIGHT);
    // A dialog with a parent is transient for the parent's window; say so explicitly in case
    // the parent's native window exists already.
    if (parent != nullptr && parent->window()->windowHandle() != nullptr) {
        window->winId();
        if (window->windowHandle() != nullptr) {
            window->windowHandle()->setTransientParent(parent->window()->windowHandle());
        }
    }
    // While the dialog is shown no other window gets input (see InputHold).
    new InputHold(window);
    window->show();

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(0);
    frame = new QFrame(window);
    outer->addWidget(frame);
    frame->show();

    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    message_label = new QLabel(message, frame);
    QFont font = message_label->font();
    font.setPixelSize(MESSAGE_PIXEL_SIZE);
    message_label->setFont(font);
    message_label->setAlignment(Qt::AlignCenter);
    column->addSpacing(10);
    column->addWidget(message_label, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    message_label->show();

    progress = new QProgressBar(frame);
    progress->setTextVisible(false);
    auto* bar_row = new QHBoxLayout();
    bar_row->setContentsMargins(20, 10, 20, 10);
    bar_row->addWidget(progress);
    column->addLayout(bar_row);
    progress->show();

    // Empty until the work has run long enough to estimate what is left.
    time_left_label = new QLabel(QString(), frame);
    time_left_label->setAlignment(Qt::AlignCenter);
    column->addWidget(time_left_label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    time_left_label->show();

    // An empty range makes the bar indeterminate; the style animates it while it is shown.
    progress->setValue(0);
    progress->setRange(0, 0);

    _center_window();
}

void ProgressDialog::show_figure(const ProgressFigure& figure) noexcept {
    if (_is_destroyed) {
        return;
    }
    try {
        if (time_left_label) {
            time_left_label->setText(figure.seconds_left ? time_left_text(*figure.seconds_left)
                                                         : QString());
        }
        if (progress) {
            if (progress->maximum() != 100) {
                progress->setRange(0, 100);
                progress->setFormat(QStringLiteral("%p %"));
                progress->setTextVisible(true);
            }
            progress->setValue(figure.percent);
        }
    } catch (...) {
        // The figure is not shown; the work goes on.
    }
}

QPoint ProgressDialog::centered_position(QSize screen, QSize window_size) {
    // Both sizes are non-negative, so integer division rounds down.
    const int x = screen.width() / 2 - window_size.width() / 2;
    const int y = screen.height() / 2 - window_size.height() / 2;
    return {x, y};
}

void ProgressDialog::_center_window() noexcept {
    try {
        if (!window) {
            return;
        }
        // Bring the window's geometry up to date without running any queued calls.
        QCoreApplication::sendPostedEvents(window, QEvent::LayoutRequest);
        QScreen* screen = window->screen();
        if (screen == nullptr) {
            return;
        }
        const QRect area = screen->geometry();
        window->move(area.topLeft() + centered_position(area.size(), window->size()));
    } catch (...) {
        // The window stays where the window system put it.
    }
}

void ProgressDialog::close() noexcept {
    if (_is_destroyed) {
        return;
    }
    _is_destroyed = true;
    try {
        if (progress && progress->maximum() == 0) {
            progress->setRange(0, 1);  // a determinate bar stops animating
        }
        if (window) {
            window->hide();  // also ends the hold on input
        }
        // Let the hide reach the screen. Calls already posted (progress reports, another
        // worker's completion call) can run here, before the window is destroyed.
        QCoreApplication::processEvents();
        delete window.data();
    } catch (...) {
        // Dropped: the dialog counts as closed all the same.
    }
}

}  // namespace dolbrix
