/*
 * Turns two desktop events, the computer going to sleep and a screensaver coming on, into a call
 * of _lock_now. The constructor subscribes on both buses and keeps a flag for each that tells
 * whether a subscription succeeded; afterwards Qt's D-Bus delivery calls the two slots.
 */
#include "ui/gui/desktop_lock_signals.h"

#include <QDBusConnection>
#include <QString>

namespace dolbrix {

DesktopLockSignals::DesktopLockSignals() {
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        on_system_bus_ = system.connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(prepare_for_sleep(bool)));
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        // Any sender and path: the freedesktop screensaver is served under several names (GNOME,
        // KDE, xfce), all with this interface and signal.
        bool any = false;
        for (const char* interface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
            // The connect call stands left of the || so that it runs for both interfaces; with
            // `any` first, a success on one would skip the next.
            any = session.connect(QString(), QString(), QString::fromLatin1(interface),
                                  QStringLiteral("ActiveChanged"), this,
                                  SLOT(screensaver_active_changed(bool))) ||
                  any;
        }
        on_session_bus_ = any;
    }
}

// logind sends this signal twice, with true before the suspend and false after waking.
void DesktopLockSignals::prepare_for_sleep(bool starting) {
    if (starting) {
        _lock_now();
    }
}

void DesktopLockSignals::screensaver_active_changed(bool active) {
    if (active) {
        _lock_now();
    }
}

std::unique_ptr<LockSignals> make_desktop_lock_signals() {
    return std::make_unique<DesktopLockSignals>();
}

}  // namespace dolbrix
