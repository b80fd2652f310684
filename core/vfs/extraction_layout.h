#pragma once
// Where extracted files land below the folder the user chose: each keeps the vault's folders
// below the deepest one all the files of the request share, so files ticked in one folder come
// out flat and a tree comes out as a tree. The window and dolbrix-cli lay out by this one rule.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/io/extract_write.h"
#include "core/vfs/vfs.h"

namespace dolbrix {

// Which folders of the vault an extraction keeps.
enum class ExtractionRoot {
    shared_folder,  // those below the deepest folder all the files share
    vault_root,     // all of them, as the vault holds them (a whole vault restored, as tar does)
};

// The destination of each of `vault_paths`, relative to the chosen folder ("x/1.txt"), in
// order. Each path is first normalized as the engine looks it up. Every component kept must be
// a file name that can be created (see file_name_problem: no "", "." or ".."), so no
// destination can lead out of the chosen folder; otherwise VfsError "Unsafe extraction path: "
// with the path. Components above the kept ones are dropped unread. A path given twice gives
// one destination twice (see distinct_destinations).
std::vector<std::string> extraction_layout(const std::vector<std::string>& vault_paths,
                                           ExtractionRoot root = ExtractionRoot::shared_folder);

// Whether the chosen folder holds an entry at this relative destination already.
using TakenDestination = std::function<bool(const std::string& relative)>;

// `destinations` (relative, as extraction_layout gives them) made distinct, in order: in each
// folder, a file whose name an earlier file took, or that another destination needs as a
// folder, gets the lowest numbered name free there ("rapport (2).txt", see
// distinct_file_names), never one that `taken` reports. Other destinations stay as they are.
std::vector<std::string> distinct_destinations(const std::vector<std::string>& destinations,
                                               const TakenDestination& taken = {});

// The extraction of `vault_path` to `relative` below `folder`, refused (VfsError "Unsafe
// extraction path: " with the whole destination) when a link is already among the folders on
// its way below `folder`; the file name itself is checked as every extraction checks it. The
// extraction carries `folder` as the one chosen: the write enters every folder below it,
// existing or made, without following a link, so one swapped in later fails the write instead.
VirtualFileSystem::Extraction extraction_below(const std::filesystem::path& folder,
                                               const std::string& vault_path,
                                               const std::string& relative,
                                               io::ExistingEntry existing);

}  // namespace dolbrix
