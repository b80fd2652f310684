#pragma once
// The colours of the status lines, shared by the session and the window.

#include <QString>

namespace dolbrix::texts {

inline const QString IN_PROGRESS = QStringLiteral("#00CED1");
inline const QString GREEN = QStringLiteral("green");
inline const QString RED = QStringLiteral("red");
inline const QString ORANGE = QStringLiteral("orange");

}  // namespace dolbrix::texts
