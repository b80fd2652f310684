/*
 * Builds the Swedish text of a failed step from two separate inputs: the error kind and message
 * give the detail that fills the step's frame, and the reason gives the sentence placed above it.
 * failure_message joins the two; the other functions only choose words and keep no state.
 */
#include "ui/gui/failure_text.h"

#include <string>

namespace dolbrix {

// The kind is checked before the message, so for the kinds listed here any engine message is
// replaced. An empty `kind` equals none of them and falls through to the message. The texts start
// in lower case where they continue a sentence after the frame's colon.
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
    // Without a message the detail is empty and the frame ends at its colon.
    return QString::fromStdString(error.value_or(std::string()));
}

QString failure_explanation(ErrorReason reason) {
    // There is no default case, so a compiler that checks enum switches can point out a reason
    // added without a sentence.
    switch (reason) {
        case ErrorReason::unknown:
            return {};
        case ErrorReason::not_a_vault:
            return QStringLiteral("Filen är inte ett Dolbrix-valv.");
        case ErrorReason::truncated:
            return QStringLiteral("Valvfilen är för kort: den har kapats eller är skadad.");
        case ErrorReason::unsupported_version:
            return QStringLiteral(
                "Valvet är gjort av en annan version av Dolbrix och kan inte öppnas här.");
        case ErrorReason::damaged:
            return QStringLiteral("Valvfilen är skadad.");
        case ErrorReason::wrong_key:
            return QStringLiteral("Fel lösenord, eller så är valvfilen skadad.");
        case ErrorReason::wrong_current_password:
            return QStringLiteral("Fel nuvarande lösenord.");
        case ErrorReason::vault_in_use:
            return QStringLiteral(
                "Valvet används av ett annat program. Stäng det och försök igen.");
        case ErrorReason::vault_read_only:
            return QStringLiteral("Valvet är skrivskyddat och kan inte ändras.");
        case ErrorReason::changed_on_disk:
            return QStringLiteral("Valvfilen har ändrats av något annat sedan den öppnades.");
        case ErrorReason::name_taken:
            return QStringLiteral("Det finns redan en fil med det namnet i valvet.");
        case ErrorReason::source_unreadable:
            return QStringLiteral(
                "En fil som skulle läggas till går inte att läsa eller finns "
                "inte längre.");
        case ErrorReason::disk_full:
            return QStringLiteral("Disken är full. Frigör utrymme och försök igen.");
        case ErrorReason::no_permission:
            return QStringLiteral("Du saknar behörighet till filen eller mappen.");
        case ErrorReason::too_large:
            return QStringLiteral(
                "Valvet skulle bli större än 64 GiB, det största ett valv kan vara.");
        case ErrorReason::source_changed:
            return QStringLiteral(
                "En fil som lades till har ändrats sedan dess. Ta bort den ur listan och lägg "
                "till den igen.");
    }
    // Reached only by a value outside the listed reasons; it is then treated like `unknown`.
    return {};
}

QString failure_message(const QString& frame, const std::optional<std::string>& error,
                        std::optional<ErrorKind> kind, ErrorReason reason) {
    // A single arg() call fills the frame, and the explanation is joined with + afterwards, so a
    // "%1" inside an engine message stays as it is.
    const QString step = frame.arg(failure_text(error, kind));
    const QString explanation = failure_explanation(reason);
    // With disk_full, the frame "Fel vid tillägg: %1" and the message "write failed", the first
    // line is "Disken är full. Frigör utrymme och försök igen." and the second "Fel vid tillägg:
    // write failed".
    return explanation.isEmpty() ? step : explanation + QLatin1Char('\n') + step;
}

}  // namespace dolbrix
