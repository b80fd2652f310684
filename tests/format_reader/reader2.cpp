/*
 * Opens a format-2 vault file read-only, rebuilds its list of entries and decrypts single files
 * from it. Opening checks the header page, gets the keys from a password slot, searches backwards
 * for the newest commit that authenticates and replays the records it leads to. If that chain is
 * damaged, the commit before it is tried, and so on. Inside this code Damage means that stored
 * bytes are wrong and an earlier commit may still work, while ReadError ends the operation. Once
 * open, the entries, the keys and the open file serve index, computed_live_bytes and read_file.
 */
#include "reader2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace reader2 {
namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kCellSize = 256;
// 8 bytes of mark, 12 of nonce, 48 of encrypted body and 16 of tag.
constexpr std::uint64_t kCommitSize = 84;
// A bound of 1 GiB on the length a record claims, checked before anything is inflated to it.
constexpr std::uint64_t kMaxRecordText = 1ull << 30;
constexpr char kMagic[] = "ZQVAULT2";
constexpr char kCommitMark[] = "ZQCOMMIT";

// Reads an unsigned big-endian number of up to 8 bytes: 01 02 gives 0x0102 = 258.
std::uint64_t be(const unsigned char* p, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The reverse of be: the value 48 in a width of 4 is appended as 00 00 00 30.
void put_be(Bytes& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Associated data of a chunk or record frame: vault id, kind, frame offset, L.
Bytes frame_aad(const Bytes& vault_id, unsigned char kind, std::uint64_t offset,
                std::uint32_t length) {
    // With the 16-byte id this makes 29 bytes. As the offset and kind are included, a frame copied
    // to another place, or a chunk passed off as a record, does not authenticate.
    Bytes aad(vault_id);
    aad.push_back(kind);
    put_be(aad, offset, 8);
    put_be(aad, length, 4);
    return aad;
}

}  // namespace

// Owns the descriptor, so each failure during opening closes it. The size is taken once when the
// vault is opened, and later bounds checks go by it.
struct Vault2::File {
    int fd = -1;
    std::uint64_t size = 0;
    ~File() {
        if (fd >= 0)
            ::close(fd);
    }

    // `length` bytes at `offset`, which must lie inside the file (checked without overflow).
    Bytes read(std::uint64_t offset, std::uint64_t length) const {
        if (offset > size || length > size - offset)
            throw Damage("a frame runs past the end of the file");
        Bytes out(static_cast<std::size_t>(length));
        std::size_t done = 0;
        while (done < out.size()) {
            // pread may return fewer bytes than asked, so the loop goes on from `done`. It leaves
            // the descriptor's position alone, so reads do not depend on one another.
            const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means that the file ended before its recorded size, which is treated as a read
            // error and not as damage.
            if (n <= 0)
                throw ReadError(Failure::io, "could not read the vault file");
            done += static_cast<std::size_t>(n);
        }
        return out;
    }
};

// Defaulted here, after File, because destroying the object behind file_ needs its full
// definition.
Vault2::Vault2() = default;
Vault2::Vault2(Vault2&&) noexcept = default;
Vault2& Vault2::operator=(Vault2&&) noexcept = default;
Vault2::~Vault2() = default;

Vault2 Vault2::open(const std::string& path, std::string_view password) {
    Vault2 v;
    v.file_ = std::make_unique<File>();
    // O_NOFOLLOW refuses a path whose last part is a symbolic link; the S_ISREG test below refuses
    // directories and devices.
    v.file_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (v.file_->fd < 0 || ::fstat(v.file_->fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw ReadError(Failure::io, "could not open the vault file");
    v.file_->size = static_cast<std::uint64_t>(st.st_size);

    // The header, checked in the documented order before any key derivation.
    if (v.file_->size < kFramesStart)
        throw ReadError(Failure::too_small, "Invalid vault file: too small");
    // The whole page is kept, since it is part of the associated data of the password slots and
    // the commits: a change to any byte of it makes them fail to authenticate.
    v.page0_ = v.file_->read(0, kPage);
    if (std::memcmp(v.page0_.data(), kMagic, 8) != 0)
        throw ReadError(Failure::wrong_magic, "Invalid vault file: wrong magic bytes");
    const std::uint64_t version = be(&v.page0_[8], 2);
    if (version != 2)
        throw ReadError(Failure::bad_version,
                        "Unsupported vault version: " + std::to_string(version));
    // Bytes 10 and 11 must be zero, and the four from byte 12 must give the place where the frames
    // start.
    if (be(&v.page0_[10], 2) != 0 || be(&v.page0_[12], 4) != kFramesStart)
        throw ReadError(Failure::unsupported_header, "Invalid vault file: unsupported header");
    v.vault_id_.assign(v.page0_.begin() + 16, v.page0_.begin() + 32);

    v.open_slot(password);

    CommitInfo c;
    if (!v.find_latest_commit(c))
        throw ReadError(Failure::no_commit, "Invalid vault file: no intact commit");
    // Each round moves to a strictly smaller offset, because valid_commit accepts a `prev` only
    // below the record and the record only below its commit, so the loop ends.
    for (;;) {
        try {
            v.load_chain(c);
            // Set only after the chain has loaded, so commit_ and the entries belong together.
            v.commit_ = c;
            return v;
        } catch (const Damage&) {
            // Back to the commit before, itself checked; with none left nothing opens.
            CommitInfo earlier;
            if (c.prev == 0 || !v.valid_commit(c.prev, earlier))
                throw ReadError(Failure::no_commit, "Invalid vault file: no intact commit");
            // `c` now names the older commit; fell_back_ records that the newest one was not used.
            c = earlier;
            v.fell_back_ = true;
        }
    }
}

// Tries the password on each slot in use and stops at the first that opens. Each attempt costs a
// full Argon2 run, so a wrong password pays for every copy in use, up to 32.
void Vault2::open_slot(std::string_view password) {
    const Bytes pages = file_->read(kPage, 2 * kPage);
    for (int slot = 0; slot < 16; ++slot) {
        struct Copy {
            const unsigned char* cell;
            char name;
            std::uint64_t generation;
        };
        std::vector<Copy> copies;
        for (int copy = 0; copy < 2; ++copy) {
            // Page 1 holds the A copies and page 2 the B copies, 16 cells of 256 bytes each. Copy
            // B of slot 3 is at 4096 + 768 = 4864 in `pages`, which is byte 8960 of the file.
            const unsigned char* cell = pages.data() + copy * kPage + slot * kCellSize;
            if (cell[0] == 1)
                copies.push_back({cell, copy == 0 ? 'A' : 'B', be(cell + 4, 4)});
        }
        // Newest generation first; on a tie copy A first.
        std::stable_sort(copies.begin(), copies.end(),
                         [](const Copy& a, const Copy& b) { return a.generation > b.generation; });
        // If the newer copy is damaged, the older one still gets its turn.
        for (const Copy& copy : copies) {
            const Secret slot_key =
                derive_password_key(password, std::span(copy.cell + 8, 16), be(copy.cell + 24, 4));
            // The header page and the cell's first 36 bytes, which include its generation, salt
            // and time cost field, are authenticated along with the wrapped key.
            Bytes aad(page0_);
            aad.insert(aad.end(), copy.cell, copy.cell + 36);
            auto master =
                gcm_open(slot_key, std::span(copy.cell + 36, 12), std::span(copy.cell + 48, 32),
                         std::span(copy.cell + 80, 16), aad);
            if (!master)
                continue;
            // Records and chunks use one key and commits the other. The master key itself is wiped
            // when `master` goes out of scope.
            data_key_ = derive_subkey(*master, "dolbrix vault format 2 data");
            commit_key_ = derive_subkey(*master, "dolbrix vault format 2 commit");
            opened_slot_ = slot;
            opened_copy_ = copy.name;
            return;
        }
    }
    throw ReadError(Failure::wrong_password, "wrong password or damaged vault");
}

// Checks one commit in full and fills `out` only on success. A plain false lets the callers go on
// searching, as the mark's bytes can also turn up by chance inside encrypted data.
bool Vault2::valid_commit(std::uint64_t offset, CommitInfo& out) const {
    if (offset < kFramesStart || offset > file_->size || file_->size - offset < kCommitSize)
        return false;
    const Bytes frame = file_->read(offset, kCommitSize);
    if (std::memcmp(frame.data(), kCommitMark, 8) != 0)
        return false;
    // Kind 3 marks a commit, and 48 is the length of its encrypted body. Here the whole header
    // page takes the place of the vault id used for other frames.
    Bytes aad(page0_);
    aad.push_back(3);
    put_be(aad, offset, 8);
    put_be(aad, 48, 4);
    const auto body =
        gcm_open(commit_key_, std::span(frame.data() + 8, 12), std::span(frame.data() + 20, 48),
                 std::span(frame.data() + 68, 16), aad);
    if (!body)
        return false;
    CommitInfo c;
    c.offset = offset;
    c.seq = be(body->data(), 8);
    c.record_offset = be(body->data() + 8, 8);
    c.record_length = be(body->data() + 16, 8);
    c.prev = be(body->data() + 24, 8);
    c.live_bytes = be(body->data() + 32, 8);
    c.seals = be(body->data() + 40, 8);
    // The record wholly before the commit, the previous commit (if any) before the record.
    if (c.record_offset < kFramesStart || c.record_offset > offset ||
        c.record_length > UINT32_MAX || c.record_length + kFrameOverhead > offset - c.record_offset)
        return false;
    // Zero stands for no previous commit.
    if (c.prev != 0 && (c.prev < kFramesStart || c.prev >= c.record_offset))
        return false;
    out = c;
    return true;
}

bool Vault2::find_latest_commit(CommitInfo& out) const {
    // Without this check the subtraction that sets `hi` could wrap below zero.
    if (file_->size < kFramesStart + kCommitSize)
        return false;
    // Candidates from the last 84 bytes backwards, block by block; a block holds the 8 bytes of
    // mark past its last candidate, so a mark across a block border is seen whole.
    constexpr std::uint64_t kBlock = 1 << 20;
    std::uint64_t hi = file_->size - kCommitSize;  // the latest candidate still to look at
    for (;;) {
        // hi - kFramesStart + 1 candidates are left, and at most 1048576 are taken at a time. With
        // more than that left and hi at 3000000, lo is 1951425 and the next block's hi is 1951424.
        const std::uint64_t lo = hi - kFramesStart + 1 > kBlock ? hi - kBlock + 1 : kFramesStart;
        const Bytes block = file_->read(lo, hi - lo + 8);
        // The decrement in the condition visits hi down to lo, both included, without p passing
        // below lo in the body. Only offsets with the mark are decrypted.
        for (std::uint64_t p = hi + 1; p-- > lo;) {
            if (std::memcmp(block.data() + (p - lo), kCommitMark, 8) == 0 && valid_commit(p, out))
                return true;
        }
        if (lo == kFramesStart)
            return false;
        hi = lo - 1;
    }
}

// Reads, authenticates and unpacks one record. Each wrong byte or length throws Damage, which
// makes open go back a commit.
Record Vault2::read_record(std::uint64_t offset, std::uint64_t length) const {
    const Bytes frame = file_->read(offset, kFrameOverhead + length);
    const auto plain =
        gcm_open(data_key_, std::span(frame.data(), 12), std::span(frame.data() + 12, length),
                 std::span(frame.data() + 12 + length, 16),
                 frame_aad(vault_id_, 2, offset, static_cast<std::uint32_t>(length)));
    if (!plain)
        throw Damage("a record does not authenticate");
    if (plain->size() < 5)
        throw Damage("a record's body is too short");
    // The body is one byte of encoding, four of text length and then the text, stored (0) or
    // deflated (1).
    const unsigned char encoding = plain->data()[0];
    const std::uint64_t text_length = be(plain->data() + 1, 4);
    if (text_length > kMaxRecordText)
        throw Damage("a record's text is too long");
    const auto rest = plain->view().subspan(5);
    std::string text;
    if (encoding == 0) {
        if (rest.size() != text_length)
            throw Damage("a stored record's length is wrong");
        text.assign(rest.begin(), rest.end());
    } else if (encoding == 1) {
        const auto inflated = inflate_exact(rest, text_length);
        if (!inflated)
            throw Damage("a record does not inflate to its length");
        text.assign(inflated->data(), inflated->data() + inflated->size());
    } else {
        throw Damage("unknown encoding");
    }
    Record r = decode_record(text, offset);
    OPENSSL_cleanse(text.data(), text.size());
    return r;
}

// Collects the records from the newest back to a checkpoint, then applies them from the oldest on.
// The results are built in locals and moved into the members at the end, so a Damage on the way
// leaves nothing half loaded for the next attempt.
void Vault2::load_chain(const CommitInfo& c) {
    // Newest first, back to the checkpoint; each record's place was checked by the one naming it.
    std::vector<Record> chain;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> frames;
    std::uint64_t offset = c.record_offset;
    std::uint64_t length = c.record_length;
    for (;;) {
        Record r = read_record(offset, length);
        // The first record must carry the commit's own seq and each older one a smaller seq, so a
        // chain that points back into itself is refused instead of followed for ever.
        if (chain.empty() ? r.seq != c.seq : r.seq >= chain.back().seq)
            throw Damage("the seqs along the chain do not increase");
        frames.emplace_back(offset, static_cast<std::uint32_t>(length));
        const bool checkpoint = r.checkpoint;
        offset = r.prev_offset;
        length = r.prev_length;
        chain.push_back(std::move(r));
        if (checkpoint)
            break;
    }

    Json top;
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> where;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // A newer record's top replaces the older one whole.
        if (it->top)
            top = *it->top;
        for (Op& op : it->ops) {
            const auto found = where.find(op.entry.key);
            if (op.remove) {
                if (found == where.end())
                    throw Damage("a remove of a key that is not there");
                // Erasing moves the later entries down, so their positions are built again:
                // removing a from a, b, c leaves b at 0 and c at 1. `found` is used here for the
                // last time, as the clear makes it invalid.
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(found->second));
                where.clear();
                for (std::size_t i = 0; i < entries.size(); ++i)
                    where[entries[i].key] = i;
            } else if (found != where.end()) {
                // A changed entry keeps its place in the order; a key removed and added again goes
                // to the end.
                entries[found->second] = std::move(op.entry);
            } else {
                where[op.entry.key] = entries.size();
                // The key was put into `where` before this move empties the entry, with the
                // position that the entry gets here.
                entries.push_back(std::move(op.entry));
            }
        }
    }
    top_ = std::move(top);
    entries_ = std::move(entries);
    chain_ = std::move(frames);
}

// Builds the index as one JSON value. The offsets are counted from the sizes and not taken from
// the records: entries of 100 and 50 bytes get offsets 0 and 100. An entry without an offset
// member gets none.
Json Vault2::index() const {
    Json files;
    files.type = Json::Type::object;
    std::uint64_t at = 0;
    for (const Entry& e : entries_) {
        Json value = e.value;
        if (Json* offset = value.find("offset"))
            *offset = Json::integer(at);
        at += blob_size(e.value);
        files.members.emplace_back(e.key, std::move(value));
    }
    // The top value must have a member `files`; assigning through find keeps its place among the
    // others.
    Json index = top_;
    *index.find("files") = std::move(files);
    return index;
}

// Adds up what the open commit needs: the space before the frames, one commit, the chunks of the
// current entries and the records back to the checkpoint. It is counted without looking at the
// commit's own live_bytes, so the two can be compared.
std::uint64_t Vault2::computed_live_bytes() const {
    std::uint64_t live = kFramesStart + kCommitSize;
    for (const Entry& e : entries_)
        for (const ChunkRef& c : e.chunks)
            live += kFrameOverhead + c.length;
    for (const auto& [offset, length] : chain_)
        live += kFrameOverhead + length;
    return live;
}

// Decrypts a stored file chunk by chunk into a buffer sized from the chunks' plain lengths. An
// unknown key throws out_of_range, and a file without chunks gives an empty Secret.
Secret Vault2::read_file(std::string_view key) const {
    const auto e = std::find_if(entries_.begin(), entries_.end(),
                                [&](const Entry& x) { return x.key == key; });
    if (e == entries_.end())
        throw std::out_of_range("no such stored file");
    std::uint64_t total = 0;
    for (const ChunkRef& c : e->chunks)
        total += c.plain;
    Secret out(static_cast<std::size_t>(total));
    std::uint64_t at = 0;
    for (const ChunkRef& c : e->chunks) {
        const auto bad = [&] {
            return ReadError(Failure::damaged, "Damaged data at byte " + std::to_string(c.offset) +
                                                   " of the vault file");
        };
        Bytes frame;
        try {
            frame = file_->read(c.offset, kFrameOverhead + c.length);
        } catch (const Damage&) {
            // A chunk that runs past the end of the file is reported like one that does not
            // authenticate, with the chunk's offset.
            throw bad();
        }
        const auto plain =
            gcm_open(data_key_, std::span(frame.data(), 12), std::span(frame.data() + 12, c.length),
                     std::span(frame.data() + 12 + c.length, 16),
                     frame_aad(vault_id_, 1, c.offset, c.length));
        if (!plain)
            throw bad();
        const auto body = plain->view().subspan(1);
        // Declared outside the branches because `bytes` may point into it until the copy below.
        std::optional<Secret> inflated;
        std::span<const unsigned char> bytes;
        // Both branches make sure that the chunk yields exactly c.plain bytes, so the copy cannot
        // run past `out`. With chunks of 1000 and 500 bytes, the second is written at 1000 and
        // fills the 1500.
        if (plain->data()[0] == 0 && body.size() == c.plain) {
            bytes = body;
        } else if (plain->data()[0] == 1 && (inflated = inflate_exact(body, c.plain))) {
            bytes = inflated->view();
        } else {
            throw bad();
        }
        std::copy(bytes.begin(), bytes.end(), out.data() + at);
        at += c.plain;
    }
    return out;
}

}  // namespace reader2
