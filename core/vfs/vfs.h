#pragma once
// The model of one open vault: the JSON index in memory, and the file blob, read back from the
// vault file as it is needed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/index_json.h"
#include "core/codec/key_index.h"

#include "core/error.h"
#include "core/format/container.h"
#include "core/format/stored_blob.h"
#include "core/io/extract_write.h"
#include "core/memory/secure_buffer.h"
#include "core/progress.h"
#include "core/vfs/new_vault.h"

namespace dolbrix {

class VfsError : public Error {
  public:
    explicit VfsError(const std::string& message) : Error(ErrorKind::vfs, message) {}
    explicit VfsError(const char* message) : Error(ErrorKind::vfs, message) {}
    VfsError(const std::string& message, ErrorReason reason)
        : Error(ErrorKind::vfs, message, reason) {}
};

// One stored file as the listings show it. The index comes from a file and may hold anything,
// so each member is kept as it stands: none when the entry lacks it (or is not an object), text
// as it is, any other value as its compact JSON text.
struct FileInfo {
    struct Member {
        std::string text;
        bool is_text = false;
    };
    std::string path;
    std::optional<Member> size;
    std::optional<Member> modified;
    std::optional<Member> mime;
    // `size` when it is an integer of 0 or more.
    std::optional<std::uint64_t> bytes;
};

// How an existing vault is opened.
enum class OpenIntent {
    // For reading and writing where a save could replace the vault, otherwise for reading only
    // (a backup medium, mode 0400, someone else's folder), so that it can still be listed and
    // extracted from (VaultContainer::mode_for_existing).
    as_allowed,
    // For reading only, beside other readers: nothing can be saved.
    read,
    // For reading and writing, alone; fails where the file cannot be written. As
    // OpenMode::read_write, it makes a missing file (empty, so its load fails): a caller that
    // means an existing vault makes sure first that one is there.
    change,
};

// How a new vault is made.
struct NewVault {
    NewVaultTarget target = NewVaultTarget::new_file;
    // The fast key derivation (64 MiB, 2 passes) instead of the standard one.
    bool fast_mode = false;
    // The vault format: 1, one sealed stream rewritten whole at every save; 2, chunks and index
    // records appended, so that a change costs only the change (docs/format.md).
    int format = 1;
};

// How the space of a format-2 vault file is used.
struct SpaceUse {
    std::uint64_t file_bytes = 0;  // the committed length of the file
    std::uint64_t dead_bytes = 0;  // removed and replaced data that compaction gives back
};

class VirtualFileSystem {
  public:
    // The one way in from above the engine: an object that holds the vault file and its lock
    // from here until it is wiped or destroyed.

    // Opens the existing vault at `path` without a password: what can be asked before one
    // (vault_link_count, is_read_only) is known at once, and `load` then reads the vault. Fails
    // as the open of the file does (VaultInUseError while another program holds the lock).
    static std::unique_ptr<VirtualFileSystem> open(const std::filesystem::path& path,
                                                   OpenIntent intent);
    // open, then load with `password`.
    static std::unique_ptr<VirtualFileSystem> open(const std::filesystem::path& path,
                                                   std::string_view password, OpenIntent intent);
    // Writes a new, empty vault at `path` as `how.target` allows and gives back the object that
    // holds it: its lock, never let go in between, and the key derived for it, so that `load()`
    // reads it back without deriving the key again. A vault at the path is never replaced
    // (ContainerError "Refusing to replace the existing vault PATH" when one took the place of
    // the file the user gave up); a file it replaces leaves the new vault for its owner only
    // (0600), as a new file is; a new file that fails half-made is removed again.
    static std::unique_ptr<VirtualFileSystem> create(const std::filesystem::path& path,
                                                     std::string_view password,
                                                     const NewVault& how = {});

    // Takes ownership of an already opened container; never opens or closes it itself. For the
    // engine's own tests and tools: callers above the engine use open and create.
    explicit VirtualFileSystem(std::unique_ptr<VaultContainer> container);

