#include "cli/commands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/format_commands.h"
#include "cli/terminal_text.h"
#include "cli/vault_session.h"
#include "core/codec/json_numbers.h"
#include "core/codec/payload_codec.h"
#include "core/vfs/extraction_layout.h"
#include "core/vfs/vault_paths.h"
#include "core/vfs/vfs.h"

namespace dolbrix::cli {
namespace fs = std::filesystem;
namespace {

using Json = IndexJson;

// A member as the index holds it, "?" when the entry lacks it.
std::string text_or(const std::optional<FileInfo::Member>& member) {
    return member ? member->text : "?";
}

// A member as the index holds it, null when the entry lacks it. A value that is not text comes
// as the compact JSON of what was stored, so reading it back gives that value again.
Json json_of(const std::optional<FileInfo::Member>& member) {
    if (!member) {
        return Json();
    }
    if (member->is_text) {
        return member->text;
    }
    // Read as the index was, so that an integer beyond 64 bits keeps its digits.
    return codec::parse_json(
        ByteView(reinterpret_cast<const std::uint8_t*>(member->text.data()), member->text.size()));
}

int cmd_create(const Options& o, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(o.vault, ec))) {
        throw OperationError("refusing to overwrite the existing file " + o.vault);
    }
    const Password password = get_new_password(o, 0, "Password: ", "Repeat the password: ");
    // Fails when a file appeared meanwhile: a vault that another program just made is never
    // written over, nor removed. A file that this command made and failed to fill goes again.
    progress(err, "Deriving the key and writing the vault...");
    (void)VirtualFileSystem::create(o.vault, password.view(),
                                    {NewVaultTarget::new_file, false, o.format.value_or(1)});
    out << "Created " << o.vault << '\n';
    return 0;
}

int cmd_ls(const Options& o, std::ostream& out, std::ostream& err) {
    const auto vfs = open_vault(o, err, OpenIntent::read);
    if (o.json) {
        // One item at a time, as the whole array would print with an indent of 2: the listing
        // of millions of files is never held.
        bool first = true;
        vfs->for_each_file([&](const FileInfo& file) {
            Json item = Json::object();
            item["path"] = file.path;
            item["size"] = json_of(file.size);
            item["modified"] = json_of(file.modified);
            item["mime_type"] = json_of(file.mime);
            std::string text = codec::json_text(item, 2);
            out << (first ? "[\n  " : ",\n  ");
            first = false;
            for (std::size_t at = 0, next = 0; at < text.size(); at = next) {
                next = text.find('\n', at);
                next = next == std::string::npos ? text.size() : next + 1;
                out << std::string_view(text).substr(at, next - at);
                if (next < text.size()) {
                    out << "  ";
                }
            }
        });
        out << (first ? "[]\n" : "\n]\n");
        return 0;
    }
    vfs->for_each_file([&out](const FileInfo& file) {
        // Every field comes from the vault, so each is escaped before it reaches a terminal.
        char size[32];
        std::snprintf(size, sizeof size, "%12s", escape_for_terminal(text_or(file.size)).c_str());
        out << size << "  " << escape_for_terminal(text_or(file.modified)) << "  "
            << escape_for_terminal(text_or(file.mime)) << "  " << escape_for_terminal(file.path)
            << '\n';
    });
    return 0;
}

// The files made absolute against the working folder, asked for once: each use of a relative
// path would ask again. Without a working folder they stay as given, to fail where they are used.
std::vector<fs::path> absolute_paths(const std::vector<fs::path>& files) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        return files;
    }
    std::vector<fs::path> absolute;
    absolute.reserve(files.size());
    for (const fs::path& file : files) {
        absolute.push_back(file.empty() || file.is_absolute() ? file : cwd / file);
    }
    return absolute;
}

int cmd_add(const Options& o, std::ostream& out, std::ostream& err) {
    const auto vfs = open_vault(o, err, OpenIntent::change);
    std::vector<fs::path> files(o.operands.begin(), o.operands.end());
    const std::vector<fs::path> absolute = o.as_path ? files : absolute_paths(files);
    const auto base = o.as_path ? std::nullopt : find_common_base(absolute);
    const bool shown = progress_wanted();
    std::vector<std::string> stored;
    stored.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string vault_path = o.as_path ? *o.as_path : vault_path_for(absolute[i], base);
        if (shown) {
            err << "Adding " << i + 1 << '/' << files.size() << ": " << files[i].string() << '\n'
                << std::flush;
        }
        vfs->add_file(files[i], vault_path);
        stored.push_back(vault_path);
    }
    save_vault(*vfs, err);
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "Added " << files[i].string() << " as " << stored[i] << '\n';
    }
    return 0;
}

