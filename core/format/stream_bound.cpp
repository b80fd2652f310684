#include "core/format/stream_bound.h"

#include "core/crypto/seal_limit.h"
#include "core/format/container_error.h"
#include "core/format/index_schema.h"
#include "core/format/pieces.h"

namespace dolbrix::pieces {
namespace {

constexpr std::uint64_t kFrame = 2 + 2 + 4;  // zlib header, final empty block, Adler-32

// A new file's bytes as stored blocks, cut every PIECE_SIZE bytes from its start.
std::uint64_t stored_pieces(std::uint64_t size) {
    return size / PIECE_SIZE * stored_size(PIECE_SIZE) + stored_size(size % PIECE_SIZE);
}

}  // namespace

std::uint64_t stream_bound(std::uint64_t head_size, const StoredBlob& blob,
                           const std::vector<std::size_t>& cuts) {
    std::uint64_t bound = kFrame + stored_size(head_size);
    for_each_part(blob.size(), cuts, [&](std::uint64_t from, std::uint64_t to) {
        const Location* in_file = blob.whole_piece(from, to - from);
        bound += in_file != nullptr ? in_file->deflated_size : stored_size(to - from);
    });
    return bound;
}

void require_sealable(std::uint64_t bound) {
    if (bound > seal_limit()) {
        throw ContainerError(TOO_LARGE, ErrorReason::too_large);
    }
}

void require_room_for(const IndexJson& metadata, const StoredBlob& blob, std::uint64_t size) {
    const std::uint64_t added = stored_pieces(size);
    if (added > seal_limit()) {
        require_sealable(added);
    }
    // Far below the limit the blob's bytes as stored blocks, 5 more bytes for each part, are
    // room enough: only near it is the blob walked part by part.
    const std::uint64_t raw = blob.size();
    const auto files = metadata.find("files");
    const std::uint64_t parts =
        (files != metadata.end() ? files->size() : 0) + raw / PIECE_SIZE + 2;
    if (kFrame + stored_size(raw) + 5 * parts + added <= seal_limit()) {
        return;
    }
    const auto cuts = blob_cuts(index_schema::entry_ranges(metadata), blob.size());
    require_sealable(stream_bound(0, blob, cuts) + added);
}

}  // namespace dolbrix::pieces
