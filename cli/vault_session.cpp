#include "cli/vault_session.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "cli/terminal_text.h"

namespace dolbrix::cli {
namespace fs = std::filesystem;
namespace {

Password read_source(const PasswordSource& source) {
    return source.fd ? read_password_fd(*source.fd) : read_password_file(source.file);
}

}  // namespace

bool progress_wanted() {
    return ::isatty(STDERR_FILENO) == 1;
}

void progress(std::ostream& err, const std::string& text) {
    if (progress_wanted()) {
        err << text << '\n' << std::flush;
    }
}

Password get_password(const Options& o, std::size_t index, const char* prompt) {
    if (index < o.passwords.size()) {
        return read_source(o.passwords[index]);
    }
    return read_password_tty(prompt);
}

Password get_new_password(const Options& o, std::size_t index, const char* prompt,
                          const char* repeat_prompt) {
    if (index < o.passwords.size()) {
        return read_source(o.passwords[index]);
    }
    Password first = read_password_tty(prompt);
    const Password second = read_password_tty(repeat_prompt);
    if (!(first == second)) {
        throw OperationError("the two passwords differ");
    }
    return first;
}

std::shared_ptr<VirtualFileSystem> lock_vault(const Options& o, OpenIntent intent) {
    std::error_code ec;
    if (!fs::is_regular_file(o.vault, ec)) {
        throw OperationError("no vault file at " + o.vault);
    }
    std::shared_ptr<VirtualFileSystem> vfs = VirtualFileSystem::open(o.vault, intent);
    // A save renames a new file over this one name; the file's other names would keep the old
    // content, unseen by whoever uses them. Asked before the password, as the lock is.
    const std::size_t names = vfs->vault_link_count();
    if (intent != OpenIntent::read && names > 1 && !o.split_links) {
        throw OperationError(o.vault + " is one of " + std::to_string(names) +
                             " names (hard links) of one file: a save would give only this name "
                             "the new content; give --split-links to save all the same");
    }
    return vfs;
}

void load_vault(VirtualFileSystem& vfs, const Password& password, std::ostream& err) {
    progress(err, "Deriving the key and decrypting...");
    vfs.load(password.view());
    // A vault that opened as it was at an earlier change works on from there: whoever runs the
    // command has to know what was lost, whatever the command does next.
    for (const std::string& warning : vfs.load_warnings()) {
        err << "warning: " << escape_for_terminal(warning) << '\n';
    }
}

std::shared_ptr<VirtualFileSystem> open_vault(const Options& o, std::ostream& err,
                                              OpenIntent intent) {
    auto vfs = lock_vault(o, intent);
    const Password password = get_password(o, 0, "Password: ");
    load_vault(*vfs, password, err);
    return vfs;
}

void save_vault(VirtualFileSystem& vfs, std::ostream& err) {
    progress(err, "Saving...");
    vfs.save();
}

}  // namespace dolbrix::cli
