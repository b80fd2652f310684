#pragma once
// The hidden ".dolbrix-<16 hex>.part" files that extraction writes under before a file takes its
// name, and the removal of those that a killed extraction left behind.
//
// Each such file is flocked (exclusively) by its writer for as long as it exists under that
// name, so a lock that can be taken tells a leftover from a file that is still being written.

#include <cstddef>
#include <string>
#include <string_view>

namespace dolbrix::io {

// A fresh name of the pattern, from the system's random source. Throws std::runtime_error.
std::string part_file_name();

// Whether `name` is exactly of the pattern: ".dolbrix-", 16 lowercase hex digits, ".part".
bool is_part_file_name(std::string_view name) noexcept;

// Removes the leftovers in the folder `dir_fd`: entries named exactly by the pattern that are
// regular files (links are never followed), owned by this user and whose lock can be taken.
// Nothing else is touched. Best effort: returns how many were removed.
std::size_t remove_part_leftovers(int dir_fd);

// remove_part_leftovers, but not on every call for the same folder: a folder is swept the first
// time this process writes into it, and again once as many files were written into it as it
// held at its last sweep, so that writing many files into one folder costs no more than
// reading the folder a few times over.
void sweep_part_leftovers(int dir_fd);

}  // namespace dolbrix::io
