#pragma once
// The masked password fields of the login screen and the change-password dialog: they look
// alike, and every text they held is overwritten when they are emptied.

#include <QString>

class QLineEdit;

namespace dolbrix {

// A field masked with stars, with a blue border while focused; 45 pixels high.
QLineEdit* make_password_entry(const QString& object_name, const QString& placeholder);

// Empties a password field and overwrites the text it held.
void wipe_field(QLineEdit* field);

// Overwrites a copy of a password in place, unless another text still shares its buffer (then
// writing would only touch a fresh copy, and the last holder is the one to wipe it).
void wipe_text(QString& text);

}  // namespace dolbrix
