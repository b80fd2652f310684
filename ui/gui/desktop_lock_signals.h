#pragma once
// The D-Bus listener behind make_desktop_lock_signals (see lock_signals.h). A header of its own
// so that the meta-object compiler sees its slots.

#include <QObject>

#include "ui/gui/lock_signals.h"

namespace dolbrix {

class DesktopLockSignals : public QObject, public LockSignals {
    Q_OBJECT

  public:
    DesktopLockSignals();
    // Whether each bus could be listened on.
    bool on_system_bus() const { return on_system_bus_; }
    bool on_session_bus() const { return on_session_bus_; }

  private slots:
    void prepare_for_sleep(bool starting);
    void screensaver_active_changed(bool active);

  private:
    bool on_system_bus_ = false;
    bool on_session_bus_ = false;
};

}  // namespace dolbrix
