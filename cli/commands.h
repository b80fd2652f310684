#pragma once
// The subcommands of dolbrix-cli, on the same vault engine as the window.

#include <ostream>
#include <stdexcept>

#include "cli/options.h"

namespace dolbrix::cli {

// The operation failed (exit status 1); the message is shown as it stands.
class OperationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs one parsed command. Returns the exit status; throws on failure (the caller maps the
// error to a message and a status).
int run_command(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace dolbrix::cli
