#pragma once
// One open format-2 vault: its header and key slots, the keys its password opened, and the state
// of its latest commit, from which every change is appended (docs/format.md, "Format 2").
//
// The container owns the file, its lock and its descriptor; the store is handed the descriptor
// and the file-writing seam for each step, and keeps only what the format needs between steps.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/index_json.h"
#include "core/crypto/crypto.h"
#include "core/format/stored_blob.h"
#include "core/format/v2/chunk_file.h"
#include "core/format/v2/frame.h"
#include "core/format/v2/header.h"
#include "core/format/v2/records.h"
#include "core/io/atomic_file.h"
#include "core/progress.h"

namespace dolbrix::v2 {

// Where a change's frames go: appended to the vault in place, or into a new image of it written
// from its first byte (create, compaction, re-key, conversion).
class FrameOut {
  public:
    virtual ~FrameOut() = default;
    std::uint64_t at() const noexcept { return at_; }
    void write(ByteView bytes) {
        put(bytes);
        at_ += bytes.size();
    }

  protected:
    explicit FrameOut(std::uint64_t at) : at_(at) {}
    virtual void put(ByteView bytes) = 0;

  private:
    std::uint64_t at_;
};

class Store {
  public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The key a container keeps for a format-2 vault: the master key, under the vault id and the
    // costs of the slot that opened it, so that a reload of the same vault needs no derivation.
    DerivedKey kept_key() const;

    // A new vault's keys and header (one derivation for its first password slot); nothing is
    // written until write_image.
    static std::unique_ptr<Store> make_new(std::string_view password, KdfCost cost);
    // The same header and slots with a new master key and vault id; the slot of `password`
    // only. For the re-key of a password change.
    // With an empty password, the slot key that opened this vault wraps the new master key.
    std::unique_ptr<Store> rekeyed(std::string_view password) const;
    // A format-1 vault's content moved into format 2: its password's key (salt, costs, key)
    // becomes the first slot's key, so no derivation is needed.
    static std::unique_ptr<Store> from_format1(const DerivedKey& key);

    // Opens the vault in `fd`: the header pages checked, a slot opened with `password` (or the
    // master key `known`, when it belongs to this vault id and the store `previous` held it), the
    // latest intact commit found and its index rebuilt. Nothing of a chunk is read.
    static std::unique_ptr<Store> open(int fd, std::string_view password, const DerivedKey* known,
                                       const Store* previous);

    // The index and the blob of the commit opened: offsets computed, the files' bytes as chunks
    // read through a descriptor of its own (`chunk_fd`).
    std::pair<IndexJson, StoredBlob> content(UniqueFd chunk_fd);
    // What the open had to give up (a damaged latest change); empty when it opened whole.
    const std::vector<std::string>& warnings() const noexcept { return warnings_; }

    // Appends `metadata` and `blob` as a change of the commit opened, to `fd` through `ops`:
    // new chunks, a record, sync, the commit, sync. Refuses before writing anything what could
    // not be committed; a failure while writing cuts the file back to the last commit (as far as
    // that can be done) and leaves the store as it was. Returns the blob in the vault, laid out
    // as `blob` was.
    StoredBlob append(const IndexJson& metadata, const StoredBlob& blob, int fd, FileOps& ops,
                      const ProgressReport& progress);
    // The whole vault, `metadata` and `blob` as a first commit, written from offset 0 into
    // `write`. Chunks of this vault are sealed again at their new places (no inflate); other
    // bytes are chunked, compressed and sealed.
    void write_image(const IndexJson& metadata, const StoredBlob& blob, const ContentWriter& write,
                     const ProgressReport& progress);
    // After write_image's file replaced the vault: the store describes that file, read through
    // `chunk_fd`, from now on.
    void adopt_image(UniqueFd chunk_fd);
    // Whether the entries' byte ranges cover the blob exactly once (as every change of a format-2
    // vault leaves them), so that a change can be appended and its blob laid out as before.
    static bool tiles(const IndexJson& metadata, std::uint64_t blob_size);

    // The password of the slot that opened the vault becomes `new_password`: its other copy is
    // written and synced, then the old copy cleared and synced. Nothing else of the file changes.
    void change_password(std::string_view new_password, int fd, FileOps& ops);

    // Whether a save should rewrite the vault instead of appending: its dead space passes half
    // the file, or the seals under its key near their bound.
    bool wants_rewrite() const noexcept;
    // Whether the seals under the master key near their bound, so that the rewrite must re-key.
    bool needs_rekey() const noexcept { return seals_ >= SEALS_BEFORE_REKEY; }
    // The blob of the committed state in the layout `metadata` gives its files (which must tile,
    // see tiles), read from the vault.
    StoredBlob blob_for(const IndexJson& metadata) const { return blob_of(metadata, state_); }
    std::uint64_t committed_length() const noexcept { return committed_length_; }
    std::uint64_t dead_bytes() const noexcept;
    const FixedHeader& header() const noexcept { return header_; }
    const SlotTable& slots() const noexcept { return slots_; }
    // The key of the slot that opened the vault (its salt, costs and the password's key).
    const DerivedKey& slot_key() const noexcept { return slot_key_; }

    // Reads `size` bytes at `at` of the file `fd` into `out`: how many there were (fewer only at
    // its end). Throws as a read of the vault fails.
    static std::size_t read_at(int fd, std::uint64_t at, std::size_t size, std::uint8_t* out);

  private:
    Store();
    struct Written;
    // The frames of `metadata` and `blob` from `out.at()` on, chunks first and then the record
    // (a delta of the committed state when `as_change`, else a checkpoint): the new state and
    // where its record lies.
    Written write_content(const IndexJson& metadata, const StoredBlob& blob, FrameOut& out,
                          bool as_change, const ProgressReport& progress);
    void write_commit(Written& written, FrameOut& out);
    void take(Written&& written) noexcept;
    // The state of the commit at `commit` (its record chain read), or none when a record of it
    // is damaged.
    std::optional<IndexState> read_state(int fd, const FoundCommit& commit);
    // The blob of `state`'s files in the layout `metadata` gives them.
    StoredBlob blob_of(const IndexJson& metadata, const IndexState& state) const;

    FixedHeader header_;
    SlotTable slots_;
    std::size_t slot_ = 0;  // the slot that opened the vault
    int copy_ = 0;          // and its copy
    DerivedKey slot_key_;
    SecureBytes master_;
    Keys keys_;

    // The state of the latest commit.
    IndexState state_;
    std::uint64_t seq_ = 0;
    std::uint64_t commit_at_ = 0;  // 0 before the first commit
    std::uint64_t record_at_ = 0;
    std::uint64_t record_length_ = 0;
    std::uint64_t committed_length_ = 0;
    std::uint64_t live_bytes_ = 0;
    std::uint64_t seals_ = 0;
    // The record chain of that commit: its checkpoint's frame size, and the records after it.
    std::uint64_t checkpoint_bytes_ = 0;
    std::uint64_t chain_bytes_ = 0;  // frames of the deltas since the checkpoint
    std::size_t chain_records_ = 0;
    std::shared_ptr<const ChunkFile> chunks_;
    std::vector<std::string> warnings_;
    // A written image's commit, taken by adopt_image.
    std::unique_ptr<Written> pending_;
};

}  // namespace dolbrix::v2
