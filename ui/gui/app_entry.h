#pragma once
// The program frame and the window entry: the start-up banner, the component check, the main
// window's event loop, and how the run ends (exit status and the one line on standard output).

#include <functional>
#include <iosfwd>
#include <vector>

#include "ui/gui/dependency_check.h"

namespace dolbrix {

class VaultApp;

// How the window entry came back.
enum class WindowExit { Closed, Interrupted };

// Builds the QApplication (unless one exists), Qt's Swedish texts, the theme and one VaultApp,
// routes interrupts from the terminal to it, and runs the event loop until the window has been
// closed for good. `on_ready`, when given, runs once the window is shown and the loop is about to
// start. A failure thrown from an event handler ends the loop and is thrown again from here.
WindowExit run_window_entry(const std::function<void(VaultApp&)>& on_ready = {});

// Qt's own texts (file dialogs, standard buttons, the text fields' context menus) in Swedish,
// once per application: Qt's Swedish catalogue installed on the system, and the program's own
// words (ui/gui/qt_swedish) for what it lacks. False when Qt's catalogue could not be loaded:
// the texts only it holds then stay English.
bool install_qt_translations();

// Keeps the password and stored files out of any core file: the core size limit becomes 0 and
// the process is marked not dumpable, which also keeps other processes of the same user from
// attaching to it with ptrace and reading its memory. Called first thing by run_program.
void disable_core_dumps() noexcept;

// The whole program: core dumps off, banner, component check (status 1 when something is
// missing; no window is built), then the window entry inside the fatal frame: an interrupt prints
// "\nAvbrytet av användare" (status 0), any other failure "Ett oväntat fel uppstod: {error}"
// (status 1), and a closed window gives status 0.
int run_program(std::ostream& out, const std::vector<DependencyProbe>& probes,
                const std::function<WindowExit()>& window_entry);

}  // namespace dolbrix
