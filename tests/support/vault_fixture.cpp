/*
 * Makes small vault files for tests and gets at their content in two ways. open_vault_file goes
 * through the file system's own open, while peek_vault_file takes the file's bytes apart step by
 * step and puts the result into a new file system object. make_fast_vault builds on the first way
 * to fill a vault, and vault_opens_with on the second to try a password.
 */
#include "support/vault_fixture.h"

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/container.h"
#include "support/container_access.h"
#include "support/vfs_access.h"

namespace dolbrix::testing {

void create_fast_vault_file(const std::filesystem::path& vault_path, std::string_view password) {
    // The container lives only for this call, so the new file can be opened afresh afterwards.
    VaultContainer container(vault_path);
    OpenContainer open(container);
    open->create_new(password, true);
}

std::shared_ptr<VirtualFileSystem> open_vault_file(const std::filesystem::path& vault_path,
                                                   std::string_view password) {
    return VirtualFileSystem::open(vault_path, password, OpenIntent::change);
}

std::shared_ptr<VirtualFileSystem> peek_vault_file(const std::filesystem::path& vault_path,
                                                   std::string_view password) {
    const Bytes image = read_bytes(vault_path);
    // Keeps the slices below inside the image: they need 50 bytes, and at least 16 remain for the
    // last one.
    if (image.size() < 66) {
        throw std::runtime_error("not a vault: " + vault_path.string());
    }
    const ByteView view(image);
    const ByteView header = view.first(VaultContainer::HEADER_SIZE);
    // The salt and the cost come from the file's header, so it has to be parsed before a key can
    // be derived.
    const VaultHeader fields = VaultHeader::parse(header);
    const SecureBytes key = CryptoManager().derive_key(password, fields.salt, fields.kdf_cost());
    const SecureBytes compressed =
        CryptoManager().decrypt(view.subspan(38, 12), view.subspan(50), key, header);
    auto [metadata, blob] = VaultContainerTestAccess::deserialize_payload(
        codec::decompress(compressed, std::size_t{1} << 30));
    auto vfs = std::make_shared<VirtualFileSystem>(std::make_unique<VaultContainer>(vault_path));
    // Index and blob are replaced together, as the offsets in the one refer to the bytes of the
    // other.
    VirtualFileSystemTestAccess::metadata(*vfs) = std::move(metadata);
    VirtualFileSystemTestAccess::file_data(*vfs) = StoredBlob(std::move(blob));
    return vfs;
}

std::shared_ptr<VirtualFileSystem> make_fast_vault(const TempDir& dir, std::string_view password,
                                                   const std::vector<StoredFile>& files,
                                                   bool save) {
    const std::filesystem::path vault_path = dir / "test.vault";
    create_fast_vault_file(vault_path, password);
    auto vfs = open_vault_file(vault_path, password);
    int n = 0;
    for (const auto& [vault_path_of_file, content] : files) {
        // A folder per file, so that equal file names under different vault folders do not
        // collide in the source folder.
        const std::filesystem::path name = std::filesystem::path(vault_path_of_file).filename();
        // "/a/x.txt" and "/b/x.txt" come from sources/0/x.txt and sources/1/x.txt.
        const auto source =
            dir.write(std::filesystem::path("sources") / std::to_string(n++) / name, content);
        vfs->add_file(source, vault_path_of_file);
    }
    // Without this the added files are left for the caller to save.
    if (save) {
        vfs->save(password);
    }
    return vfs;
}

bool vault_opens_with(const std::filesystem::path& vault_path, std::string_view password) {
    try {
        peek_vault_file(vault_path, password);
        // Only a tag mismatch counts as a wrong password. Other exceptions pass through, so a file
        // that is too short fails the test instead of giving false.
        return true;
    } catch (const TagMismatch&) {
        return false;
    }
}

}  // namespace dolbrix::testing
