// Writing a format-2 vault: a change appended to the file in place, or the whole vault as a new
// image. Both write the same frames the same way: the chunks of what is new, then a record, then
// a commit.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include "core/codec/packed_entry.h"
#include "core/format/container_error.h"
#include "core/format/index_schema.h"
#include "core/format/pieces.h"
#include "core/format/v2/big_endian.h"
#include "core/format/v2/content_limit.h"
#include "core/format/v2/store.h"
#include "core/memory/task_pool.h"

namespace dolbrix::v2 {

// Turns an index and a blob into sealed frames, each bound to its offset in the file. append and
// write_image choose the destination as a FrameOut, then run write_content and write_commit in
// that order, passing a Written between them. The members describing the committed state change
// only when take moves that result in. append does so after its second sync; write_image parks the
// result in pending_ until adopt_image is called for the finished file. append also needs chunks_,
// which content or adopt_image sets, because unchanged files are referred to by the chunks they
// already have.
struct Store::Written {
    IndexState state;
    std::uint64_t seq = 0;
    std::uint64_t record_at = 0;
    std::uint64_t record_length = 0;
    std::uint64_t chunk_frames = 0;  // the frames of every chunk the state refers to
    // The frame size of the checkpoint the chain starts from, which may be an older record than
    // the one just written.
    std::uint64_t checkpoint_bytes = 0;
    std::uint64_t chain_bytes = 0;
    std::size_t chain_records = 0;
    std::uint64_t seals = 0;  // after the commit
    // Set by the caller between write_content and write_commit; 0 ends the walk back through the
    // commits.
    std::uint64_t prev_commit_at = 0;
    std::uint64_t commit_at = 0;
    std::uint64_t live = 0;
    std::uint64_t end = 0;
};

Store::Store() = default;
// Defined here because destroying pending_ needs the complete type of Written.
Store::~Store() = default;

namespace {

// Deltas are written while they stay below the checkpoint's size, and at least this much.
constexpr std::uint64_t kDeltaBytesAtLeast = std::uint64_t{16} << 10;

// Writes at explicit positions, so the descriptor's own file position plays no part. The base
// class moves at() on only after put returns, so put keeps its own running position for partial
// writes.
class AppendOut final : public FrameOut {
  public:
    AppendOut(int fd, FileOps& ops, std::uint64_t at) : FrameOut(at), fd_(fd), ops_(ops) {}

  private:
    void put(ByteView bytes) override {
        std::uint64_t at = this->at();
        while (!bytes.empty()) {
            // One call is asked for at most 1 GiB; a larger frame takes several rounds.
            const std::size_t step = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
            const ssize_t n = ops_.pwrite(fd_, bytes.data(), step, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A write that makes no progress is reported as EIO, as errno says nothing about
                // it and trying again could loop forever.
                throw_write_failure(n < 0 ? errno : EIO);
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            at += static_cast<std::uint64_t>(n);
        }
    }
    int fd_;
    FileOps& ops_;
};

// Starts at 0, so the offsets that frames are sealed with are their places in the new file. It
// holds a reference to the writer, which must outlive it.
class ImageOut final : public FrameOut {
  public:
    explicit ImageOut(const ContentWriter& write) : FrameOut(0), write_(write) {}

