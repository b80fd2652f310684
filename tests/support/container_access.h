#pragma once
// Test access to VaultContainer's internal steps and its file-writing seam, and a FileOps that
// fails one chosen step (in the manner of KeePassXC's FailDevice).

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/container.h"
#include "core/format/piece_table.h"
#include "core/format/stream_reader.h"
#include "core/format/stream_writer.h"
#include "core/io/atomic_file.h"
#include "core/memory/task_pool.h"
#include "support/gcm_access.h"

namespace dolbrix {

struct VaultContainerTestAccess {
    // The zlib stream a save writes for `metadata` and `file_data` under `nonce` (the table in
    // its head names that nonce; any 12 bytes give a stream of the real length).
    static SecureBytes serialize_payload(const IndexJson& metadata, ByteView file_data,
                                         ByteView nonce = Bytes(12, 0)) {
        const StoredBlob blob(SecureBytes(file_data.begin(), file_data.end()));
        TaskPool pool(1);
        pieces::StreamWriter writer(
            blob, pieces::blob_cuts(index_schema::entry_ranges(metadata), file_data.size()), pool);
        SecureBytes head = VaultContainer::_serialize_head(metadata);
        pieces::add_table(head, nonce, file_data.size(), writer.deflated_sizes());
        SecureBytes out;
        (void)writer.write(
            head, [&out](ByteView part) { out.insert(out.end(), part.begin(), part.end()); });
        return out;
    }
    // u32 metadata_len and the metadata text, without a table.
    static SecureBytes serialize_head(const IndexJson& metadata) {
        return VaultContainer::_serialize_head(metadata);
    }
    static std::pair<IndexJson, SecureBytes> deserialize_payload(ByteView payload) {
        return VaultContainer::_deserialize_payload(SecureBytes(payload.begin(), payload.end()));
    }
    static void set_file_ops(VaultContainer& container, std::shared_ptr<FileOps> ops) {
        container._file_ops = std::move(ops);
    }
    static void set_max_payload_size(VaultContainer& container, std::size_t size) {
        container._max_payload_size = size;
    }
    static int fd(const VaultContainer& container) { return container._file_handle.get(); }
    // The whole file as the container reads it when it cannot read it piece by piece.
    static SecureBytes read_image(const VaultContainer& container) {
        return container._read_image();
    }
};

namespace testing {

// The byte-view side of a container for tests: the blob read back whole, or saved from bytes,
// through the very load and save the program runs.
// The open's reading of a decrypted payload stream sealed under `nonce`, handed over whole.
inline std::optional<pieces::Inflated> read_payload_stream(ByteView stream,
                                                           ByteView nonce = Bytes(12, 0),
                                                           std::size_t max_size = SIZE_MAX / 2) {
    bool given = false;
    TaskPool pool(1);
    return pieces::read_stream(
        stream.size(),
        [&]() -> ByteView {
            if (given) {
                return {};
            }
            given = true;
            return stream;
        },
        max_size, nonce, pool);
}

inline std::pair<IndexJson, SecureBytes> load_bytes(VaultContainer& container,
                                                    std::string_view password,
                                                    const DerivedKey* known_key = nullptr) {
    auto [metadata, blob] = container.load(password, known_key);
    return {std::move(metadata), blob.copy(0, blob.size())};
}
inline void save_bytes(VaultContainer& container, std::string_view password,
                       const IndexJson& metadata, ByteView bytes) {
    (void)container.save(password, metadata, StoredBlob(SecureBytes(bytes.begin(), bytes.end())));
}
inline void save_bytes(VaultContainer& container, const IndexJson& metadata, ByteView bytes) {
    (void)container.save(metadata, StoredBlob(SecureBytes(bytes.begin(), bytes.end())));
}
inline void change_password_bytes(VaultContainer& container, std::string_view password,
                                  const IndexJson& metadata, ByteView bytes) {
    (void)container.change_password(password, metadata,
                                    StoredBlob(SecureBytes(bytes.begin(), bytes.end())));
}

// The steps of a crash-safe rewrite, in the order they run. CreateTemp fails the making of the
// new file whether unnamed or named; Link, the naming of an unnamed one before its rename.
enum class FileStep { CreateTemp, Write, Fchmod, Fsync, Link, Rename, FsyncDir };

inline const char* step_name(FileStep step) {
    switch (step) {
        case FileStep::CreateTemp:
            return "CreateTemp";
        case FileStep::Write:
            return "Write";
        case FileStep::Fchmod:
            return "Fchmod";
        case FileStep::Fsync:
            return "Fsync";
        case FileStep::Link:
            return "Link";
        case FileStep::Rename:
            return "Rename";
        case FileStep::FsyncDir:
            return "FsyncDir";
    }
    return "?";
}

// Makes the real calls, except that `step` fails with `error`. A failing write first writes
// `partial_bytes` of the data for real (a disk that fills up part way), then fails.
class FailingFileOps : public FileOps {
  public:
    FailingFileOps(FileStep step, int error, std::size_t partial_bytes = 0)
        : step_(step), error_(error), partial_bytes_(partial_bytes) {}

