/*
 * Turns the words of the command line into an Options, or throws UsageError, and holds the help
 * texts. The first word must be the command; one pass over the rest then sorts it into options,
 * the vault and operands, and only after that are the combinations checked. The commands read
 * their fields on the strength of those checks, some without testing them again. A request for
 * help ends the parse early, and the caller then prints the text for the command found so far. No
 * file or descriptor is opened here.
 */
#include "cli/options.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace dolbrix::cli {
namespace {

// The names the parser accepts. A new command also needs a branch in run_command, a text in
// help_text and, if it rewrites the vault, a place in replaces_the_file. The size must match the
// list: a larger one would leave null pointers that is_command compares with a string.
constexpr std::array<const char*, 11> kCommands{"create",  "ls",      "add",    "extract",
                                                "rm",      "verify",  "info",   "passwd",
                                                "upgrade", "convert", "compact"};

// Shared by the commands that take one password. passwd has its own wording, as it takes two, and
// info takes none.
const char* const kPasswordHelp =
    "Password (never taken from an argument or the environment):\n"
    "  read from the terminal without echo, or\n"
    "  --password-fd N       read the first line from file descriptor N\n"
    "  --password-file FILE  read the first line of FILE\n";

const char* const kFormatHelp =
    "--format 1 (the default) keeps the whole vault in one sealed stream that every\n"
    "save writes again; --format 2 appends each change to the file, so that a save\n"
    "costs only what changed, and a damaged stored file costs only that file.\n\n";

// Belongs in the help of the same commands that replaces_the_file names, since check_shape refuses
// --split-links everywhere else.
const char* const kSplitLinksHelp =
    "A vault file with more than one name (hard links) is refused: a save gives only\n"
    "VAULT the new content and leaves the other names with the old file, a vault of\n"
    "its own from then on. --split-links saves all the same.\n\n";

// Backslashes are doubled for C++, so four of them here print as two.
const char* const kEscapeHelp =
    "Names are printed with C-style escapes, as 'ls -b' does: a backslash as \\\\,\n"
    "a newline as \\n (also \\t, \\r, \\a, \\b, \\f, \\v), any other control character\n"
    "or byte that is not UTF-8 as \\ooo in octal (ESC is \\033).\n\n";

std::string value_of(const std::vector<std::string>& args, std::size_t& i,
                     const std::string& flag) {
    // Moves the caller's index onto the value, so that the loop's own step then goes past it.
    // Whatever follows is taken as the value, even when it looks like an option: "--as --json"
    // stores the vault path "--json". A flag that is the last word has none and is refused.
    if (i + 1 >= args.size()) {
        throw UsageError(flag + " needs a value");
    }
    return args[++i];
}

int parse_format(const std::string& text) {
    // Compared as text, so "02", "+2" and an empty value are refused. The digit then gives its
    // number: '2' - '0' is 2.
    if (text == "1" || text == "2") {
        return text[0] - '0';
    }
    throw UsageError("--format needs 1 or 2, got '" + text + "'");
}

// The commands that rewrite the vault file whole and so, as a save does, separate its names.
bool replaces_the_file(const std::string& command) {
    // create is not listed because it refuses an existing file, so there are no other names to
    // separate.
    return command == "add" || command == "rm" || command == "passwd" || command == "upgrade" ||
           command == "convert" || command == "compact";
}

int parse_fd(const std::string& text) {
    int fd = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // The whole text must be one number from 0 up. "3x" stops before its end, "-1" parses but is
    // negative, and a number too large for an int sets the error code; an empty text does too.
    // Whether the descriptor is open is not checked here.
    if (ec != std::errc() || end != text.data() + text.size() || fd < 0) {
        throw UsageError("--password-fd needs a file descriptor number, got '" + text + "'");
    }
    return fd;
}

// Rules that span several options, run once the whole line is read so that the order of the words
// does not matter. The first broken rule is the one reported.
void check_shape(const Options& o) {
    if (o.command == "info" && !o.passwords.empty()) {
        throw UsageError("info needs no password");
    }
    // passwd reads the current password from entry 0 and the new one from entry 1, so a single
    // option would leave it unclear which of the two was meant. With none, both are asked for.
    if (o.command == "passwd") {
        if (o.passwords.size() == 1 || o.passwords.size() > 2) {
            throw UsageError(
                "passwd takes two password options (the current password, then the new one) "
                "or none");
        }
    } else if (o.passwords.size() > 1) {
        throw UsageError("give one password option: either --password-fd or --password-file");
    }
    if (o.json && o.command != "ls") {
        throw UsageError("--json belongs to ls");
    }
    if (o.split_links && !replaces_the_file(o.command)) {
        throw UsageError("--split-links belongs to add, rm, passwd, upgrade, convert and compact");
    }
    // upgrade is left out because its target is fixed at 2.
    if (o.format && o.command != "create" && o.command != "convert") {
        throw UsageError("--format belongs to create and convert");
    }
    // run_command reads the format of convert without testing it, so it must be set by now; create
    // falls back to 1 instead.
    if (o.command == "convert" && !o.format) {
        throw UsageError("convert needs --format 1 or --format 2");
    }
    if (o.rekey && o.command != "passwd") {
        throw UsageError("--rekey belongs to passwd");
    }
    if (o.as_path && o.command != "add") {
        throw UsageError("--as belongs to add");
    }
    if ((o.output_dir || o.all) && o.command != "extract") {
        throw UsageError("-o and --all belong to extract");
    }
    // With --all the vault supplies the list of files, so a name given beside it is refused as
    // unexpected rather than ignored.
    const bool wants_operands =
        o.command == "add" || o.command == "rm" || (o.command == "extract" && !o.all);
    if (wants_operands && o.operands.empty()) {
        throw UsageError(o.command + " needs at least one " +
                         (o.command == "add" ? "file" : "vault path"));
    }
    if (!wants_operands && !o.operands.empty()) {
        throw UsageError("unexpected argument '" + o.operands.front() + "'");
    }
    // cmd_add stores every operand under this one path, so a second file would be added under the
    // same name. Only add gets this far with --as.
    if (o.as_path && o.operands.size() != 1) {
        throw UsageError("--as names one file: give exactly one FILE");
    }
    // cmd_extract reads the folder without testing it, with --all as well as with named files.
    if (o.command == "extract" && !o.output_dir) {
        throw UsageError("extract needs -o DIR");
    }
}

}  // namespace

