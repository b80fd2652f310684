#pragma once
// The vault file on disk: its header, the sealed payload, and the crash-safe rewrite.
//
// Vault image: header(38, see vault_header.h) | nonce(12) | AES-256-GCM(zlib(payload)) | tag(16)
// Payload: u32 metadata_len | metadata JSON (UTF-8) | file blob.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/index_json.h"

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/crypto/gcm_stream.h"
#include "core/error.h"
#include "core/format/container_error.h"
#include "core/format/pieces.h"
#include "core/format/stored_blob.h"
#include "core/format/vault_header.h"
#include "core/io/atomic_file.h"
#include "core/io/unique_fd.h"
#include "core/io/vault_lock.h"
#include "core/memory/secure_buffer.h"
#include "core/progress.h"

namespace dolbrix {

namespace v2 {
class Store;
struct SlotTable;
}  // namespace v2

// Another program holds the vault's lock: a writer, or (for a writer) anyone.
class VaultInUseError : public ContainerError {
  public:
    VaultInUseError()
        : ContainerError(ErrorKind::vault_in_use, "Vault is in use by another program") {}
};

// A write was asked of a container that was opened read-only.
class VaultReadOnlyError : public ContainerError {
  public:
    VaultReadOnlyError()
        : ContainerError(ErrorKind::vault_read_only, "Vault was opened read-only") {}
};

// A password change was asked with a current password that is not the open vault's.
class WrongPasswordError : public ContainerError {
  public:
    WrongPasswordError()
        : ContainerError(ErrorKind::wrong_password, "The current password is not the vault's") {}
};

enum class OpenMode {
    // Reading and writing; a missing file is created. Holds the vault's lock exclusively.
    read_write,
    // Reading only; the file must exist and is never created or written. Holds the lock shared;
    // on a file system that has no locks it goes on without one.
    read_only,
    // As read_write, but the file must not exist yet: a new vault never replaces another.
    new_file,
};

class VaultContainer {
  public:
    static constexpr std::array<std::uint8_t, 8> MAGIC_BYTES = VaultHeader::MAGIC_BYTES;
    static constexpr std::uint16_t VERSION = VaultHeader::VERSION;
    static constexpr std::size_t HEADER_SIZE = VaultHeader::SIZE;

    explicit VaultContainer(std::filesystem::path file_path);
    ~VaultContainer();
    VaultContainer(const VaultContainer&) = delete;
    VaultContainer& operator=(const VaultContainer&) = delete;

    // Fails with VaultInUseError when the lock is taken, with ContainerError otherwise. When the
    // file cannot be opened an open container stays as it was; from the lock on, it is closed
    // first.
    void open(OpenMode mode = OpenMode::read_write);
    // Releases the handle and the lock; does nothing when the container is closed.
    void close() noexcept;
    bool is_open() const noexcept;
    bool is_read_only() const noexcept { return _read_only; }
    // The format of the vault file as last read or written here (1 or 2); 0 before that.
    int format() const noexcept { return _format; }
    // How many names (hard links) the open vault file has; 0 when closed. With more than one, a
    // save gives only file_path the new content: the other names keep the old file, from then
    // on a vault of its own that nobody holds.
    std::size_t link_count() const noexcept;

    // Whether a save could replace the vault at `path`: the file and its folder are writable
    // for this process (effective ids; a read-only medium counts as not writable).
    static bool is_writable(const std::filesystem::path& path);
    // How an existing vault is opened: for reading and writing where a save could replace it,
    // otherwise for reading only (a backup medium, mode 0400, someone else's folder), so that it
    // can still be listed and extracted from.
    static OpenMode mode_for_existing(const std::filesystem::path& path) {
        return is_writable(path) ? OpenMode::read_write : OpenMode::read_only;
    }

    // The header of the open file, checked as `load` checks it before deriving the key (size,
    // magic, version); needs no password.
    VaultHeader read_header() const;

    // The key of the vault is kept from the derivation of create_new, load or save until the
    // container is closed, so that a later save seals under it without deriving again. Nothing
    // of it is written anywhere.

