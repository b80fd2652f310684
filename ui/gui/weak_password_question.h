#pragma once
// The warning before a new password the strength meter rates in its two lowest steps is taken:
// easy to guess, with "Välj ett annat lösenord" (the default, also Escape) and "Använd ändå".

#include <QString>

class QWidget;

namespace dolbrix {

// True when the password may be used: it is not weak, or the user chose "Använd ändå".
bool accept_new_password(QWidget* parent, const QString& password);

}  // namespace dolbrix