int cmd_extract(const Options& o, std::ostream& out, std::ostream& err) {
    const auto vfs = open_vault(o, err, OpenIntent::read);
    const std::vector<std::string> wanted = o.all ? vfs->list_files() : o.operands;
    // The files keep their folders below DIR: all of the vault's with --all, as tar restores an
    // archive, else those below the deepest folder the named files share. Every destination is
    // settled before anything is written, so two files never land on one another.
    const std::vector<std::string> destinations = distinct_destinations(extraction_layout(
        wanted, o.all ? ExtractionRoot::vault_root : ExtractionRoot::shared_folder));
    const fs::path dir = *o.output_dir;
    std::vector<VirtualFileSystem::Extraction> files;
    files.reserve(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        files.push_back(
            extraction_below(dir, wanted[i], destinations[i], io::ExistingEntry::replace));
    }
    vfs->extract_files(
        files,
        [&](std::size_t i) {
            progress(err, "Extracting " + std::to_string(i + 1) + "/" +
                              std::to_string(files.size()) + ": " +
                              escape_for_terminal(files[i].vault_path));
        },
        [&](std::size_t i) {
            out << "Extracted " << escape_for_terminal(files[i].vault_path) << " to "
                << escape_for_terminal(files[i].extract_path.string()) << '\n';
        });
    return 0;
}

int cmd_rm(const Options& o, std::ostream& out, std::ostream& err) {
    const auto vfs = open_vault(o, err, OpenIntent::change);
    // One pass over the index and the blob for all of them; a name that fails leaves the vault
    // file as it was, since nothing is saved then.
    vfs->remove_files(o.operands);
    save_vault(*vfs, err);
    for (const std::string& vault_path : o.operands) {
        out << "Removed " << vault_path << '\n';
    }
    return 0;
}

int cmd_verify(const Options& o, std::ostream& out, std::ostream& err) {
    const auto vfs = open_vault(o, err, OpenIntent::read);
    const std::vector<std::string> problems = vfs->audit();
    for (const std::string& p : problems) {
        out << "problem: " << escape_for_terminal(p) << '\n';
    }
    // The load authenticated the index alone; each file's bytes are read and authenticated here.
    progress(err, "Reading every stored file...");
    const std::vector<std::string> damaged = vfs->damaged_files();
    for (const std::string& name : damaged) {
        out << "damaged: " << escape_for_terminal(name) << '\n';
    }
    if (const auto space = vfs->space_use()) {
        print_dead_space(out, *space);
    }
    if (!problems.empty()) {
        out << problems.size() << " problem(s) found\n";
    }
    if (!damaged.empty()) {
        out << damaged.size() << " damaged file(s) found\n";
    }
    if (!problems.empty() || !damaged.empty()) {
        return 1;
    }
    out << "OK: authenticated; " << vfs->get_file_count() << " file(s), " << vfs->blob_size()
        << " bytes stored\n";
    return 0;
}

// The current password is checked by loading the vault with it before the new one is asked for.
int cmd_passwd(const Options& o, std::ostream& out, std::ostream& err) {
    const auto vfs = lock_vault(o, OpenIntent::change);
    const Password current = get_password(o, 0, "Current password: ");
    load_vault(*vfs, current, err);
    const Password next = get_new_password(o, 1, "New password: ", "Repeat the new password: ");
    progress(err, "Deriving the new key and rewriting the vault...");
    // The load above derived the key from `current` and would have failed on another password.
    vfs->change_loaded_password(next.view(), o.rekey);
    out << "Changed the password of " << o.vault << '\n'
        << "Copies and backups of the old file still open with the old password.\n";
    if (vfs->format_version() == 2 && !o.rekey) {
        out << "The vault keeps its master key: an old copy of the file and the old password\n"
               "open what is written from now on as well; passwd --rekey seals it under a new\n"
               "one.\n";
    }
    return 0;
}

}  // namespace

int run_command(const Options& o, std::ostream& out, std::ostream& err) {
    if (o.command == "create")
        return cmd_create(o, out, err);
    if (o.command == "ls")
        return cmd_ls(o, out, err);
    if (o.command == "add")
        return cmd_add(o, out, err);
    if (o.command == "extract")
        return cmd_extract(o, out, err);
    if (o.command == "rm")
        return cmd_rm(o, out, err);
    if (o.command == "verify")
        return cmd_verify(o, out, err);
    if (o.command == "info")
        return cmd_info(o, out);
    if (o.command == "upgrade")
        return cmd_convert(o, 2, out, err);
    if (o.command == "convert")
        return cmd_convert(o, *o.format, out, err);
    if (o.command == "compact")
        return cmd_compact(o, out, err);
    if (o.command == "passwd")
        return cmd_passwd(o, out, err);
    throw UsageError("unknown command '" + o.command + "'");
}

}  // namespace dolbrix::cli
