// dolbrix-cli: the vault engine for scripts, backups and recovery.
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/terminal_text.h"
#include "core/crypto/crypto.h"

int main(int argc, char** argv) {
    using namespace dolbrix::cli;
    // No core file may carry a password or a stored file's bytes.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);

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
    } catch (const UsageError& e) {
        std::cerr << "dolbrix-cli: " << escape_for_terminal(e.what()) << '\n';
        return 2;
    } catch (const dolbrix::TagMismatch&) {
        // A wrong password and a damaged vault look the same to authenticated encryption.
        std::cerr << "dolbrix-cli: wrong password or damaged vault\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "dolbrix-cli: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        const std::string message = e.what();
        // Messages carry names from the vault and from the user: escaped like every name shown.
        std::cerr << "dolbrix-cli: "
                  << (message.empty() ? "the operation failed" : escape_for_terminal(message))
                  << '\n';
        return 1;
    }
}
