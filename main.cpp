// Program entry: the command line, then banner, component check and the main window until it
// is closed.
#include <iostream>
#include <string>
#include <vector>

#include "ui/gui/app_entry.h"
#include "ui/gui/command_line.h"
#include "ui/gui/dependency_check.h"
#include "ui/gui/vault_app.h"

int main(int argc, char** argv) {
    // The program's own name, argv[0], is left out, so the parser sees only the arguments.
    const dolbrix::StartRequest request =
        dolbrix::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    switch (request.kind) {
        case dolbrix::StartRequest::Kind::Help:
            std::cout << dolbrix::command_line_help();
            return 0;
        // The message goes to stderr, which leaves stdout empty for a caller that captures it.
        case dolbrix::StartRequest::Kind::UsageError:
            std::cerr << "dolbrix: " << request.message << "\nRun 'dolbrix --help' for usage.\n";
            return dolbrix::USAGE_ERROR_STATUS;
        case dolbrix::StartRequest::Kind::Window:
            break;
    }
    // Both lambdas hold request by reference; it is a local of main and outlives the call. The
    // inner one receives the window and hands it a vault only if the command line named one.
    return dolbrix::run_program(std::cout, dolbrix::default_dependency_probes(), [&request] {
        return dolbrix::run_window_entry([&request](dolbrix::VaultApp& window) {
            if (!request.vault.isEmpty()) {
                window.start_with_vault(request.vault);
            }
        });
    });
}
