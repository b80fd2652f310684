#pragma once
// The vaults opened or created lately, newest first, for the login screen: their paths only,
// kept in the setting store (settings_store.h) unless the user turned "Kom ihåg senaste valv"
// off. Never a password, never anything from inside a vault.

#include <QString>
#include <QStringList>

namespace dolbrix::recent_vaults {

inline constexpr int MAX_ENTRIES = 8;

// Whether the list is kept (default: yes).
bool enabled();
// Turning it off forgets the list.
void set_enabled(bool on);

// The paths, newest first, at most MAX_ENTRIES; empty while the list is not kept. What the store
// holds is read defensively: entries that are not paths are dropped, repeats count once.
QStringList paths();
// Puts `path` first (once); the oldest beyond MAX_ENTRIES go. Nothing while the list is off.
void remember(const QString& path);
void forget(const QString& path);
void forget_all();

}  // namespace dolbrix::recent_vaults