    int create_unnamed(const std::string& dir) override {
        return step_ == FileStep::CreateTemp ? fail() : FileOps::create_unnamed(dir);
    }
    int link_unnamed(int fd, const std::string& path) override {
        if (step_ == FileStep::Link) {
            return fail();
        }
        const int rc = FileOps::link_unnamed(fd, path);
        if (rc == 0) {
            temp_paths.push_back(path);
        }
        return rc;
    }
    int create_temp(std::string& path_template) override {
        if (step_ == FileStep::CreateTemp) {
            return fail();
        }
        const int fd = FileOps::create_temp(path_template);
        temp_paths.push_back(path_template);
        return fd;
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (step_ == FileStep::Write) {
            if (written_ < partial_bytes_) {
                const std::size_t n = std::min(size, partial_bytes_ - written_);
                const ssize_t w = FileOps::write(fd, data, n);
                if (w > 0) {
                    written_ += static_cast<std::size_t>(w);
                }
                return w;
            }
            return fail();
        }
        return FileOps::write(fd, data, size);
    }
    int fchmod(int fd, mode_t mode) override {
        return step_ == FileStep::Fchmod ? fail() : FileOps::fchmod(fd, mode);
    }
    int fsync(int fd) override { return step_ == FileStep::Fsync ? fail() : FileOps::fsync(fd); }
    int rename(const std::string& from, const std::string& to) override {
        return step_ == FileStep::Rename ? fail() : FileOps::rename(from, to);
    }
    int fsync_dir(const std::string& dir) override {
        return step_ == FileStep::FsyncDir ? fail() : FileOps::fsync_dir(dir);
    }

    int failures = 0;
    std::vector<std::string> temp_paths;  // the temporary files created

  private:
    int fail() {
        ++failures;
        errno = error_;
        return -1;
    }

    FileStep step_;
    int error_;
    std::size_t partial_bytes_;
    std::size_t written_ = 0;
};

// ---- vault images made by hand ----

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, ByteView data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A payload as the vault lays it out: u32 metadata_len, the metadata text, the file blob.
inline Bytes make_payload(std::string_view metadata_text, std::string_view blob = {},
                          std::uint32_t metadata_len_field = UINT32_MAX) {
    const std::uint32_t len = metadata_len_field == UINT32_MAX
                                  ? static_cast<std::uint32_t>(metadata_text.size())
                                  : metadata_len_field;
    Bytes out = pack_uint32(len);
    out.insert(out.end(), metadata_text.begin(), metadata_text.end());
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
}

// Seals vault images by hand: a fixed salt, and the fast-mode key of the password derived once,
// so that a test can make any number of crafted images (and `load` each with one derivation).
class ImageSealer {
  public:
    explicit ImageSealer(std::string_view password)
        : salt_(16, 0xA5), key_(CryptoManager().derive_key(password, salt_, true)) {}

    const Bytes& salt() const { return salt_; }
    Bytes header(bool fast_mode = true) const {
        return VaultHeader::for_new_vault(salt_, fast_mode ? KdfCost::fast : KdfCost::standard)
            .serialize();
    }
    // header + nonce + AES-256-GCM(plaintext) with the header as additional data.
    Bytes seal(ByteView plaintext, ByteView header) const {
        const auto [nonce, ciphertext] = CryptoManager().encrypt(plaintext, key_, header);
        Bytes image(header.begin(), header.end());
        image.insert(image.end(), nonce.begin(), nonce.end());
        image.insert(image.end(), ciphertext.begin(), ciphertext.end());
        return image;
    }
    // The same under a nonce of the caller's choosing, as a piece table must name it.
    Bytes seal_with_nonce(ByteView plaintext, ByteView header, const Bytes& nonce) const {
        auto gcm = GcmSealerTestAccess::with_nonce(key_, header, nonce);
        Bytes image(header.begin(), header.end());
        image.insert(image.end(), nonce.begin(), nonce.end());
        const std::size_t at = image.size();
        image.resize(at + plaintext.size());
        gcm->update(plaintext.data(), image.data() + at, plaintext.size());
        const Bytes tag = gcm->finish();
        image.insert(image.end(), tag.begin(), tag.end());
        return image;
    }
    const SecureBytes& key() const { return key_; }
    // A fast-mode image of `payload`, compressed as the container does.
    Bytes seal_payload(ByteView payload) const {
        const SecureBytes compressed = codec::compress(payload);
        return seal(compressed, header(true));
    }

  private:
    Bytes salt_;
    SecureBytes key_;
};

}  // namespace testing
}  // namespace dolbrix
