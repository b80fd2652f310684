#pragma once
// Names for files that must not land on one another: when several files of one name go into
// the same folder, the later ones get a number, "rapport (2).txt", as file managers do.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dolbrix {

// `name` with " (number)" put before its last extension: "rapport.txt" -> "rapport (2).txt",
// "arkiv.tar.gz" -> "arkiv.tar (2).gz". A name without a dot, or whose only dot leads it (a
// dot-file such as ".bashrc"), gets the number at its end. The result never grows past
// MAX_FILE_NAME_BYTES: the part before the number is shortened, at a UTF-8 character boundary.
// `name` must be a valid single file name (see file_name_problem); `number` is 2 or more.
std::string numbered_file_name(std::string_view name, unsigned number);

// One distinct name per entry of `names`, in order. The first entry of each name keeps it;
// every later one gets the lowest numbered form (from 2) that is none of the given names, none
// already handed out and not `taken` (an entry already in the destination folder).
std::vector<std::string> distinct_file_names(const std::vector<std::string>& names,
                                             const std::function<bool(const std::string&)>& taken);

}  // namespace dolbrix
