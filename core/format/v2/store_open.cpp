// Opening a format-2 vault and the changes that touch only its key slots.
#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "core/codec/packed_entry.h"
#include "core/format/container_error.h"
#include "core/format/pieces.h"
#include "core/format/stream_reader.h"
#include "core/format/v2/big_endian.h"
#include "core/format/v2/store.h"
#include "core/io/fd_io.h"

namespace dolbrix::v2 {
namespace {

// Opens a vault by going from its header to a master key, then to the newest commit whose record
// chain can be read, and fills a store from that commit. The master key comes from a password slot
// or from a key kept by an earlier store of the same vault, and the working keys are derived from
// it before a commit or record is read. read_state follows a commit's records back to a checkpoint
// and replays the deltas; when it fails, open moves on to the previous commit. content then turns
// the opened state into an index and a blob, and creates the chunk reader that append depends on.
// A password change only wraps the same master key again, so chunks, records and commits stay as
// they are.
constexpr const char* kDamagedChanges =
    "The vault's latest changes are damaged; it opened as it was at an earlier change: what was "
    "changed after it is lost.";

// A record's body: the length of its JSON text (u32), then the text as its encoding says.
constexpr std::size_t kRecordLengthField = 4;

std::uint64_t file_size_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw_read_failure(errno);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// RAND_bytes reports success with 1 only; with any other result the buffer must not become a key,
// so this throws.
SecureBytes random_key() {
    SecureBytes key(CryptoManager::KEY_SIZE);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        throw CryptoError("Random generation failed");
    }
    return key;
}

// The JSON text of a record frame's opened body; none when it is damaged.
std::optional<SecureBytes> record_text(OpenedFrame& frame, std::uint64_t file_size) {
    // Without this check the subtraction for `rest` below would wrap around for a body shorter
    // than its length field.
    if (frame.body.size() < kRecordLengthField) {
        return std::nullopt;
    }
    const std::uint64_t length = get_be(frame.body.data(), kRecordLengthField);
    const std::size_t rest = frame.body.size() - kRecordLengthField;
    // Stored text must fill the body exactly. The length field is cut off in place and the body
    // moved out, so the caller's frame is used up.
    if (frame.encoding == Encoding::stored) {
        if (length != rest) {
            return std::nullopt;
        }
        frame.body.erase(frame.body.begin(), frame.body.begin() + kRecordLengthField);
        return std::move(frame.body);
    }
    // Deflate makes at most 1032 bytes of one; an index is never larger than the memory bound.
    if (length > codec::MAX_INDEX_MEMORY || length > file_size * 1032) {
        return std::nullopt;
    }
    SecureBytes text(length);
    SecureBytes& body = frame.body;
    body.erase(body.begin(), body.begin() + kRecordLengthField);
    if (!inflate_body(body, text.data(), text.size())) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::size_t Store::read_at(int fd, std::uint64_t at, std::size_t size, std::uint8_t* out) {
    const ssize_t n = io::pread_full(fd, out, size, at);
    if (n < 0) {
        throw_read_failure(errno);
    }
    return static_cast<std::size_t>(n);
}

// The vault id goes where a password's salt would be, and open compares that field with the
// header's id to decide whether the key belongs to the vault. The costs are those of the slot; the
// key is the master key, not the slot's key.
DerivedKey Store::kept_key() const {
    return DerivedKey{Bytes(header_.vault_id.begin(), header_.vault_id.end()), slot_key_.cost,
                      master_};
}

// Once the password's key is derived, a new vault is set up just as one taken over from format 1,
// so both share that code.
std::unique_ptr<Store> Store::make_new(std::string_view password, KdfCost cost) {
    const Bytes salt = CryptoManager::generate_salt();
    DerivedKey key{salt, cost, CryptoManager().derive_key(password, salt, cost)};
    return from_format1(key);
}

// The given key only wraps a fresh random master key. The wrapped cell goes to slot 0, copy 0,
// which is what slot_ and copy_ already hold in a new store, and it starts at generation 1.
std::unique_ptr<Store> Store::from_format1(const DerivedKey& key) {
    std::unique_ptr<Store> store(new Store());
    store->header_ = FixedHeader::make_new();
    store->master_ = random_key();
    store->slot_key_ = key;
    store->slots_.cells[0][0] = wrap_with_key(key, store->master_, store->header_, 1);
    store->keys_ = Keys::from_master(store->master_);
    return store;
}

std::unique_ptr<Store> Store::rekeyed(std::string_view password) const {
    // An empty password means the slot key is used again, so there has to be one.
    if (password.empty() && slot_key_.key.empty()) {
        throw ContainerError("No key: the vault was not loaded with its password");
    }
    std::unique_ptr<Store> store =
        password.empty() ? from_format1(slot_key_) : make_new(password, slot_key_.cost);
    // The sequence goes on from this store, so the first commit under the new key gets seq_ + 1.
    // The count of seals is not carried over: it starts at 0 with the new master key.
    store->seq_ = seq_;
    return store;
}

std::unique_ptr<Store> Store::open(int fd, std::string_view password, const DerivedKey* known,
                                   const Store* previous) {
    const std::uint64_t size = file_size_of(fd);
    Bytes start(HEADER_SIZE);
    // A file shorter than the header leaves a shorter buffer, so the parser sees only bytes that
    // were read.
    start.resize(read_at(fd, 0, start.size(), start.data()));
    std::unique_ptr<Store> store(new Store());
    store->header_ = FixedHeader::parse(start);
    store->slots_ = SlotTable::parse(ByteView(start).subspan(PAGE, 2 * PAGE));
    const auto& id = store->header_.vault_id;
    const bool same_vault = known != nullptr && known->salt.size() == id.size() &&
                            std::equal(id.begin(), id.end(), known->salt.begin());
    // The sizes are compared first because CRYPTO_memcmp reads known->key.size() bytes from both
    // keys. A kept key alone is not enough: the previous store supplies the slot, copy and slot
    // key that a later password change needs.
    if (same_vault && previous != nullptr && previous->master_.size() == known->key.size() &&
        CRYPTO_memcmp(previous->master_.data(), known->key.data(), known->key.size()) == 0) {
        store->slot_ = previous->slot_;
        store->copy_ = previous->copy_;
        store->slot_key_ = previous->slot_key_;
        store->master_ = known->key;
    } else {
        // This path covers a first open, another vault id and a key the previous store did not
        // hold; it needs the password.
        OpenedSlot opened = open_with_password(password, store->slots_, store->header_);
        store->slot_ = opened.slot;
        store->copy_ = opened.copy;
        store->slot_key_ = std::move(opened.slot_key);
        store->master_ = std::move(opened.master);
    }
    store->keys_ = Keys::from_master(store->master_);

    const ReadAt read = [fd](std::uint64_t at, std::size_t n, std::uint8_t* out) {
        return read_at(fd, at, n, out);
    };
    std::optional<FoundCommit> commit =
        find_latest_commit(read, size, store->keys_, store->header_);
    bool fell_back = false;
    std::optional<IndexState> state;
    // Each commit names the one before it: a damaged record costs the changes from it on.
    for (std::size_t tries = 0; commit && tries < 4096; ++tries) {
        state = store->read_state(fd, *commit);
        if (state) {
            break;
        }
        // From here on the result is an older state, even if the next commit is intact, so the
        // user gets a warning.
        fell_back = true;
        // A previous position of 0 marks the first commit and ends the walk. Then, or when the
        // tries run out without a readable state, the check below refuses the file.
        commit = commit->body.prev_commit_at == 0
                     ? std::nullopt
                     : commit_at(read, commit->body.prev_commit_at, store->keys_, store->header_);
    }
    if (!commit || !state) {
        throw ContainerError("Invalid vault file: no intact commit", ErrorReason::damaged);
    }
    // This becomes the committed length, the place where the next change is appended.
    const std::uint64_t end = commit->at + COMMIT_FRAME;
    // Bytes after the commit are a change cut short, unless they hold a whole commit frame that
    // did not authenticate: that was a change made, and it is lost.
    if (!fell_back && size > end) {
        const std::uint64_t tail = size - end;
        // At most the last 64 MiB of the tail are searched, which bounds the memory used. For a
        // tail of 100 MiB the read starts 64 MiB before the end of the file; a shorter tail is
        // read whole.
        Bytes bytes(
            static_cast<std::size_t>(std::min<std::uint64_t>(tail, std::uint64_t{64} << 20)));
        const std::uint64_t from = size - bytes.size();
        bytes.resize(read_at(fd, from, bytes.size(), bytes.data()));
        // Frames have no alignment, so the mark is looked for at every byte, but only where a
        // whole commit frame would still fit.
        for (std::size_t i = 0; i + COMMIT_FRAME <= bytes.size(); ++i) {
            if (std::memcmp(bytes.data() + i, COMMIT_MARK, COMMIT_MARK_SIZE) == 0) {
                // Here the flag only brings the warning; the commit found above stays the one that
                // is opened.
                fell_back = true;
                break;
            }
        }
    }
    if (fell_back) {
        store->warnings_.emplace_back(kDamagedChanges);
    }
    // read_state has already set the sizes of the record chain; the remaining fields come from the
    // commit it succeeded for. chunks_ stays empty until content runs.
    store->state_ = std::move(*state);
    store->seq_ = commit->body.seq;
    store->commit_at_ = commit->at;
    store->record_at_ = commit->body.record_at;
    store->record_length_ = commit->body.record_length;
    store->committed_length_ = end;
    store->live_bytes_ = commit->body.live_bytes;
    store->seals_ = commit->body.seals;
    return store;
}

// Walks from the newest record to the checkpoint, collecting deltas, then applies them oldest
// first. It needs keys_ and header_ set. The chain members are written only on success, so a
// failed try leaves nothing of itself in the store.
std::optional<IndexState> Store::read_state(int fd, const FoundCommit& commit) {
    const std::uint64_t file_size = commit.at + COMMIT_FRAME;
    std::vector<Record> deltas;
    std::uint64_t at = commit.body.record_at;
    std::uint64_t length = commit.body.record_length;
    std::uint64_t bound = commit.at;  // a record lies before what refers to it
    std::uint64_t seq = commit.body.seq;
    std::uint64_t chain_bytes = 0;
    for (;;) {
        const std::uint64_t frame = frame_size(FrameKind::record, length);
        // A frame must end at or before `bound`, which then moves down to the frame's start. With
        // a bound of 9000, a frame of 500 bytes may start at 8500 at the latest. As each step goes
        // back in the file, a damaged chain cannot loop. The subtraction is valid because `at >
        // bound` was tested first. The last test caps a frame at 8 GiB before memory is taken.
        if (length == 0 || at < HEADER_SIZE || at > bound || frame > bound - at ||
            frame > (std::uint64_t{1} << 33)) {
            return std::nullopt;
        }
        Bytes bytes(static_cast<std::size_t>(frame));
        if (read_at(fd, at, bytes.size(), bytes.data()) != bytes.size()) {
            return std::nullopt;
        }
        auto opened = open_frame(bytes, at, FrameKind::record, keys_.data, header_);
        // The sealed bytes are released before the text is unpacked, so that a large index is not
        // held in one more copy.
        Bytes().swap(bytes);
        if (!opened) {
            return std::nullopt;
        }
        auto text = record_text(*opened, file_size);
        if (!text) {
            return std::nullopt;
        }
        Record record;
        try {
            record = decode_record(*text, at);
        } catch (const RecordError&) {
            return std::nullopt;
        }
        // The commit installs the record written with it; each one before has an earlier seq.
        if ((deltas.empty() ? record.seq != seq : record.seq >= seq)) {
            return std::nullopt;
        }
        seq = record.seq;
        if (record.checkpoint) {
            try {
                ChainState chain(state_of_checkpoint(std::move(record)));
                // The deltas were gathered newest first, so the reverse walk applies them in the
                // order they were written.
                for (auto it = deltas.rbegin(); it != deltas.rend(); ++it) {
                    chain.apply(*it);
                }
                checkpoint_bytes_ = frame;
                chain_bytes_ = chain_bytes;
                chain_records_ = deltas.size();
                return chain.take();
            } catch (const RecordError&) {
                return std::nullopt;
            }
        }
        // The limit counts deltas; a checkpoint that follows exactly CHAIN_RECORDS_MAX of them is
        // still accepted, as it was handled above.
        if (deltas.size() >= CHAIN_RECORDS_MAX) {
            return std::nullopt;
        }
        chain_bytes += frame;
        bound = at;
        at = record.prev;
        length = record.prev_length;
        deltas.push_back(std::move(record));
    }
}

// Offsets are not taken from the stored entries but added up from the chunks in file order: files
// of 10, 0 and 5 bytes get the offsets 0, 10 and 10. The state itself keeps its entries unchanged,
// since each is copied first.
std::pair<IndexJson, StoredBlob> Store::content(UniqueFd chunk_fd) {
    chunks_ = std::make_shared<const ChunkFile>(std::move(chunk_fd), keys_, header_);
    IndexJson index = state_.top;
    IndexJson files = IndexJson::object();
    // The keys of one committed state are distinct (a record repeating one is refused), so each
    // entry is appended: a lookup by name would walk every member already there.
    auto& members = files.get_ref<IndexJson::object_t&>();
    members.reserve(state_.files.size());
    std::vector<pieces::Location> locations;
    std::uint64_t at = 0;
    for (const FileRecord& file : state_.files) {
        IndexJson entry = file.entry;
        // An entry that has no offset and is not packed is passed on as it is, without gaining
        // one.
        if (codec::is_packed_entry(entry) || (entry.is_object() && entry.contains("offset"))) {
            codec::set_entry_offset(entry, at);
        }
        for (const ChunkRef& chunk : file.chunks) {
            locations.push_back(ChunkFile::location(chunk, at));
            at += chunk.plain;
        }
        members.emplace_back(IndexJson::string_t(file.key.data(), file.key.size()),
                             std::move(entry));
    }
    // This replaces the null kept under "files" in the top-level members, so the key stays where
    // it was.
    index["files"] = std::move(files);
    return {std::move(index), StoredBlob(chunks_, std::move(locations))};
}

// The live size comes from a commit in the file, so a value above the committed length gives 0
// instead of wrapping around.
std::uint64_t Store::dead_bytes() const noexcept {
    return committed_length_ > live_bytes_ ? committed_length_ - live_bytes_ : 0;
}

bool Store::wants_rewrite() const noexcept {
    const std::uint64_t dead = dead_bytes();
    // Dead space must pass both limits: half of the file and a fixed minimum, so that small files
    // are not rewritten for little gain. With 100 MB committed, exactly 50 MB dead is not yet
    // enough.
    return seals_ >= SEALS_BEFORE_REKEY ||
           (dead > committed_length_ / 2 && dead > COMPACT_DEAD_MIN);
}

void Store::change_password(std::string_view new_password, int fd, FileOps& ops) {
    const SlotCell& current = slots_.cells[slot_][copy_];
    const int write_copy = 1 - copy_;
    const Bytes salt = CryptoManager::generate_salt();
    DerivedKey key{salt, slot_key_.cost,
                   CryptoManager().derive_key(new_password, salt, slot_key_.cost)};
    // The generation is one above the current copy's, which marks this cell as the newer of the
    // two while both are in the file.
    const SlotCell cell = wrap_with_key(key, master_, header_, current.generation + 1);
    const auto write_cell = [&](int copy, const Bytes& bytes) {
        // A short write counts as a failure, and a copy counts as written only after the sync.
        const ssize_t n = ops.pwrite(fd, bytes.data(), bytes.size(),
                                     static_cast<off_t>(cell_offset(slot_, copy)));
        int err = 0;
        if (n < 0) {
            err = errno;
        } else if (static_cast<std::size_t>(n) != bytes.size()) {
            err = EIO;
        } else if (ops.fdatasync(fd) != 0) {
            err = errno;
        }
        if (err != 0) {
            throw_write_failure(err);
        }
    };
    // The new copy first: until it is on the disk the old one is the slot.
    write_cell(write_copy, cell.serialize());
    // The members change only after the new copy is synced. If that write throws, the store still
    // describes the old copy and its key.
    slots_.cells[slot_][write_copy] = cell;
    const int old_copy = copy_;
    copy_ = write_copy;
    slot_key_ = std::move(key);
    // Then the old copy goes, so that the old password no longer opens the file. Should that
    // fail, the new password opens it all the same (its copy is the newer one).
    try {
        write_cell(old_copy, Bytes(CELL_SIZE, 0));
        // Reached only when the clearing was written, so the table in memory keeps the old cell if
        // the file may still hold it.
        slots_.cells[slot_][old_copy] = SlotCell{};
    } catch (const ContainerError&) {
    }
}

}  // namespace dolbrix::v2
