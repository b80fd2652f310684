#pragma once
// Runs the built program as a child process, for tests of what a user sees on the terminal.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace dolbrix::testing {

// The program beside the test executables' folder (the build tree's root); empty when it has
// not been built.
QString program_path();

struct ProgramRun {
    bool finished = false;
    int exit_code = -1;
    bool crashed = false;
    QString output;  // standard output only
};

// Starts the program with `environment` and `arguments`; when `interrupt_after` is not empty,
// sends SIGINT as soon as that text has appeared on standard output. Waits (generously) for the
// end.
ProgramRun run_program(const QProcessEnvironment& environment, const QString& interrupt_after = {},
                       const QStringList& arguments = {});

}  // namespace dolbrix::testing
