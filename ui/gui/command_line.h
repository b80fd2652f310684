#pragma once
// The window program's command line: nothing, one vault to open, or a request for the help text.

#include <QString>
#include <string>
#include <vector>

namespace dolbrix {

struct StartRequest {
    enum class Kind {
        Window,      // start the window; `vault` names the vault to ask the password of, if any
        Help,        // print command_line_help() and end
        UsageError,  // print `message` with a hint and end with status 2
    };
    Kind kind = Kind::Window;
    // Absolute; empty when none was named.
    QString vault;
    std::string message;
};

// Parses argv[1..]. A vault may be given as a path or as a local file:// URI (file managers
// pass either); a relative path is taken from the current folder.
StartRequest parse_command_line(const std::vector<std::string>& args);

// What `dolbrix --help` prints; the manual page is made from it.
const char* command_line_help();

// Exit status of a usage error.
inline constexpr int USAGE_ERROR_STATUS = 2;

}  // namespace dolbrix
