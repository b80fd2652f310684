#pragma once
// Sealing and opening the frames of a format-2 vault, the keys they are sealed under, the commit
// record's body, and finding the latest commit from the end of the file.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/format/v2/header.h"
#include "core/format/v2/layout.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::v2 {

// The keys derived from a master key (HMAC-SHA256 of a label under it).
struct Keys {
    SecureBytes data;    // chunks and index records
    SecureBytes commit;  // commits
    static Keys from_master(ByteView master);
};

// Seals `body` as a frame to lie at file offset `at` into `out`, which is resized to the frame's
// length: for a chunk or a record, nonce | E(encoding || body) | tag (L = 1 + body.size()); for a
// commit (encoding ignored), COMMIT_MARK | nonce | E(body) | tag. A fresh random nonce each call.
// The AAD: for a chunk or record, vault id || kind (1) || at (u64) || L (u32); for a commit,
// page 0 || kind || at || L.
void seal_frame(FrameKind kind, Encoding encoding, std::uint64_t at, ByteView body, ByteView key,
                const FixedHeader& header, Bytes& out);
// The length of the frame of kind `kind` whose ciphertext is `length` bytes.
constexpr std::uint64_t frame_size(FrameKind kind, std::uint64_t length) {
    return (kind == FrameKind::commit ? COMMIT_MARK_SIZE : 0) + DATA_FRAME_OVERHEAD + length;
}
struct OpenedFrame {
    Encoding encoding = Encoding::stored;
    SecureBytes body;  // still encoded as `encoding` says
};
// Opens the whole frame `frame` (frame_size(kind, L) bytes, as read at offset `at`): checks the
// mark of a commit, authenticates, and for a chunk or record takes the encoding byte off (an
// unknown encoding fails). None when anything fails; never throws for the bytes given.
std::optional<OpenedFrame> open_frame(ByteView frame, std::uint64_t at, FrameKind kind,
                                      ByteView key, const FixedHeader& header);

struct CommitBody {
    std::uint64_t seq = 0;
    std::uint64_t record_at = 0;       // the index record this commit installs: its frame offset
    std::uint64_t record_length = 0;   // and its L
    std::uint64_t prev_commit_at = 0;  // 0 for the first
    std::uint64_t live_bytes = 0;
    std::uint64_t seals = 0;
    Bytes encode() const;  // COMMIT_BODY bytes
    // None when the length is wrong.
    static std::optional<CommitBody> decode(ByteView body);
};

// Reads `size` bytes at `at` into `out`; returns how many it read (fewer only at the file's end).
using ReadAt = std::function<std::size_t(std::uint64_t at, std::size_t size, std::uint8_t* out)>;

struct FoundCommit {
    std::uint64_t at = 0;  // its frame offset; the committed length is at + COMMIT_FRAME
    CommitBody body;
};
// The latest commit at or before `before` (exclusive end: a commit frame must end at or before
// it) that authenticates and whose record and previous commit lie before it: the file's last
// COMMIT_FRAME bytes first, then a backward scan for a commit frame's head. None when there is no
// such commit.
std::optional<FoundCommit> find_latest_commit(const ReadAt& read, std::uint64_t before,
                                              const Keys& keys, const FixedHeader& header);
// The commit at `at` exactly, checked as above; none when it is not one.
std::optional<FoundCommit> commit_at(const ReadAt& read, std::uint64_t at, const Keys& keys,
                                     const FixedHeader& header);

}  // namespace dolbrix::v2
