/*
 * Starts the program and gathers its standard output through spin_until, sending the interrupt
 * from inside the polled condition. The result fields are filled in only when the process has
 * ended by itself.
 */
#include "support/program_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

#include "support/event_loop.h"

namespace dolbrix::testing {

QString program_path() {
    const QString path = QStringLiteral(DOLBRIX_PROGRAM_BINARY);
    return QFileInfo(path).isExecutable() ? QFileInfo(path).canonicalFilePath() : QString();
}

ProgramRun run_program(const QProcessEnvironment& environment, const QString& interrupt_after,
                       const QStringList& arguments) {
    ProgramRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program_path(), arguments);
    if (!process.waitForStarted(30000)) {
        return run;
    }
    // With no text to wait for, the signal counts as already sent.
    bool interrupted = interrupt_after.isEmpty();
    spin_until([&] {
        run.output += QString::fromUtf8(process.readAllStandardOutput());
        // Searches all output so far, so a text split over two reads ("rea", then "dy") is still
        // found.
        if (!interrupted && run.output.contains(interrupt_after)) {
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
            interrupted = true;
        }
        return process.state() == QProcess::NotRunning;
    });
    if (process.state() != QProcess::NotRunning) {
        // The wait timed out: the caller gets the partial output with finished still false.
        process.kill();
        process.waitForFinished(10000);
        return run;
    }
    run.output += QString::fromUtf8(process.readAllStandardOutput());
    run.finished = true;
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exit_code = process.exitCode();
    return run;
}

}  // namespace dolbrix::testing
