#pragma once
// The subcommands of dolbrix-cli, on the same vault engine as the window.

#include <ostream>

#include "cli/options.h"

namespace dolbrix::cli {

// Runs one parsed command. Returns the exit status; throws on failure (the caller maps the
// error to a message and a status).
int run_command(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace dolbrix::cli
