#pragma once
// How the window words the failure of a step. The whole text is a plain Swedish explanation of
// the cause, when the engine named one, then a line break and the step's Swedish frame with the
// engine's own message ("Filen är inte ett Dolbrix-valv.\nKunde inte öppna valv: Failed to load
// vault: …"): the user reads what happened first, and the exact message stays for whoever has
// to look closer. Failures of an unknown cause get the frame line alone.

#include <QString>
#include <optional>
#include <string>

#include "core/error.h"

namespace dolbrix {

// The text after the frame's colon for a failed result with this message and kind. Most engine
// messages are shown as they are; the ones that say nothing useful to a user (an empty tag
// failure, a refused lock) get Swedish words of their own.
QString failure_text(const std::optional<std::string>& error, std::optional<ErrorKind> kind);

// The plain Swedish sentence for a cause; empty for ErrorReason::unknown.
QString failure_explanation(ErrorReason reason);

// The whole text for a failed step: `frame` holds the step's words and one %1 for the detail
// ("Fel vid tillägg: %1").
QString failure_message(const QString& frame, const std::optional<std::string>& error,
                        std::optional<ErrorKind> kind, ErrorReason reason);

// The same for any result that carries a failure (OperationResult, the typed results).
template <class Result>
QString failure_message(const QString& frame, const Result& result) {
    return failure_message(frame, result.error, result.error_kind, result.error_reason);
}

}  // namespace dolbrix
