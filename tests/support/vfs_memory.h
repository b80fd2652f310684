#pragma once
// A file system over an index built in memory: no vault file, no key derivation. For the tests
// of the index operations; the tests of load and save use support/vault_fixture.h.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/vfs/vfs.h"
#include "support/temp_dir.h"
#include "support/vfs_access.h"

namespace dolbrix {

namespace testing {

// The message of the VfsError that `action` throws, or "<no error>". Any other kind of
// exception escapes and fails the test.
template <class Action>
std::string vfs_error_of(Action&& action) {
    try {
        action();
    } catch (const VfsError& e) {
        return e.what();
    }
    return "<no error>";
}

class MemoryVaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VirtualFileSystemTestAccess::metadata(vfs) = VirtualFileSystem::create_empty();
    }

    // Writes a source file (each in a folder of its own) and returns its path.
    std::filesystem::path source(std::string_view name, std::string_view content) {
        return dir.write(std::filesystem::path("sources") / std::to_string(sources_++) / name,
                         content);
    }
    // Stores `content` under `vault_path`, from a source file named like its last component.
    void add(const std::string& vault_path, std::string_view content) {
        const std::string name = std::filesystem::path(vault_path).filename().string();
        vfs.add_file(source(name.empty() ? "unnamed" : name, content), vault_path);
    }
    // The bytes that the entry's range selects in the blob.
    std::string stored(const std::string& vault_path) const {
        const auto info = vfs.get_file_info(vault_path);
        if (!info) {
            return "<missing>";
        }
        const auto offset = (*info)["offset"].get<std::size_t>();
        const auto size = (*info)["size"].get<std::size_t>();
        return blob().substr(offset, size);
    }
    std::string blob() const {
        const SecureBytes bytes = VirtualFileSystemTestAccess::blob(vfs);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::uint64_t offset_of(const std::string& vault_path) const {
        return (*vfs.get_file_info(vault_path))["offset"].get<std::uint64_t>();
    }

    TempDir dir;
    VirtualFileSystem vfs{std::make_unique<VaultContainer>(dir / "unused.vault")};

  private:
    int sources_ = 0;
};

}  // namespace testing
}  // namespace dolbrix
