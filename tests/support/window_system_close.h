#pragma once
// The window system's own close request (the title bar's close button), delivered as the
// platform plugin delivers it, so that Qt's modality rules apply to it as they do on a desktop.

#include <QWindow>

// Its header is not installed; the function is exported by Qt GUI.
class QWindowSystemInterface {
  public:
    struct SynchronousDelivery {};
    template <typename Delivery>
    static bool handleCloseEvent(QWindow* window);
};

namespace dolbrix::testing {

inline void send_window_system_close(QWindow* window) {
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window);
}

}  // namespace dolbrix::testing