    // Writes a new, empty vault over whatever the file held, in format `format` (1 or 2).
    void create_new(std::string_view password, bool fast_mode = false, int format = 1);
    // `known_key`, when given, must have been derived from `password` (by create_new or load of
    // another container): it is used instead of a derivation when it belongs to the header's salt
    // and costs, so a vault just made is opened without deriving its key twice.
    //
    // The blob is not held: it stays in the file and is read back, checked, a piece at a time
    // when it is needed. Where the index holds the piece table of this very write (every vault
    // this program writes), the pieces are cut where it says and inflated on every core; any
    // other stream (an earlier version's, another writer's) is inflated once, keeping access
    // points (pieces_points.h). A table of this write that does not fit the stream refuses the
    // vault as damaged. The index handed back never holds the table.
    std::pair<IndexJson, StoredBlob> load(std::string_view password,
                                          const DerivedKey* known_key = nullptr);
    // Refuses ("Vault file changed on disk since it was opened") when the file at the path is no
    // longer the one last loaded or saved here: then nothing on disk changes. With a password,
    // the key is derived from it (and kept from then on); without, the kept key seals the
    // content, and a container that has none refuses ("No key: the vault was not loaded").
    // The blob may be partly still in the vault file: its pieces there are spliced in as they
    // stand. Gives the same blob as it lies in the new file, to be read from there on.
    StoredBlob save(std::string_view password, const IndexJson& metadata, const StoredBlob& blob);
    StoredBlob save(const IndexJson& metadata, const StoredBlob& blob);
    // Told, from then on, how far each load (bytes of the sealed payload read and decrypted) and
    // each save (bytes of the payload compressed or spliced, sealed and written) has come. Empty:
    // nobody is told.
    void set_progress(ProgressReport report) { _progress = std::move(report); }
    const ProgressReport& progress() const noexcept { return _progress; }
    // The key kept since the last create_new, load or save; none while closed.
    const DerivedKey* kept_key() const noexcept { return _key ? &*_key : nullptr; }

    // Whether `password` derives the kept key (one derivation, compared in constant time).
    // Refuses as the keyless save does when no key is kept.
    bool is_current_password(std::string_view password) const;
    // Seals the content under `new_password` with a new salt, so under a new key, through the
    // same crash-safe replace and with the same refusals as the keyless save; the costs stay the
    // header's. From then on the kept key is the new one. A failure before the rename leaves the
    // old file and the old key; a failure after it (the folder sync) leaves the new file in
    // place, and the kept key follows it.
    StoredBlob change_password(std::string_view new_password, const IndexJson& metadata,
                               const StoredBlob& blob);

    // Format 2 (docs/format.md): a change is appended in place and a password change rewrites
    // one key slot; the calls below rewrite the whole file through the crash-safe replace.
    // Each refuses as the keyless save does.

    // The content, saved or not, in format `format`, under the key the vault was loaded with (its
    // password's key becomes the other format's). Format 1 to 2 gives no blob: the index must be
    // read again from the new file (its offsets follow the new layout); 2 to 1 gives the blob as
    // it lies in the new file, laid out as `blob` was. The same format: nothing is written.
    std::optional<StoredBlob> convert(int format, const IndexJson& metadata,
                                      const StoredBlob& blob);
    // Format 2: the content without dead space (no blob: read the index again). Format 1: nothing.
    void compact(const IndexJson& metadata, const StoredBlob& blob);
    // Format 2: the content sealed again under a new master key, `new_password` its only slot's
    // (no blob: read the index again).
    void rekey(std::string_view new_password, const IndexJson& metadata, const StoredBlob& blob);
    // Format 2: the committed length of the file and its dead space; none for format 1.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> space() const;
    // What the last load had to give up to open the vault; empty when it opened whole.
    const std::vector<std::string>& load_warnings() const noexcept { return _warnings; }
    // The key slots of a format-2 file, read without a password; none for format 1.
    std::optional<v2::SlotTable> slot_table() const;

    static bool validate_extraction_path(const std::string& file_path,
                                         const std::filesystem::path& extract_dir);

    // The member names that the metadata text of the last successful `load` repeats (reading
    // keeps the last value of each). Loading accepts them; an audit reports them.
    const std::vector<codec::RepeatedMember>& repeated_members() const noexcept {
        return _repeated_members;
    }

    const std::filesystem::path file_path;
    CryptoManager crypto;

  private:
    friend struct VaultContainerTestAccess;

    static constexpr const char* CHANGED_ON_DISK = ContainerError::CHANGED_ON_DISK;