// An exact match with regard to case: "LS" is not a command.
bool is_command(const std::string& name) {
    return std::find(kCommands.begin(), kCommands.end(), name) != kCommands.end();
}

// Help wins over what follows it: it returns before the vault and the combinations are checked, so
// "extract --help" works alone. An error further left is still thrown first, as in "ls --bogus
// --help".
Options parse_options(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) {
        throw UsageError("missing command");
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        o.help = true;
        // An unknown word after help is not an error: the command stays empty and the general text
        // is shown.
        if (args.size() > 1 && is_command(args[1])) {
            o.command = args[1];
        }
        return o;
    }
    if (!is_command(args[0])) {
        throw UsageError("unknown command '" + args[0] + "'");
    }
    o.command = args[0];
    // Set by "--", after which every word is a name, so "rm V -- -old.txt" removes "-old.txt". A
    // second "--" is then a name too.
    bool only_operands = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Refers to the word itself, not to the index, so it still names the option after value_of
        // has moved `i`.
        const std::string& a = args[i];
        // A lone "-" and an empty word count as names, not options; the empty test also comes
        // before the first character is read. The first name is the vault and later ones are
        // operands, with options allowed in between: "add V a --as b" gives vault "V", operand "a"
        // and path "b".
        if (only_operands || a.empty() || a[0] != '-' || a == "-") {
            if (o.vault.empty()) {
                o.vault = a;
            } else {
                o.operands.push_back(a);
            }
        } else if (a == "--") {
            only_operands = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--all") {
            o.all = true;
        } else if (a == "--split-links") {
            o.split_links = true;
        } else if (a == "--rekey") {
            o.rekey = true;
        } else if (a == "--format") {
            // Options with a single value keep the last one given: "--format 1 --format 2" means
            // 2. Password options add up instead.
            o.format = parse_format(value_of(args, i, a));
        } else if (a == "--as") {
            o.as_path = value_of(args, i, a);
        } else if (a == "-o" || a == "--output") {
            o.output_dir = value_of(args, i, a);
        } else if (a == "--password-fd") {
            // Each entry holds either a descriptor or a file name, the other being left empty.
            // Entries keep the order of the command line, across both kinds of option, because
            // passwd takes the first as the current password.
            o.passwords.push_back({parse_fd(value_of(args, i, a)), {}});
        } else if (a == "--password-file") {
            o.passwords.push_back({std::nullopt, value_of(args, i, a)});
        } else {
            throw UsageError("unknown option '" + a + "'");
        }
    }
    // Checked before the other rules, so that "extract" alone is told of the missing vault rather
    // than of the missing vault path.
    if (o.vault.empty()) {
        throw UsageError(o.command + " needs a VAULT file");
    }
    check_shape(o);
    return o;
}

