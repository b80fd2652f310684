#pragma once
// The commands of dolbrix-cli that concern the vault file's format and layout rather than the
// files it stores: info, upgrade and convert, compact.

#include <ostream>

#include "cli/options.h"
#include "core/vfs/vfs.h"

namespace dolbrix::cli {

// What the vault file says of itself, read without a password.
int cmd_info(const Options& o, std::ostream& out);
// Rewrites the vault in `format` (upgrade: 2); a vault in that format already is left alone.
int cmd_convert(const Options& o, int format, std::ostream& out, std::ostream& err);
// Gives back a format-2 vault's dead space.
int cmd_compact(const Options& o, std::ostream& out, std::ostream& err);

// The "dead space:" line of a format-2 vault.
void print_dead_space(std::ostream& out, const SpaceUse& space);

}  // namespace dolbrix::cli
