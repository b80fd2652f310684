#pragma once
// How every command of dolbrix-cli comes by its passwords and its vault: the one place that
// opens and loads a vault, and tells what the load had to give up.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "cli/options.h"
#include "cli/password.h"
#include "core/vfs/vfs.h"

namespace dolbrix::cli {

// The operation failed (exit status 1); the message is shown as it stands.
class OperationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Progress lines go to standard error, and only when a person watches it.
bool progress_wanted();
void progress(std::ostream& err, const std::string& text);

// The password of the option at `index`, or asked on the terminal.
Password get_password(const Options& o, std::size_t index, const char* prompt);
// A password that a vault will be sealed under: typed twice on the terminal, since a typo would
// lock the files away for good.
Password get_new_password(const Options& o, std::size_t index, const char* prompt,
                          const char* repeat_prompt);

// Opens an existing vault; a missing file is an error here, never silently created. Commands
// that save open it for writing and hold its lock alone; the others read it, beside each other.
// The lock comes first, so a vault in use is refused before the password is asked for.
std::shared_ptr<VirtualFileSystem> lock_vault(const Options& o, OpenIntent intent);
// Loads the vault, then prints each thing the load had to give up as "warning: ..." on `err`.
void load_vault(VirtualFileSystem& vfs, const Password& password, std::ostream& err);
// lock_vault and load_vault with the first password. The password is wiped once the vault is
// loaded: a later save seals under the key kept with it.
std::shared_ptr<VirtualFileSystem> open_vault(const Options& o, std::ostream& err,
                                              OpenIntent intent);
void save_vault(VirtualFileSystem& vfs, std::ostream& err);

}  // namespace dolbrix::cli