    // Refuses, like the container's own failures, an index that is not an object holding a
    // `files` object; the entries themselves are read only by the operations that need them.
    // `known_key`: see VaultContainer::load.
    void load(std::string_view password, const DerivedKey* known_key = nullptr);
    // Reads the vault under the key it was made, loaded or last saved with, deriving nothing:
    // the open that follows a create. Without a key, or when the vault's header no longer
    // belongs to it, refuses with the failures of a load ("Failed to load vault: ...").
    void load();
    // Whether the file at `path` can be opened as a vault, asked without a password: opens it
    // as an open of an existing vault does (VaultContainer::mode_for_existing) and checks its
    // start as `load` does before any key derivation, failing with
    // the same errors an open and a load would (a file that is not a vault: VfsError "Failed
    // to load vault: Invalid vault file: wrong magic bytes").
    static void check_vault_file(const std::filesystem::path& path);
    // Does nothing while the model is clean: no key is derived and the file is not touched.
    // With a password the key is derived from it; without, the content is sealed under the key
    // the vault was loaded (or last saved) with, so that a save costs no key derivation.
    void save(std::string_view password);
    void save();
    // The key the open vault was loaded or last saved with (see VaultContainer::kept_key).
    const DerivedKey* kept_key() const noexcept { return _container->kept_key(); }
    // The salt of that key, which a password change replaces; empty while there is none.
    Bytes key_salt() const;
    // Seals the whole content, saved or not, under `new_password` with a new salt (see
    // VaultContainer::change_password), once `current_password` has been found to be the one the
    // vault was opened with; otherwise WrongPasswordError, and nothing is touched. Other failures
    // come as "Failed to change password: ..." and leave the model as unsaved as it was.
    void change_password(std::string_view current_password, std::string_view new_password);
    // change_password for a caller that has just loaded the vault with the current password, so
    // that it is known to be right: checking it again would cost a key derivation for nothing.
    void change_loaded_password(std::string_view new_password);
    // A format-2 vault's password change rewrites its key slot alone and keeps the master key
    // that seals the content; with `rekey` the whole vault is sealed again under a new master key
    // (a full rewrite through the crash-safe replace), so that an old copy of the file and the old
    // password together open nothing written from then on. A format-1 vault is always re-keyed.
    void change_loaded_password(std::string_view new_password, bool rekey);

    // The format of the open vault file (1 or 2); 0 before a load.
    int format_version() const noexcept;
    // Rewrites the vault, saved or not, in format `format` through the crash-safe replace (the
    // files' bytes and every index member kept exactly, but `offset`, which each format computes),
    // under the key it was loaded with: format 1 -> 2 ("upgrade") and back. Each file's bytes are
    // read by its own entry, so entries that share bytes each keep them, and bytes no entry
    // names are left behind; an entry whose bytes the blob does not hold is refused ("Failed to
    // convert vault: Invalid vault index: ..."). Nothing changes on a failure.
    void convert(int format);
    // Format 2: rewrites the file without its dead space through the crash-safe replace (unsaved
    // changes are saved with it). Format 1 has no dead space: does nothing.
    void compact();
    // Format 2: the space of the file as of the last commit; none for format 1.
    std::optional<SpaceUse> space_use() const;
    // What the last load had to give up to open the vault (a damaged latest change, in words);
    // empty when it opened whole.
    const std::vector<std::string>& load_warnings() const noexcept;
    // Reads and authenticates every stored file's bytes and names, in the index's order, the
    // files whose bytes the vault no longer holds intact (format 2: a damaged chunk costs only the
    // files it belongs to). `progress` is told the bytes read.
    std::vector<std::string> damaged_files() const;
    // Refuses ("Failed to add file: ...") a vault path that could not be extracted again (see
    // extraction_problem: among others, one that holds a control character).
    // What add_file does when a file is stored under the vault path already.
    enum class ExistingFile {
        refuse,   // VfsError "File already exists in vault: ..."
        replace,  // the new file takes the old one's place in memory; the next save writes it
    };
    // A replace drops the old entry and its bytes only once the new file is stored: a failure
    // leaves the old one as it was. A small file's bytes are kept in memory; a larger one is read
    // once to tag it and read again from its path when it is saved or extracted: if it is then
    // not the file read here, unchanged, that save or extraction fails ("... PATH changed since
    // it was added", ErrorReason::source_changed) and the model stays as it was, unsaved.
    void add_file(const std::filesystem::path& file_path, const std::string& vault_path,
                  ExistingFile existing = ExistingFile::refuse);
    // Writes exactly `extract_path`: its last component is checked, and the bytes go to a new
    // file (mode 0600) renamed onto it, so a link or hard link there is replaced, never written
    // through, and a failure leaves the destination as it was. With ExistingEntry::keep an
    // entry at the destination is never replaced: the extraction fails instead. A file whose
    // index entry says more bytes than the blob holds is written with the bytes there are, and
    // then fails ("Failed to extract file: KEY: the vault holds N of its M bytes").
    void extract_file(const std::string& vault_path, const std::filesystem::path& extract_path,
                      io::ExistingEntry existing = io::ExistingEntry::replace);
    struct Extraction {
        std::string vault_path;
        std::filesystem::path extract_path;
        io::ExistingEntry existing = io::ExistingEntry::replace;
        // The folder the user chose, which `extract_path` lies below: no link among the folders
        // between them is ever followed, whenever it appears (see io::write_extracted_file).
        // Empty: the whole folder of `extract_path` is the caller's choice, as for extract_file.
        std::filesystem::path within{};
    };
    // Extracts the files in order, each as extract_file does, with the same result as one
    // extract_file after the other: a file takes its name only after the one before it has.
    // The files are written in batches (io/extract_batch.h): a batch is synced to disk on a
    // thread of its own while the next is written, and only then do its files take their names,
    // in order. `starting(i)` is told before file i is read, `placed(i)` once it has its name. On a
    // failure the files before the one that failed are in place, nothing of it or of any after it
    // is, and its error is thrown; except that a file the blob holds only part of (see
    // extract_file) is placed with that part before its failure.
    void extract_files(const std::vector<Extraction>& files,
                       const std::function<void(std::size_t)>& starting = {},
                       const std::function<void(std::size_t)>& placed = {});
    void remove_file(const std::string& vault_path);
    // Removes the files in the given order with the outcome of one remove_file each, stopping at
    // the first that fails (the earlier ones stay removed), but moves the blob and the offsets
    // once for all of them when the index's byte ranges are sound.
    void remove_files(const std::vector<std::string>& vault_paths);
    std::optional<IndexJson> get_file_info(const std::string& vault_path) const;
    std::vector<std::string> list_files() const;
    // Folders as nested objects, files as copies of their entries. A name that is both a file
    // and a folder (/a beside /a/b) shows the file under "a" and the folder under "a/".
    IndexJson get_directory_tree() const;
    bool file_exists(const std::string& vault_path) const;
    // The two size queries throw VfsError for an entry whose `size` is not an integer of 0 or
    // more (a loaded index is not checked), and get_total_size when the sum overflows.
    std::optional<std::uint64_t> get_file_size(const std::string& vault_path) const;
    std::uint64_t get_total_size() const;
    std::size_t get_file_count() const;
    bool is_dirty() const noexcept;
    static IndexJson create_empty();