  private:
    void put(ByteView bytes) override { write_(bytes); }
    const ContentWriter& write_;
};

// One chunk to write: new bytes of the blob, or a chunk of this vault sealed again elsewhere.
struct Item {
    // An index into the new state's files; the finished chunk is added to that file.
    std::size_t file = 0;
    bool reseal = false;
    std::uint64_t from = 0;  // new bytes: where in the blob
    // The plain size, before compression; for a resealed chunk it is taken from its reference.
    std::uint32_t size = 0;
    ChunkRef source;  // reseal
    Encoding encoding = Encoding::stored;
    SecureBytes body;
    // Fixed once the encoded sizes of the batch are known, and before the frame is sealed.
    std::uint64_t at = 0;
    Bytes frame;
};

// The index's top-level members with `files` as null, in their order.
IndexJson top_of(const IndexJson& metadata) {
    IndexJson top = IndexJson::object();
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        if (it.key() == "files") {
            // The null keeps the place of "files" among the members, and content later puts the
            // real object there.
            top[it.key()] = nullptr;
        } else {
            top[it.key()] = it.value();
        }
    }
    return top;
}

// Where an entry's bytes lie in the blob; none for an entry without an integer size. Refuses an
// entry whose bytes the blob does not hold: the vault would keep a file it cannot give back.
std::optional<index_schema::EntryRange> range_of(const IndexJson& entry, std::uint64_t blob_size) {
    const auto size = index_schema::entry_count(entry, "size");
    if (!size) {
        return std::nullopt;
    }
    const auto offset = index_schema::entry_count(entry, "offset");
    // The size is compared with the room left after the offset, so no sum can overflow. In a blob
    // of 100 bytes, offset 60 and size 50 are refused because 50 is more than 40.
    if (!offset || *offset > blob_size || *size > blob_size - *offset) {
        // An empty file needs no bytes, so a missing or outlying offset does no harm.
        if (*size == 0) {
            return index_schema::EntryRange{0, 0};
        }
        throw ContainerError("Invalid vault index: a file's bytes lie outside the stored data",
                             ErrorReason::damaged);
    }
    return index_schema::EntryRange{*offset, *offset + *size};
}

}  // namespace

// First sorts the files' bytes into chunks to refer to, to seal again or to make anew, then writes
// the last two kinds in batches, and the record last. It reads the committed state but does not
// change it, so a throw leaves the store's members as they were.
Store::Written Store::write_content(const IndexJson& metadata, const StoredBlob& blob,
                                    FrameOut& out, bool as_change, const ProgressReport& progress) {
    if (!metadata.is_object() || !metadata.contains("files") || !metadata["files"].is_object()) {
        throw ContainerError("Invalid vault index: no 'files' object", ErrorReason::damaged);
    }
    const IndexJson& files = metadata["files"];
    Written written;
    written.state.top = top_of(metadata);
    written.state.files.reserve(files.size());
    // Chunks can be taken over only if the blob reads from this store's current chunk reader; the
    // test is for the same object, not for equal content.
    const bool own_chunks = chunks_ != nullptr && blob.file() == chunks_.get();
    std::vector<Item> items;
    for (auto it = files.begin(); it != files.end(); ++it) {
        FileRecord file;
        file.key = it.key();
        file.entry = it.value();
        // Offsets are recorded as 0, because content works them out again from the chunks. The
        // range below is therefore taken from the caller's entry, which still has the real one.
        if (codec::is_packed_entry(file.entry) ||
            (file.entry.is_object() && file.entry.contains("offset"))) {
            codec::set_entry_offset(file.entry, 0);
        }
        (void)codec::pack_entry(file.entry);
        const std::size_t index = written.state.files.size();
        const auto range = range_of(it.value(), blob.size());
        if (range && range->end > range->begin) {
            const std::uint64_t size = range->end - range->begin;
            std::optional<std::vector<pieces::Location>> whole;
            if (own_chunks) {
                // None when the range is not made up of whole chunks; its bytes are then read and
                // chunked as new ones.
                whole = blob.whole_pieces(range->begin, size);
            }
            // In an append the old chunks stay where they are, so the file only refers to them and
            // nothing is written or sealed for it.
            if (whole && as_change) {
                for (const pieces::Location& piece : *whole) {
                    file.chunks.push_back(ChunkFile::ref_of(piece));
                }
            } else if (whole) {
                // An image puts chunks at other offsets, and a frame is sealed for its offset, so
                // each one has to be sealed again.
                for (const pieces::Location& piece : *whole) {
                    Item item;
                    item.file = index;
                    item.reseal = true;
                    item.source = ChunkFile::ref_of(piece);
                    item.size = item.source.plain;
                    items.push_back(std::move(item));
                }
            } else {
                // Each file starts its own chunks, so none spans two files. A range of two and a
                // half times CHUNK_PLAIN_MAX gives three items, the last one half full.
                for (std::uint64_t at = range->begin; at < range->end; at += CHUNK_PLAIN_MAX) {
                    Item item;
                    item.file = index;
                    item.from = at;
                    item.size = static_cast<std::uint32_t>(
                        std::min<std::uint64_t>(CHUNK_PLAIN_MAX, range->end - at));
                    items.push_back(std::move(item));
                }
            }
        }
        // Files are added in index order, with or without chunks; blob_of pairs them with the
        // index by position.
        written.state.files.push_back(std::move(file));
    }

    // Nothing is written for content the format cannot hold: every sum below stays in range.
    require_content_room(0, blob.size());
    std::uint64_t total = 0;
    for (const Item& item : items) {
        total += item.size;
    }
    ProgressCounter counter(progress, total);
    TaskPool pool(pieces::helper_threads());
    std::vector<pieces::Deflater> deflaters(pool.threads() + 1);
    // Only one window of chunks is in memory at a time: with 3 helper threads that is 16, whose
    // buffers are released as they are written.
    const std::size_t window = 4 * (pool.threads() + 1);
    for (std::size_t first = 0; first < items.size(); first += window) {
        const std::size_t count = std::min(window, items.size() - first);
        Item* batch = items.data() + first;
        // The blob is read in order, on this thread (a source file is read as it lies).
        for (std::size_t k = 0; k < count; ++k) {
            Item& item = batch[k];
            if (!item.reseal) {
                item.body.reserve(item.size);
                blob.read(item.from, item.size, [&item](ByteView bytes) {
                    item.body.insert(item.body.end(), bytes.begin(), bytes.end());
                });
            }
        }
        pool.run(count, [&](std::size_t k, std::size_t worker) {
            Item& item = batch[k];
            if (item.reseal) {
                // The body comes back in the encoding it was stored with, so that encoding is kept
                // and nothing is compressed again.
                OpenedFrame opened = chunks_->open(item.source);
                item.encoding = opened.encoding;
                item.body = std::move(opened.body);
            } else if (auto deflated = pieces::deflated_if_smaller(item.body, deflaters[worker])) {
                // When deflating does not make the body smaller, it stays as it is under the
                // default encoding, stored.
                item.encoding = Encoding::deflated;
                item.body = std::move(*deflated);
            }
        });
        // A chunk's place is part of what it is sealed with.
        std::uint64_t place = out.at();
        // Places follow from the encoded sizes, so this waits for the whole batch. From 5000,
        // frames of 100 and 80 bytes get the places 5000 and 5100, and the next batch starts at
        // 5180. Sealing can then run in parallel.
        for (std::size_t k = 0; k < count; ++k) {
            batch[k].at = place;
            place += frame_size(FrameKind::chunk, 1 + batch[k].body.size());
        }
        pool.run(count, [&](std::size_t k, std::size_t) {
            Item& item = batch[k];
            seal_frame(FrameKind::chunk, item.encoding, item.at, item.body, keys_.data, header_,
                       item.frame);
        });
        // Writing is sequential again, which puts the frames at the places they were sealed for
        // and adds each file's chunks in the order of its bytes.
        for (std::size_t k = 0; k < count; ++k) {
            Item& item = batch[k];
            assert(item.at == out.at());
            out.write(item.frame);
            written.state.files[item.file].chunks.push_back(
                ChunkRef{item.at, static_cast<std::uint32_t>(1 + item.body.size()), item.size});
            SecureBytes().swap(item.body);
            Bytes().swap(item.frame);
            counter.add(item.size);
        }
    }
    // Chunks that are only referred to are not sealed again and do not count.
    written.seals = seals_ + items.size();
    for (const FileRecord& file : written.state.files) {
        for (const ChunkRef& chunk : file.chunks) {
            // This covers the chunks kept from earlier changes too, since they are still live.
            written.chunk_frames += frame_size(FrameKind::chunk, chunk.sealed);
        }
    }

    // The record: a delta of the committed state while the chain stays short, else a checkpoint.
    written.seq = seq_ + 1;
    std::optional<SecureBytes> text;
    if (as_change && chain_records_ < CHAIN_RECORDS_MAX) {
        text = encode_delta(written.seq, record_at_, record_length_, state_, written.state);
        // The test uses the text's size before compression. With a chain of 10,000 bytes and a
        // checkpoint of 12,000 the limit is 16,384: a delta of 5,000 fits, while one of 7,000
        // makes 17,000 and a checkpoint is written instead.
        if (text && chain_bytes_ + text->size() > std::max(checkpoint_bytes_, kDeltaBytesAtLeast)) {
            text.reset();
        }
    }
    const bool checkpoint = !text;
    if (checkpoint) {
        text = encode_checkpoint(written.seq, written.state);
    }
    // The length field in front of the text has four bytes and could not hold more.
    if (text->size() > UINT32_MAX) {
        throw ContainerError("Invalid vault index: the index is too large for one record");
    }
    // The body: the text's length, then the text deflated or as it is.
    const std::optional<SecureBytes> deflated = pieces::deflated_if_smaller(*text);
    const Encoding encoding = deflated ? Encoding::deflated : Encoding::stored;
    const ByteView encoded = deflated ? ByteView(*deflated) : ByteView(*text);
    SecureBytes body(4 + encoded.size());
    put_be(body.data(), text->size(), 4);
    std::memcpy(body.data() + 4, encoded.data(), encoded.size());
    // The plain text is released before sealing, because the body already holds its own copy.
    SecureBytes().swap(*text);
    written.record_at = out.at();
    written.record_length = 1 + body.size();
    Bytes frame;
    seal_frame(FrameKind::record, encoding, written.record_at, body, keys_.data, header_, frame);
    out.write(frame);
    written.seals += 1;
    const std::uint64_t record_frame = frame.size();
    if (checkpoint) {
        // A checkpoint starts a new chain, so the deltas before it no longer count as live or
        // towards the limits.
        written.checkpoint_bytes = record_frame;
        written.chain_bytes = 0;
        written.chain_records = 0;
    } else {
        written.checkpoint_bytes = checkpoint_bytes_;
        // The chain adds up whole frames as written, the same measure read_state takes when it
        // reads the chain back.
        written.chain_bytes = chain_bytes_ + record_frame;
        written.chain_records = chain_records_ + 1;
    }
    return written;
}

// Must come after write_content and after prev_commit_at is set, because the commit's body is
// built from the finished Written.
void Store::write_commit(Written& written, FrameOut& out) {
    written.commit_at = out.at();
    // The commit's own seal is counted before the body is encoded, so the number in the file
    // includes it.
    written.seals += 1;
    // Only what the new state needs is live: the header, its chunks, its checkpoint with the
    // deltas after it, and this commit. Older commits and replaced chunks or records become dead
    // space.
    written.live = HEADER_SIZE + written.chunk_frames + written.checkpoint_bytes +
                   written.chain_bytes + COMMIT_FRAME;
    CommitBody body;
    body.seq = written.seq;
    body.record_at = written.record_at;
    body.record_length = written.record_length;
    body.prev_commit_at = written.prev_commit_at;
    body.live_bytes = written.live;
    body.seals = written.seals;
    Bytes frame;
    seal_frame(FrameKind::commit, Encoding::stored, written.commit_at, body.encode(), keys_.commit,
               header_, frame);
    out.write(frame);
    written.end = out.at();
}

// Only moves and plain assignments, so the switch to the new state cannot stop halfway. chunks_ is
// left to the caller.
void Store::take(Written&& written) noexcept {
    state_ = std::move(written.state);
    seq_ = written.seq;
    commit_at_ = written.commit_at;
    record_at_ = written.record_at;
    record_length_ = written.record_length;
    committed_length_ = written.end;
    live_bytes_ = written.live;
    seals_ = written.seals;
    checkpoint_bytes_ = written.checkpoint_bytes;
    chain_bytes_ = written.chain_bytes;
    chain_records_ = written.chain_records;
}

// Goes through the index and the state side by side, so both must list the same files in the same
// order. The blob's layout follows the offsets in the index: if the first file lies at 50 and the
// second at 0, the second one's chunks come first.
StoredBlob Store::blob_of(const IndexJson& metadata, const IndexState& state) const {
    const IndexJson& files = metadata["files"];
    struct Placed {
        std::uint64_t at;
        const FileRecord* file;
    };
    std::vector<Placed> placed;
    std::size_t i = 0;
    for (auto it = files.begin(); it != files.end(); ++it, ++i) {
        const FileRecord& file = state.files[i];
        if (file.chunks.empty()) {
            continue;
        }
        placed.push_back({index_schema::entry_count(it.value(), "offset").value_or(0), &file});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.at < b.at; });
    std::vector<pieces::Location> locations;
    std::uint64_t at = 0;
    for (const Placed& p : placed) {
        // Holds when the index tiles the blob, as append checks before it writes.
        assert(p.at == at);
        for (const ChunkRef& chunk : p.file->chunks) {
            locations.push_back(ChunkFile::location(chunk, at));
            at += chunk.plain;
        }
    }
    return StoredBlob(chunks_, std::move(locations));
}

