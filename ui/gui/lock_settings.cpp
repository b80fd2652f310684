/*
 * Range-checks the lock delay both ways: an unusable stored value yields the default, an
 * out-of-range new one the nearest limit.
 */
#include "ui/gui/lock_settings.h"

#include <algorithm>

#include "ui/gui/settings_store.h"

namespace dolbrix::lock_settings {
namespace {

const char* const kKey = "lock_after_minutes";

QSettings settings() {
    return settings_store();
}

}  // namespace

int lock_after_minutes() {
    bool ok = false;
    const int minutes = settings().value(kKey, DEFAULT_MINUTES).toInt(&ok);
    // A stored 1441 reads as 10, not 1440.
    if (!ok || minutes < 0 || minutes > MAX_MINUTES) {
        return DEFAULT_MINUTES;
    }
    return minutes;
}

void set_lock_after_minutes(int minutes) {
    QSettings s = settings();
    // Note that -5 is stored as 0, which means never.
    s.setValue(kKey, std::clamp(minutes, 0, MAX_MINUTES));
    s.sync();
}

}  // namespace dolbrix::lock_settings
