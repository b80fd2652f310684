#pragma once
// Names as dolbrix-cli prints them for people. A stored name or a path may hold any character,
// and a control character sent to a terminal can retitle it, clear it or move its cursor.

#include <string>
#include <string_view>

namespace dolbrix::cli {

// `text` with C-style escapes, as coreutils `ls -b` writes them: a backslash as \\, a tab,
// newline, carriage return and the other C escapes as \t, \n, \r, \a, \b, \f, \v, every other
// control character (U+0000 to U+001F, U+007F to U+009F) and every byte that is not part of
// valid UTF-8 as \ooo, the octal value of each of its bytes. All else is printed as it is.
std::string escape_for_terminal(std::string_view text);

}  // namespace dolbrix::cli
