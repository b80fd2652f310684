/*
 * Stores the recent list as one string list under a single key. remember() and forget() read it
 * through paths(), which filters and normalises it, change their copy and write it back whole
 * through store(). Nothing is cached between calls.
 */
#include "ui/gui/recent_vaults.h"

#include <QDir>
#include <QVariant>

#include "ui/gui/settings_store.h"

namespace dolbrix::recent_vaults {
namespace {

const char* const kEnabledKey = "remember_recent_vaults";
const char* const kPathsKey = "recent_vaults";

void store(const QStringList& list) {
    QSettings s = settings_store();
    if (list.isEmpty()) {
        s.remove(kPathsKey);
    } else {
        s.setValue(kPathsKey, list);
    }
    s.sync();
}

}  // namespace

bool enabled() {
    const QVariant value = settings_store().value(kEnabledKey, true);
    // A stored value that cannot become a bool counts as the default, on.
    return value.canConvert<bool>() ? value.toBool() : true;
}

void set_enabled(bool on) {
    QSettings s = settings_store();
    s.setValue(kEnabledKey, on);
    s.sync();
    if (!on) {
        forget_all();
    }
}

QStringList paths() {
    if (!enabled()) {
        return {};
    }
    const QVariant value = settings_store().value(kPathsKey);
    QStringList out;
    for (const QString& entry : value.toStringList()) {
        if (entry.isEmpty() || entry.contains(QChar(0)) || !QDir::isAbsolutePath(entry)) {
            continue;
        }
        // Normalised before the comparison, so two spellings of one path count once.
        const QString path = stored_path_form(entry);
        if (!out.contains(path)) {
            out.append(path);
        }
        if (out.size() == MAX_ENTRIES) {
            break;
        }
    }
    return out;
}

void remember(const QString& path) {
    if (!enabled() || path.isEmpty()) {
        return;
    }
    const QString added = stored_path_form(path);
    QStringList list = paths();
    // Taking the path out first moves a known one to the front: A, B, C becomes C, A, B when C is
    // remembered.
    list.removeAll(added);
    list.prepend(added);
    while (list.size() > MAX_ENTRIES) {
        list.removeLast();
    }
    store(list);
}

void forget(const QString& path) {
    QStringList list = paths();
    list.removeAll(stored_path_form(path));
    store(list);
}

void forget_all() {
    store({});
}

}  // namespace dolbrix::recent_vaults
