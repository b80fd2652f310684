#include "ui/gui/failure_text.h"

#include <string>

namespace dolbrix {

QString failure_text(const std::optional<std::string>& error, std::optional<ErrorKind> kind) {
    if (kind == ErrorKind::vault_in_use) {
        return QStringLiteral("Valvet används av ett annat program");
    }
    if (kind == ErrorKind::vault_read_only) {
        return QStringLiteral("Valvet är skrivskyddat");
    }
    if (kind == ErrorKind::wrong_password) {
        return QStringLiteral("fel nuvarande lösenord");
    }
    // A failed tag check carries no message: the key cannot tell a mistyped password from
    // changed bytes, so the user gets both possibilities instead of an empty text.
    if (kind == ErrorKind::tag_mismatch) {
        return QStringLiteral("fel lösenord eller skadad valvfil");
    }
    return QString::fromStdString(error.value_or(std::string()));
}

}  // namespace dolbrix
