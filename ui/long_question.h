#pragma once
// A yes/no question whose text is too long for a message box (a list of many files): the text
// scrolls inside the dialog, which never grows past the screen, with "Ja" and "Nej" below it.

#include <QString>

class QWidget;

namespace dolbrix {

// Texts of more lines than this are asked as a long question.
inline constexpr int LONG_QUESTION_LINES = 20;

// As Dialogs::ask_yes_no: "Nej" is the default and Escape or closing answers it.
bool ask_long_yes_no(QWidget* parent, const QString& title, const QString& text, bool warning_icon);

}  // namespace dolbrix
