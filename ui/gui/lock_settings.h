#pragma once
// After how many minutes without input an open vault is locked ("Lås efter", 0 = never). Kept in
// the setting store (settings_store.h); nothing of a vault is ever stored there.

namespace dolbrix::lock_settings {

inline constexpr int DEFAULT_MINUTES = 10;
inline constexpr int MAX_MINUTES = 24 * 60;

// The stored value, or the default when none (or none usable) is stored.
int lock_after_minutes();
// Stores `minutes`, clamped to 0..MAX_MINUTES.
void set_lock_after_minutes(int minutes);

}  // namespace dolbrix::lock_settings
