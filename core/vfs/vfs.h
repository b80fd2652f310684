#pragma once
// The in-memory model of one open vault: the JSON index and the file blob.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/format/container.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix {

class VfsError : public Error {
  public:
    explicit VfsError(const std::string& message) : Error(ErrorKind::vfs, message) {}
    explicit VfsError(const char* message) : Error(ErrorKind::vfs, message) {}
};

class VirtualFileSystem {
  public:
    // Takes ownership of an already opened container; never opens or closes it itself.
    explicit VirtualFileSystem(std::unique_ptr<VaultContainer> container);

    // Refuses, like the container's own failures, an index that is not an object holding a
    // `files` object; the entries themselves are read only by the operations that need them.
    void load(std::string_view password);
    // Does nothing while the model is clean: no key is derived and the file is not touched.
    void save(std::string_view password);
    // Refuses ("Failed to add file: ...") a vault path that could not be extracted again (see
    // extraction_problem) or that holds a control character.
    void add_file(const std::filesystem::path& file_path, const std::string& vault_path);
    // Writes exactly `extract_path`: its last component is checked, and the bytes go to a new
    // file (mode 0600) renamed onto it, so a link or hard link there is replaced, never written
    // through, and a failure leaves the destination as it was.
    void extract_file(const std::string& vault_path, const std::filesystem::path& extract_path);
    void remove_file(const std::string& vault_path);
    std::optional<nlohmann::ordered_json> get_file_info(const std::string& vault_path) const;
    std::vector<std::string> list_files() const;
    // Folders as nested objects, files as copies of their entries. A name that is both a file
    // and a folder (/a beside /a/b) shows the file under "a" and the folder under "a/".
    nlohmann::ordered_json get_directory_tree() const;
    bool file_exists(const std::string& vault_path) const;
    // The two size queries throw VfsError for an entry whose `size` is not an integer of 0 or
    // more (a loaded index is not checked), and get_total_size when the sum overflows.
    std::optional<std::uint64_t> get_file_size(const std::string& vault_path) const;
    std::uint64_t get_total_size() const;
    std::size_t get_file_count() const;
    bool is_dirty() const noexcept;
    static nlohmann::ordered_json create_empty();

    std::unique_ptr<VaultContainer> container;
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    SecureBytes file_data;

  private:
    friend struct VirtualFileSystemTestAccess;
    // Every backslash becomes "/", every leading and trailing "/" goes, and a non-empty rest gets
    // one "/" in front. Inner runs of "/", "." and ".." stay as they are.
    static std::string _normalize_path(std::string_view path);
    // The `files` map. Only to be called once a vault has been loaded.
    nlohmann::ordered_json& _files();
    const nlohmann::ordered_json& _files() const;

    bool _dirty = false;
};

}  // namespace dolbrix
