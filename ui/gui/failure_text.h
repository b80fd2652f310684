#pragma once
// How the window words the failure of a background operation after its Swedish frame
// ("Kunde inte öppna valv: {error}"). Most engine messages are shown as they are; the failures
// whose message says nothing useful to a user get Swedish words of their own.

#include <QString>
#include <optional>
#include <string>

#include "core/error.h"

namespace dolbrix {

// The text after the frame's colon for a failed result with this message and kind.
QString failure_text(const std::optional<std::string>& error, std::optional<ErrorKind> kind);

}  // namespace dolbrix
