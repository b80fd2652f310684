/*
 * Turns the program's arguments into a StartRequest without printing or exiting, which is left to
 * the caller. parse_command_line() first sorts options from operands, then lets
 * vault_from_argument() turn the single operand into a path; each refusal goes through
 * usage_error().
 */
#include "ui/gui/command_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace dolbrix {
namespace {

StartRequest usage_error(std::string message) {
    StartRequest request;
    request.kind = StartRequest::Kind::UsageError;
    request.message = std::move(message);
    return request;
}

// The argument's bytes are a file name in the system's encoding, not necessarily UTF-8.
QString vault_from_argument(const std::string& arg) {
    const QString text = QFile::decodeName(QByteArray::fromStdString(arg));
    if (text.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        // Only a file on this machine: a file on another host is no path here.
        const QUrl url(text);
        const QString host = url.host();
        if (!url.isLocalFile() || !(host.isEmpty() || host == QStringLiteral("localhost"))) {
            return {};
        }
        return QDir::cleanPath(url.path(QUrl::FullyDecoded));
    }
    return QFileInfo(text).absoluteFilePath();
}

}  // namespace

StartRequest parse_command_line(const std::vector<std::string>& args) {
    StartRequest request;
    bool only_operands = false;
    std::vector<std::string> operands;
    for (const std::string& arg : args) {
        // A lone "-" and an empty argument count as operands. After "--" everything does, so "--
        // -x.vault" names the file "-x.vault" instead of an unknown option.
        if (only_operands || arg.empty() || arg[0] != '-' || arg == "-") {
            operands.push_back(arg);
        } else if (arg == "--") {
            only_operands = true;
        } else if (arg == "--help" || arg == "-h") {
            // Help returns at once, so "a b --help" shows the help in spite of two operands. In
            // "-x --help" the unknown option comes first and wins.
            request.kind = StartRequest::Kind::Help;
            return request;
        } else {
            return usage_error("unknown option '" + arg + "'");
        }
    }
    if (operands.size() > 1) {
        return usage_error("one VAULT at a time, got " + std::to_string(operands.size()));
    }
    if (!operands.empty()) {
        // An empty argument, as from an unset shell variable in quotes, is refused here and not
        // treated as if no vault was named.
        if (operands.front().empty()) {
            return usage_error("the VAULT path is empty");
        }
        request.vault = vault_from_argument(operands.front());
        if (request.vault.isEmpty()) {
            return usage_error("VAULT is not a local file");
        }
    }
    return request;
}

const char* command_line_help() {
    return "Usage: dolbrix [VAULT]\n"
           "Opens the Dolbrix window, the encrypted single-file vault (its texts are\n"
           "Swedish). With VAULT, a path or a file:// URI of a .vault file, the window\n"
           "starts in password input for that vault, as after choosing it with\n"
           "\"Öppna befintligt valv\"; a file that is missing or not a vault is reported\n"
           "on the login screen instead. Without it, the window starts with the choice\n"
           "of opening or creating a vault.\n"
           "\n"
           "Options:\n"
           "  -h, --help    show this help and exit\n"
           "\n"
           "Exit status: 0 when the window is closed or on an interrupt, 1 when a\n"
           "component is missing or on an unexpected failure, 2 on a usage error.\n";
}

}  // namespace dolbrix