// Sorts the ranges that are not empty and follows them from 0, each having to start where the last
// one ended. For a blob of 100 bytes, 0 to 40 and 40 to 100 pass; 0 to 40 and 50 to 100 fail at
// the gap. An empty blob without file bytes passes. An entry pointing outside the blob throws
// instead of giving false.
bool Store::tiles(const IndexJson& metadata, std::uint64_t blob_size) {
    if (!metadata.is_object() || !metadata.contains("files") || !metadata["files"].is_object()) {
        return false;
    }
    std::vector<index_schema::EntryRange> ranges;
    const IndexJson& files = metadata["files"];
    for (auto it = files.begin(); it != files.end(); ++it) {
        const auto range = range_of(it.value(), blob_size);
        if (range && range->end > range->begin) {
            ranges.push_back(*range);
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const auto& a, const auto& b) { return a.begin < b.begin; });
    std::uint64_t at = 0;
    for (const auto& range : ranges) {
        if (range.begin != at) {
            return false;
        }
        at = range.end;
    }
    return at == blob_size;
}

StoredBlob Store::append(const IndexJson& metadata, const StoredBlob& blob, int fd, FileOps& ops,
                         const ProgressReport& progress) {
    assert(chunks_ != nullptr);
    // Checked before the file is touched, because blob_of lays the chunks end to end and would
    // give a different layout for ranges with gaps or overlaps.
    if (!tiles(metadata, blob.size())) {
        throw ContainerError("Invalid vault index: the files' bytes overlap or leave gaps",
                             ErrorReason::damaged);
    }
    // A change cut short by a crash left bytes after the last commit: they go first.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        throw_write_failure(errno);
    }
    if (static_cast<std::uint64_t>(st.st_size) != committed_length_ &&
        ops.ftruncate(fd, static_cast<off_t>(committed_length_)) != 0) {
        throw_write_failure(errno);
    }
    AppendOut out(fd, ops, committed_length_);
    try {
        Written written = write_content(metadata, blob, out, /*as_change=*/true, progress);
        // The chunks and the record must be on the disk before the commit is written; otherwise a
        // crash could leave a commit that refers to frames which never arrived.
        if (ops.fdatasync(fd) != 0) {
            throw_write_failure(errno);
        }
        written.prev_commit_at = commit_at_;
        write_commit(written, out);
        if (ops.fdatasync(fd) != 0) {
            throw_write_failure(errno);
        }
        // Built before take, which moves the state away. If building it throws, the store still
        // describes the previous commit.
        StoredBlob saved = blob_of(metadata, written.state);
        take(std::move(written));
        return saved;
    } catch (...) {
        // Whatever was appended is no commit: cut it off, so the next change starts clean.
        (void)ops.ftruncate(fd, static_cast<off_t>(committed_length_));
        throw;
    }
}

