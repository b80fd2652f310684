#pragma once
// Command-line parsing of dolbrix-cli. A usage error is a UsageError (exit status 2).

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dolbrix::cli {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where one password comes from: a file descriptor (--password-fd N) or a file
// (--password-file FILE).
struct PasswordSource {
    std::optional<int> fd;
    std::string file;  // when there is no fd
};

struct Options {
    // create, ls, add, extract, rm, verify, info, passwd, upgrade, convert, compact
    std::string command;
    std::string vault;                      // the vault file
    std::vector<std::string> operands;      // files (add) or vault paths (extract, rm)
    std::optional<std::string> as_path;     // add --as
    std::optional<std::string> output_dir;  // extract -o
    bool all = false;                       // extract --all
    bool json = false;                      // ls --json
    // create, convert --format: the vault format, 1 or 2 (create makes format 1 without it).
    std::optional<int> format;
    // passwd --rekey: a format-2 vault is sealed again under a new master key as well.
    bool rekey = false;
    // add, rm, passwd, upgrade, convert, compact --split-links: save a vault file that has other
    // hard links all the same, which leaves those names with the old content.
    bool split_links = false;
    // The password options in the order given: one at most, or for passwd none or two (the
    // current password's first, then the new one's).
    std::vector<PasswordSource> passwords;
    bool help = false;  // --help (of the program or of a command)
};

// Parses argv[1..]. Throws UsageError with a one-line reason.
Options parse_options(const std::vector<std::string>& args);

// The help text of the program (command empty) or of one command.
std::string help_text(const std::string& command);

bool is_command(const std::string& name);

}  // namespace dolbrix::cli
