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

struct FrameHead {
    FrameKind kind = FrameKind::chunk;
    Encoding encoding = Encoding::stored;
    std::uint32_t length = 0;  // L
};
// The first FRAME_HEAD bytes of a frame; none when kind, encoding or the zero bytes are not ones
// a writer writes.
std::optional<FrameHead> parse_frame_head(ByteView head);

// What every frame's AAD begins with: the vault id for chunks and records, page 0 for commits.
ByteView aad_prefix(FrameKind kind, const FixedHeader& header);

// Seals `plain` as a frame to lie at file offset `at` into `out`, which is resized to
// FRAME_OVERHEAD + plain.size() (a fresh random nonce).
void seal_frame(FrameKind kind, Encoding encoding, std::uint64_t at, ByteView plain,
                ByteView key, const FixedHeader& header, Bytes& out);
// Opens the whole frame `frame` (FRAME_OVERHEAD + L bytes) read at offset `at`: checks its head
// against `kind`, authenticates it and gives its plaintext (still encoded as its head says); none
// when anything fails.
std::optional<SecureBytes> open_frame(ByteView frame, std::uint64_t at, FrameKind kind,
                                      ByteView key, const FixedHeader& header,
                                      Encoding* encoding = nullptr);

struct CommitBody {
    std::uint64_t seq = 0;
    std::uint64_t record_at = 0;
    std::uint64_t prev_commit_at = 0;  // 0 for the first
    std::uint64_t live_bytes = 0;
    std::uint64_t seals = 0;
    Bytes encode() const;  // COMMIT_BODY bytes
    // None when the length is wrong or the zero field is not zero.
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
