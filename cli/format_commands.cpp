/*
 * Prints what a vault's header says and rewrites a vault in another format or without its dead
 * space. The info command needs only the header and the file size, and picks one of two layouts by
 * the format version. The two rewriting commands open the vault with its password first, return
 * early with status 0 when there is nothing to do, and report on `out` once the rewrite has
 * returned. Failures leave as exceptions, so a success line is printed only after the work is
 * done.
 */
#include "cli/format_commands.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "cli/terminal_text.h"
#include "cli/vault_session.h"
#include "core/vfs/vault_info.h"

namespace dolbrix::cli {
namespace fs = std::filesystem;
namespace {

// Two lowercase digits per byte, high half first, so the bytes 0x0a 0xff give "0aff". No bytes
// give an empty text.
std::string hex_of(const Bytes& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// Format 1 keeps one salt and one set of costs in its header, and one sealed payload after it.
void print_format1(const VaultInfo& info, std::uint64_t file_size, std::ostream& out) {
    out << "salt:              " << hex_of(info.salt) << '\n'
        << "time cost:         " << info.time_cost << '\n'
        << "memory cost:       " << info.memory_cost_kib << " KiB\n"
        << "parallelism:       " << info.parallelism << '\n'
        << "key derivation:    " << (info.fast_mode ? "fast" : "standard") << " mode\n"
        << "file size:         " << file_size << " bytes\n";
    const std::uint64_t overhead = VaultInfo::FRAME_BYTES;
    // Both sizes are unsigned, so the subtraction below is done only when it cannot wrap. A file
    // exactly as long as the frame shows a payload of 0 bytes.
    if (file_size >= overhead) {
        out << "sealed payload:    " << file_size - overhead << " bytes (compressed)\n";
    } else {
        out << "sealed payload:    none (the file is too short to hold one)\n";
    }
}

// Format 2 wraps its master key once per key slot, each slot under its own salt and costs; how
// much of the file is dead is sealed with the content.
void print_format2(const VaultInfo& info, std::uint64_t file_size, std::ostream& out) {
    out << "vault id:          " << hex_of(info.salt) << '\n';
    // The kind is text that came from the vault, so it is escaped before it reaches a terminal;
    // the other fields are numbers.
    for (const VaultInfo::Slot& slot : info.slots) {
        out << "key slot " << slot.index << " copy " << slot.copy << ": "
            << escape_for_terminal(slot.kind) << ", generation " << slot.generation
            << ", time cost " << slot.time_cost << ", memory cost " << slot.memory_cost_kib
            << " KiB, parallelism " << slot.parallelism << ", "
            << (slot.fast_mode ? "fast" : "standard") << " mode\n";
    }
    if (info.slots.empty()) {
        out << "key slots:         none in use\n";
    }
    out << "file size:         " << file_size << " bytes\n"
        << "dead space:        sealed; 'dolbrix-cli verify' shows it\n";
}

}  // namespace

// With 0 dead bytes the line still appears, but without the hint to run compact.
void print_dead_space(std::ostream& out, const SpaceUse& space) {
    out << "dead space: " << space.dead_bytes << " of " << space.file_bytes << " bytes"
        << (space.dead_bytes > 0 ? " (compact gives it back)\n" : "\n");
}

int cmd_info(const Options& o, std::ostream& out) {
    const VaultInfo info = read_vault_info(o.vault);
    std::error_code ec;
    const auto file_size = fs::file_size(o.vault, ec);
    out << "file:              " << o.vault << '\n'
        << "format version:    " << info.format_version << '\n';
    if (info.format_version == 2) {
        print_format2(info, file_size, out);
    } else {
        print_format1(info, file_size, out);
    }
    return 0;
}

int cmd_convert(const Options& o, int format, std::ostream& out, std::ostream& err) {
    const auto vfs = open_vault(o, err, OpenIntent::change);
    // Compared after the vault is opened, so the password is asked for even when nothing changes.
    // A script may repeat the command: the second run ends with status 0.
    if (vfs->format_version() == format) {
        out << o.vault << " is in format " << format << " already; it is left as it is\n";
        return 0;
    }
    progress(err, "Rewriting the vault in format " + std::to_string(format) + "...");
    vfs->convert(format);
    // Both commands have done the same work by now; the name typed only picks the verb.
    if (o.command == "upgrade") {
        out << "Upgraded " << o.vault << " to format " << format << '\n';
    } else {
        out << "Converted " << o.vault << " to format " << format << '\n';
    }
    return 0;
}

int cmd_compact(const Options& o, std::ostream& out, std::ostream& err) {
    const auto vfs = open_vault(o, err, OpenIntent::change);
    // Taken before the rewrite, as the old sizes cannot be had afterwards. An empty result is
    // taken as format 1.
    const auto before = vfs->space_use();
    if (!before) {
        out << o.vault << " is in format 1, which leaves no dead space: nothing to compact\n";
        return 0;
    }
    progress(err, "Compacting...");
    vfs->compact();
    const auto after = vfs->space_use();
    const std::uint64_t after_bytes = after ? after->file_bytes : 0;
    const std::uint64_t after_dead = after ? after->dead_bytes : 0;
    // The difference is unsigned, so it is held at 0 if the dead space did not shrink: 1000 before
    // and 40 after shows 960, while 40 before and 50 after shows 0.
    out << "Compacted " << o.vault << ": " << before->file_bytes << " bytes before, " << after_bytes
        << " bytes after; "
        << (before->dead_bytes > after_dead ? before->dead_bytes - after_dead : 0)
        << " bytes of dead space given back\n";
    return 0;
}

}  // namespace dolbrix::cli