    // The internal steps of load, save and create_new.
    // Takes the decompressed payload by value: the file blob is cut out of it in place.
    // `repeated`, when given, receives the member names that the metadata text repeats.
    static std::pair<IndexJson, SecureBytes> _deserialize_payload(
        SecureBytes payload, std::vector<codec::RepeatedMember>* repeated = nullptr);
    // The crash-safe rewrite (a temporary file beside the vault, renamed over it; see
    // core/io/atomic_file.h), sealing the zlib stream that `produce` hands out piece by piece:
    // header, nonce, ciphertext and tag are written as they come, so no whole copy is built. With
    // `refuse_if_changed`, refuses before the rename when the vault changed on disk.
    void _write_sealed(ByteView header, GcmSealer& sealer,
                       const std::function<void(const ContentWriter&)>& produce,
                       bool refuse_if_changed);
    // The crash-safe rewrite of the whole file with what `produce` writes.
    void _replace_with(const std::function<void(const ContentWriter&)>& produce,
                       bool refuse_if_changed);
    // The format of the file as its first bytes say: 2 for a format-2 header, else 1 (whose
    // reading then says what is wrong).
    int _format_at_start() const;
    // The checks of a keyless format-2 change: open, writable, loaded, unchanged on disk.
    void _prepare_v2() const;
    // A descriptor of the open vault file of its own, which goes on reading this very file after
    // a later rewrite has renamed another over its name.
    UniqueFd _own_descriptor() const;
    // The format-2 steps (container_v2.cpp).
    std::pair<IndexJson, StoredBlob> _load_v2(std::string_view password, const DerivedKey* known);
    VaultHeader _header_v2() const;
    StoredBlob _save_v2(const std::string_view* password, const IndexJson& metadata,
                        const StoredBlob& blob);
    // `store`'s image of the content replaces the file; `store` then describes the new file.
    void _write_image_v2(v2::Store& store, const IndexJson& metadata, const StoredBlob& blob,
                         bool refuse_if_changed);
    void _adopt_v2(std::unique_ptr<v2::Store> store);
    // u32 metadata_len and the metadata's JSON text.
    static SecureBytes _serialize_head(const IndexJson& metadata);

    // The key for `fields`: `known` when it belongs to them, else derived from `password`.
    DerivedKey _key_for(std::string_view password, const VaultHeader& fields,
                        const DerivedKey* known) const;
    // One write of the content, with the piece table, under `key` (a new nonce).
    StoredBlob _save(const Bytes& header, ByteView key, const IndexJson& metadata,
                     const StoredBlob& blob, bool refuse_if_changed = true);
    // The checks of a save and the header it writes again, with the key it seals under: derived
    // from `password` when given, else the kept one.
    std::pair<Bytes, DerivedKey> _prepare_save(const std::string_view* password) const;
    // The password change around `seal(header, key)`, which writes the content.
    template <class Seal>
    void _rekey(std::string_view new_password, const Seal& seal);
    // The blob `locations` of the file now open, sealed under `key` and `nonce`; `points` are
    // those of another writer's stream.
    StoredBlob _blob_in_file(ByteView key, ByteView nonce, std::vector<pieces::Location> locations,
                             std::vector<pieces::AccessPoint> points = {});
    // The sealed payload read, decrypted and inflated in one pass; none when it must be read
    // the ordinary way (a damaged stream, a file that changed meanwhile).
    std::optional<pieces::Inflated> _read_streamed(ByteView header, ByteView key, ByteView nonce);
    void _require_open() const;
    void _require_writable() const;
    void _require_key() const;
    // Locks the file `handle` is open on; throws VaultInUseError when it is taken.
    void _lock(int handle, OpenMode mode);
    // Throws unless the path still names the file as it was last loaded or saved here.
    void _check_unchanged() const;
    // After a rewrite: when the handle is the new file's, remember that file as ours.
    void _adopt_new_file(int old_fd) noexcept;
    Bytes _read_from_start(std::size_t max_bytes) const;
    SecureBytes _read_image() const;
    std::pair<IndexJson, SecureBytes> _load_image(ByteView header, ByteView key);

    // The open descriptor; after each successful rewrite, the new file's. It holds the vault's
    // lock (shared, exclusive or, for a read-only open on a file system without locks, none),
    // which goes with it.
    UniqueFd _file_handle;
    bool _read_only = false;
    int _format = 0;
    // The vault file as last opened, loaded or saved here.
    std::optional<FileIdentity> _identity;
    // The file a rewrite replaces: file_path made absolute, with links followed, at `open`.
    std::filesystem::path _target_path;
    // The seam of the file writing; tests put a failing one here.
    std::shared_ptr<FileOps> _file_ops = default_file_ops();
    // The largest decompressed payload that `load` accepts (half the physical memory).
    std::size_t _max_payload_size = codec::default_max_payload_size();
    std::vector<codec::RepeatedMember> _repeated_members;
    std::optional<DerivedKey> _key;
    ProgressReport _progress;
    std::unique_ptr<v2::Store> _v2;
    std::vector<std::string> _warnings;
};

// Scope-bound use: opens on construction, closes on every exit path.
class OpenContainer {
  public:
    explicit OpenContainer(VaultContainer& container, OpenMode mode = OpenMode::read_write)
        : container_(container) {
        container_.open(mode);
    }
    ~OpenContainer() { container_.close(); }
    OpenContainer(const OpenContainer&) = delete;
    OpenContainer& operator=(const OpenContainer&) = delete;
    VaultContainer& operator*() const noexcept { return container_; }
    VaultContainer* operator->() const noexcept { return &container_; }

  private:
    VaultContainer& container_;
};

}  // namespace dolbrix