// Writes the header page, the slot pages, the content and one commit. Of the store's members only
// pending_ changes, so the store goes on describing the old file until adopt_image.
void Store::write_image(const IndexJson& metadata, const StoredBlob& blob,
                        const ContentWriter& write, const ProgressReport& progress) {
    ImageOut out(write);
    out.write(header_.page);
    Bytes pages(2 * PAGE, 0);
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        for (int copy = 0; copy < 2; ++copy) {
            const Bytes cell = slots_.cells[slot][copy].serialize();
            // cell_offset counts from the start of the file, while this buffer starts after the
            // first page, hence the subtraction.
            std::copy(cell.begin(), cell.end(),
                      pages.begin() + static_cast<std::ptrdiff_t>(cell_offset(slot, copy) - PAGE));
        }
    }
    out.write(pages);
    Written written = write_content(metadata, blob, out, /*as_change=*/false, progress);
    // The image holds no earlier commit, and 0 tells open to stop there.
    written.prev_commit_at = 0;
    write_commit(written, out);
    pending_ = std::make_unique<Written>(std::move(written));
}

// Must follow a successful write_image, whose result it uses up. The new chunk reader replaces the
// old one, so a blob made before this no longer counts as the store's own, and write_content would
// chunk its bytes as new.
void Store::adopt_image(UniqueFd chunk_fd) {
    assert(pending_ != nullptr);
    take(std::move(*pending_));
    pending_.reset();
    chunks_ = std::make_shared<const ChunkFile>(std::move(chunk_fd), keys_, header_);
}

}  // namespace dolbrix::v2
