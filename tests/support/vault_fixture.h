#pragma once
// Vaults for tests, made in fast mode (64 MiB, 2 passes) so that each costs a fraction of a
// second instead of the standard derivation's 512 MiB.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vfs/vfs.h"
#include "support/temp_dir.h"

namespace dolbrix::testing {

// (vault path, content) of a file to store.
using StoredFile = std::pair<std::string, std::string>;

// Writes a new, empty fast-mode vault at `vault_path`.
void create_fast_vault_file(const std::filesystem::path& vault_path, std::string_view password);

// Opens and loads the vault at `vault_path`; the file system owns the open container.
std::shared_ptr<VirtualFileSystem> open_vault_file(const std::filesystem::path& vault_path,
                                                   std::string_view password);

// The content of the vault file at `vault_path` as its bytes stand on disk, decrypted without
// opening it: a model over a closed container, readable while another container holds the
// vault's lock. Throws as loading would (TagMismatch for a wrong password).
std::shared_ptr<VirtualFileSystem> peek_vault_file(const std::filesystem::path& vault_path,
                                                   std::string_view password);

// Whether `password` opens the vault file at `vault_path` (as peek_vault_file reads it): false
// on a failed tag check, which a wrong password gives; every other failure throws.
bool vault_opens_with(const std::filesystem::path& vault_path, std::string_view password);

// A new fast-mode vault "test.vault" in `dir`, open and loaded, holding `files` (written as
// source files under dir/"sources" first). Saved when `save` is true, so the vault file holds
// the same content as the model.
std::shared_ptr<VirtualFileSystem> make_fast_vault(const TempDir& dir, std::string_view password,
                                                   const std::vector<StoredFile>& files = {},
                                                   bool save = true);

}  // namespace dolbrix::testing
