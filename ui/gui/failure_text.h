#pragma once
// How the window words the failure of a background operation after its Swedish frame
// ("Kunde inte öppna valv: {error}"). Most engine messages are shown as they are; the failures
// whose message says nothing useful to a user get Swedish words of their own.

#include <QString>

#include "ui/async_ops/operation_result.h"

namespace dolbrix {

// The text after the frame's colon for a failed result.
QString failure_text(const OperationResult& result);

}  // namespace dolbrix
