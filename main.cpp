// Program entry: banner, component check, then the main window until it is closed.
#include <iostream>

#include "ui/gui/app_entry.h"
#include "ui/gui/dependency_check.h"

int main() {
    return dolbrix::run_program(std::cout, dolbrix::default_dependency_probes(),
                                [] { return dolbrix::run_window_entry(); });
}
