/*
 * Declares the model of one open vault as a container it owns, a JSON index and a single blob held
 * in a cleansing buffer. Index and blob belong together: check_index reads each entry's offset and
 * size as a byte range in the blob, so a change to one must be matched in the other. Those three
 * members are public while the dirty flag is private, so code that assigns to them directly leaves
 * the flag as it was.
 */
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

#include "core/container.h"
#include "core/secure_buffer.h"

namespace dolbrix {

class VfsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cannot be copied, because the container is held by unique_ptr.
class VirtualFileSystem {
public:
    // Takes ownership of an already opened container; never opens or closes it itself.
    explicit VirtualFileSystem(std::unique_ptr<VaultContainer> container);

    void load(std::string_view password);
    void save(std::string_view password);
    void add_file(const std::filesystem::path& file_path, const std::string& vault_path);
    void extract_file(const std::string& vault_path, const std::filesystem::path& extract_path);
    void remove_file(const std::string& vault_path);
    std::optional<nlohmann::ordered_json> get_file_info(const std::string& vault_path) const;
    std::vector<std::string> list_files() const;
    nlohmann::ordered_json get_directory_tree() const;
    bool file_exists(const std::string& vault_path) const;
    std::optional<std::uint64_t> get_file_size(const std::string& vault_path) const;
    std::uint64_t get_total_size() const;
    std::size_t get_file_count() const;
    bool is_dirty() const noexcept;
    static nlohmann::ordered_json create_empty();

    std::unique_ptr<VaultContainer> container;
    // Starts as an object rather than JSON null, but without a "files" member, which check_index
    // would report.
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    SecureBytes file_data;

private:
    friend struct VirtualFileSystemTestAccess;
    static std::string _normalize_path(std::string_view path);
    bool _dirty = false;
};

}  // namespace dolbrix
