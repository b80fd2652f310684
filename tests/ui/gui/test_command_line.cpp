// The window program's command line: help, one vault (path or file URI), usage errors.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "ui/gui/command_line.h"

namespace dolbrix {
namespace {

using Kind = StartRequest::Kind;

// One command line with its expected result. The vault stays empty for help and for usage errors.
struct Case {
    std::vector<std::string> args;
    Kind kind;
    QString vault;  // expected vault; for a relative path, under the current folder
};

TEST(CommandLine, TellsWindowHelpAndUsageErrorsApart) {
    const QString here = QDir::currentPath();
    // After "--" nothing is read as an option: "-konstig.vault" is a file, and "--help" followed
    // by "/b.vault" is two vaults, hence an error. File URIs are decoded, so %C3%A4 becomes ä and
    // /x/../y.vault becomes /y.vault, and a host other than localhost is refused. Help wins even
    // after a vault.
    for (const Case& c : {
             Case{{}, Kind::Window, {}},
             Case{{"/a/b.vault"}, Kind::Window, "/a/b.vault"},
             Case{{"valv/min.vault"}, Kind::Window, here + "/valv/min.vault"},
             Case{{"--", "-konstig.vault"}, Kind::Window, here + "/-konstig.vault"},
             Case{{"-"}, Kind::Window, here + "/-"},
             Case{{"file:///hem/v%C3%A4rde%20fil.vault"}, Kind::Window, "/hem/värde fil.vault"},
             Case{{"file://localhost/x/../y.vault"}, Kind::Window, "/y.vault"},
             Case{{"/hem/åäö.vault"}, Kind::Window, "/hem/åäö.vault"},
             Case{{"--help"}, Kind::Help, {}},
             Case{{"-h"}, Kind::Help, {}},
             Case{{"/a.vault", "--help"}, Kind::Help, {}},
             Case{{"--version"}, Kind::UsageError, {}},
             Case{{"-x", "/a.vault"}, Kind::UsageError, {}},
             Case{{"/a.vault", "/b.vault"}, Kind::UsageError, {}},
             Case{{""}, Kind::UsageError, {}},
             Case{{"file://server/share/a.vault"}, Kind::UsageError, {}},
             Case{{"--", "--help", "/b.vault"}, Kind::UsageError, {}},
         }) {
        std::string shown;
        for (const auto& a : c.args) {
            // The brackets make an empty argument visible: {""} is shown as [] and no arguments as
            // nothing.
            shown += "[" + a + "]";
        }
        SCOPED_TRACE(shown);
        const StartRequest request = parse_command_line(c.args);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.vault, c.vault);
        // A message must be there for usage errors and absent otherwise, so both directions are
        // checked at once.
        EXPECT_EQ(request.message.empty(), c.kind != Kind::UsageError);
    }
}

}  // namespace
}  // namespace dolbrix
