#pragma once
// The most bytes a save's zlib stream can take, known before its first byte is written, and the
// refusal of a save or an add that could pass what one seal holds (core/crypto/seal_limit.h).
//
// The stream is the zlib header, the final empty block and the Adler-32 (8 bytes), the head and
// the blob's parts. A piece still in the vault file as one whole part counts its deflated length
// as it stands; every other part (the head too) counts its length as stored blocks, 5 bytes per
// 65,535, which is the most a save writes for it: a piece that deflate cannot shrink below that
// is written as stored blocks.

#include <cstdint>
#include <vector>

#include "core/codec/index_json.h"
#include "core/format/stored_blob.h"

namespace dolbrix::pieces {

inline constexpr const char* TOO_LARGE =
    "Vault would exceed the largest size one seal holds (64 GiB)";

// The bound of the stream of a head of `head_size` bytes and `blob` cut at `cuts`.
std::uint64_t stream_bound(std::uint64_t head_size, const StoredBlob& blob,
                           const std::vector<std::size_t>& cuts);

// ContainerError TOO_LARGE (ErrorReason::too_large) when a stream of `bound` bytes would pass
// seal_limit().
void require_sealable(std::uint64_t bound);

// The same for adding a file of `size` bytes to `blob`, whose files `metadata` describes, before
// the file is read: its pieces as stored blocks on top of the blob's bound, the index aside
// (the save that follows counts that). Cheap while the blob is far below the limit.
void require_room_for(const IndexJson& metadata, const StoredBlob& blob, std::uint64_t size);

}  // namespace dolbrix::pieces