// An empty or unlisted command falls through to the general text at the end. The shared parts are
// plain pointers, which cannot be added to each other, so one piece of each sum has to be a
// std::string.
std::string help_text(const std::string& command) {
    if (command == "create") {
        return std::string(
                   "Usage: dolbrix-cli create VAULT [--format 1|2] [password option]\n"
                   "Creates a new, empty vault. On a terminal the password is asked twice.\n"
                   "An existing file at VAULT is refused.\n\n") +
               kFormatHelp + kPasswordHelp;
    }
    if (command == "ls") {
        return std::string(
                   "Usage: dolbrix-cli ls VAULT [--json] [password option]\n"
                   "Lists the stored files: size in bytes, time added, MIME type, vault path.\n"
                   "--json prints one JSON array of objects for scripts (names as JSON\n"
                   "strings, not escaped as below).\n\n") +
               kEscapeHelp + kPasswordHelp;
    }
    if (command == "add") {
        return std::string(
                   "Usage: dolbrix-cli add VAULT FILE... [--as VAULT_PATH] [--split-links]\n"
                   "       [password option]\n"
                   "Stores the files and saves the vault. Vault paths are built as the window\n"
                   "builds them (relative to a common base folder) unless --as names the vault\n"
                   "path of a single file. Nothing is saved if any file fails. A vault path that\n"
                   "could not be extracted again (its file name empty, \".\", \"..\", over 255\n"
                   "bytes) or that holds a control character is refused.\n\n") +
               kSplitLinksHelp + kPasswordHelp;
    }
    if (command == "extract") {
        return std::string(
                   "Usage: dolbrix-cli extract VAULT VAULT_PATH... -o DIR [password option]\n"
                   "       dolbrix-cli extract VAULT --all -o DIR [password option]\n"
                   "Writes each stored file below DIR, replacing an existing file: the named\n"
                   "files keep their folders below the deepest one they share (files of one\n"
                   "folder land directly in DIR), and --all keeps every folder of the vault, as\n"
                   "tar restores an archive. A file whose name another destination needs as a\n"
                   "folder is numbered, \"name (2)\". Nothing is written outside DIR: a stored\n"
                   "name or folder that cannot be a file name there (empty, \".\", \"..\", a NUL,\n"
                   "over 255 bytes) is refused, and a link at the destination is never written\n"
                   "through: one leading out of DIR is refused, any other (and a hard link) is\n"
                   "replaced. Files are written whole, with mode 0600.\n\n") +
               kEscapeHelp + kPasswordHelp;
    }
    if (command == "rm") {
        return std::string(
                   "Usage: dolbrix-cli rm VAULT VAULT_PATH... [--split-links] [password option]\n"
                   "Removes the stored files and saves the vault. Nothing is saved if any\n"
                   "vault path is not stored.\n\n") +
               kSplitLinksHelp + kPasswordHelp;
    }
    if (command == "verify") {
        return std::string(
                   "Usage: dolbrix-cli verify VAULT [password option]\n"
                   "Authenticates the vault and checks its index against the stored bytes,\n"
                   "reporting every problem found: among them every stored name that extract\n"
                   "would refuse, and a name the index repeats. Then reads every stored file and\n"
                   "names each one whose bytes are damaged (\"damaged: NAME\"); for a format-2\n"
                   "vault it also shows the dead space that compact would give back. Exit\n"
                   "status 0 when the vault is sound.\n\n") +
               kEscapeHelp + kPasswordHelp;
    }
    if (command == "passwd") {
        // Here the std::string sits in the middle: the literals before it join at compile time,
        // and the sum then starts from that one text.
        return "Usage: dolbrix-cli passwd VAULT [--rekey] [--split-links] [password options]\n"
               "Changes the vault's password. A format-1 vault is sealed again under a new\n"
               "salt, so under a new key, through the same crash-safe replace as every save:\n"
               "the file is either the old vault under the old password or the new one under\n"
               "the new password. A format-2 vault rewrites only its key slot and keeps the\n"
               "master key that seals its content; --rekey seals it all again under a new\n"
               "master key (a full rewrite), so that an old copy of the file and the old\n"
               "password open nothing written from then on. Copies and backups of the old\n"
               "file still open with the old password.\n"
               "\n" +
               std::string(kSplitLinksHelp) +
               "Passwords (never taken from an argument or the environment):\n"
               "  read from the terminal without echo: the current one, then the new one\n"
               "  twice, or\n"
               "  two options, the current password's first: --password-fd N or\n"
               "  --password-file FILE each (one descriptor given twice gives its first two\n"
               "  lines).\n";
    }
    // No password part, in keeping with check_shape, which refuses password options for info.
    if (command == "info") {
        return "Usage: dolbrix-cli info VAULT\n"
               "Shows the vault's header fields, its key-derivation mode and sizes; for a\n"
               "format-2 vault one line per key slot copy in use. Needs no password and\n"
               "decrypts nothing (the dead space of a format-2 vault is sealed: verify shows\n"
               "it).\n";
    }
    if (command == "upgrade") {
        return std::string(
                   "Usage: dolbrix-cli upgrade VAULT [--split-links] [password option]\n"
                   "Rewrites a format-1 vault in format 2, through the crash-safe replace: every\n"
                   "file and index member is kept, the password stays the same. A vault in\n"
                   "format 2 already is left as it is. The same as convert --format 2.\n\n") +
               kSplitLinksHelp + kPasswordHelp;
    }
    if (command == "convert") {
        return std::string(
                   "Usage: dolbrix-cli convert VAULT --format 1|2 [--split-links]\n"
                   "       [password option]\n"
                   "Rewrites the vault in the given format, through the crash-safe replace:\n"
                   "every file and index member is kept, the password stays the same. A vault\n"
                   "with index problems (see verify) is refused.\n\n") +
               kFormatHelp + kSplitLinksHelp + kPasswordHelp;
    }
    if (command == "compact") {
        return std::string(
                   "Usage: dolbrix-cli compact VAULT [--split-links] [password option]\n"
                   "Rewrites a format-2 vault without the space that removed and replaced files\n"
                   "left behind, through the crash-safe replace, and shows the file size before\n"
                   "and after. A format-1 vault has none: it is left as it is.\n\n") +
               kSplitLinksHelp + kPasswordHelp;
    }
    // The summary for no particular command. The exit statuses are a promise to scripts and must
    // agree with main, which returns 2 for a UsageError and 1 for other failures, and with verify,
    // which returns 1 when it finds problems.
    return "Usage: dolbrix-cli COMMAND VAULT [arguments] [options]\n"
           "Commands:\n"
           "  create VAULT [--format 1|2]           create a new, empty vault\n"
           "  ls VAULT [--json]                     list the stored files\n"
           "  add VAULT FILE... [--as VAULT_PATH]   store files and save\n"
           "  extract VAULT VAULT_PATH... -o DIR    write stored files to DIR (or --all)\n"
           "  rm VAULT VAULT_PATH...                remove stored files and save\n"
           "  verify VAULT                          authenticate and check the index\n"
           "  info VAULT                            header fields and sizes, no password\n"
           "  passwd VAULT [--rekey]                change the vault's password\n"
           "  upgrade VAULT                         rewrite a format-1 vault in format 2\n"
           "  convert VAULT --format 1|2            rewrite the vault in the given format\n"
           "  compact VAULT                         give back a format-2 vault's dead space\n"
           "Run 'dolbrix-cli COMMAND --help' for the options of a command.\n"
           "Exit status: 0 success, 1 the operation failed, 2 usage error.\n";
}

}  // namespace dolbrix::cli
