// dolbrix-cli: the vault engine for scripts, backups and recovery.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/terminal_text.h"
#include "core/error.h"

namespace {

void report_message(const std::string& message, std::ostream& err) {
    // Messages carry names from the vault and from the user: escaped like every name shown.
    err << "dolbrix-cli: "
        << (message.empty() ? "the operation failed" : dolbrix::cli::escape_for_terminal(message))
        << '\n';
}

// Words a command's failure for the terminal and gives the exit status: 2 for a misused command
// line, 1 for anything else. The one place that tells failures apart.
int report_failure(const std::exception_ptr& failure, std::ostream& err) {
    using dolbrix::cli::escape_for_terminal;
    try {
        std::rethrow_exception(failure);
    } catch (const dolbrix::cli::UsageError& e) {
        err << "dolbrix-cli: " << escape_for_terminal(e.what()) << '\n';
        return 2;
    } catch (const dolbrix::Error& e) {
        if (e.kind() == dolbrix::ErrorKind::tag_mismatch) {
            // A wrong password and a damaged vault look the same to authenticated encryption.
            err << "dolbrix-cli: wrong password or damaged vault\n";
            return 1;
        }
        report_message(e.what(), err);
    } catch (const std::bad_alloc&) {
        err << "dolbrix-cli: out of memory\n";
    } catch (const std::exception& e) {
        report_message(e.what(), err);
    } catch (...) {
        report_message("", err);
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dolbrix::cli;
    // No core file may carry a password or a stored file's bytes, and no other process of the
    // same user may read them from this one's memory (ptrace, /proc/<pid>/mem). Best effort:
    // neither call fails for an ordinary process.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    try {
        options = parse_options(args);
    } catch (const UsageError& e) {
        std::cerr << "dolbrix-cli: " << escape_for_terminal(e.what()) << "\n"
                  << "Run 'dolbrix-cli --help' for usage.\n";
        return 2;
    }
    if (options.help) {
        std::cout << help_text(options.command);
        return 0;
    }
    try {
        return run_command(options, std::cout, std::cerr);
    } catch (...) {
        return report_failure(std::current_exception(), std::cerr);
    }
}