    // Every stored file in the index's order, under its key as stored (not normalized). An
    // entry with missing or mistyped members is listed all the same.
    std::vector<FileInfo> files() const;
    // The same, one file at a time, holding none of the others: a listing of millions of
    // entries costs no more than one of them.
    void for_each_file(const std::function<void(const FileInfo&)>& visit) const;
    // Every problem of the loaded index against the blob (see check_index), with the member
    // names that the index's text repeats; empty when it is sound.
    std::vector<std::string> audit() const;
    // The length of the file blob, whatever the index says of it.
    std::size_t blob_size() const noexcept;
    // Whether the vault was opened for reading only, so that no change could be saved.
    bool is_read_only() const noexcept;
    // How many names (hard links) the vault file has: with more than one, a save separates them
    // (see VaultContainer::link_count).
    std::size_t vault_link_count() const noexcept { return _container->link_count(); }
    // Told, from then on, how far each load, save, add_file and extract_file has come, in bytes
    // of its work (add_file: the file read). Empty: nobody is told.
    void set_progress(ProgressReport report);
    // The end of a session: the blob's bytes in memory are overwritten with zeros in place (see
    // StoredBlob::wipe) and its key forgotten, the index is emptied and the vault file is closed,
    // which releases its lock at once even while others still hold this object.
    void wipe() noexcept;

  private:
    friend struct VirtualFileSystemTestAccess;
    // Every backslash becomes "/", every leading and trailing "/" goes, and a non-empty rest gets
    // one "/" in front. Inner runs of "/", "." and ".." stay as they are.
    static std::string _normalize_path(std::string_view path);
    template <class Seal>
    void _save(const Seal& seal);
    // The `files` map. Only to be called once a vault has been loaded.
    IndexJson& _files();
    const IndexJson& _files() const;
    // The position in `files` of the entry stored under exactly `key`, or KeyIndex::npos. Goes
    // through the name index while it matches the map, and walks the map otherwise.
    std::size_t _find(std::string_view key) const;
    // Indexes the `files` map again, or forgets the index when there is no map.
    void _reindex();
    // Whether the name index still describes the `files` map (it is kept up to date by every
    // change made here; the map may also have been changed through its owner's access).
    bool _index_matches() const noexcept;
    // extract_file up to the point where its bytes are written and wait to take their name.
    io::PendingFile _write_extraction(const Extraction& file);
    // When the blob holds fewer bytes of the stored file than its index entry says (a damaged or
    // forged index), what is missing, in words; none when it holds them all. Extraction writes
    // what there is and then fails with this.
    std::optional<std::string> _missing_bytes(const std::string& vault_path) const;
    // remove_file of the entry at `pos`, once it is known to be stored there.
    void _remove_at(std::size_t pos, const std::string& key);
    // The end of a replacing add_file (vfs_replace.cpp): the old entry at `pos` goes, or, when
    // it cannot, the new one just appended (of `added` bytes) goes again and the error is thrown.
    void _drop_replaced(std::size_t pos, const std::string& key, std::uint64_t added,
                        bool was_dirty);
    // Cuts all entries marked in `doomed` at once; false, with nothing changed, when the byte
    // ranges overlap or leave the blob (then only one removal at a time gives the same result).
    bool _cut_all(const std::vector<bool>& doomed);

    std::unique_ptr<VaultContainer> _container;
    IndexJson _metadata = IndexJson::object();
    // The stored files' bytes: in the vault file, and in memory what was added since the last save.
    StoredBlob _file_data;
    bool _dirty = false;
    std::vector<std::string> _load_warnings;
    codec::KeyIndex _lookup;
    std::size_t _indexed_count = 0;
    const void* _indexed_members = nullptr;
};

}  // namespace dolbrix
