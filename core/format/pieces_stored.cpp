#include "core/format/pieces_stored.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/crypto/gcm_stream.h"
#include "core/format/pieces_parts.h"
#include "core/format/ready_parts.h"

namespace dolbrix::pieces {
namespace {

// Parts prepared ahead of the writer: each holds at most a piece's bytes and its deflated ones.
constexpr std::size_t kWindow = 32;

// One part of the stream as it is prepared: its piece (always with its deflated bytes, stored
// blocks included, so that they can be hashed and the raw copy let go) and, for the blob's
// parts, the tag of those bytes.
struct Slot {
    Plan::Part part;
    PieceTag tag{};
};

// The deflated bytes of a piece written as stored blocks.
std::shared_ptr<const SecureBytes> stored_blocks(const Plan::Part& part, ByteView raw) {
    auto out = std::make_shared<SecureBytes>();
    out->reserve(stored_size(raw.size()));
    detail::emit_part(
        part, raw, [&out](ByteView bytes) { out->insert(out->end(), bytes.begin(), bytes.end()); });
    return out;
}

// Compresses `raw` (or finds it in `cache`) as a part of its own.
Piece piece_of(ByteView raw, bool in_head, const PieceCache* cache) {
    Plan::Part part{in_head, 0, raw.size(), {}};
    if (!detail::look_up(part, raw, cache)) {
        detail::compress_part(part, raw);
    }
    if (part.piece.stored()) {
        part.piece.owner = stored_blocks(part, raw);
        part.piece.deflated = *part.piece.owner;
    }
    return part.piece;
}

void prepare(Slot& slot, ByteView head, const StoredBlob& blob, const PieceCache* cache) {
    Plan::Part& part = slot.part;
    if (part.in_head) {
        part.piece = piece_of(head, true, nullptr);
        return;
    }
    const std::uint64_t size = part.end - part.begin;
    if (const Location* in_file = blob.whole_piece(part.begin, size)) {
        auto bytes = std::make_shared<const SecureBytes>(blob.file()->deflated(*in_file));
        part.piece.size = size;
        part.piece.adler = in_file->adler;
        part.piece.owner = bytes;
        part.piece.deflated = *bytes;
        slot.tag = in_file->tag;
        return;
    }
    const SecureBytes raw = blob.copy(part.begin, size);
    part.piece = piece_of(raw, false, cache);
    slot.tag = piece_tag(part.piece.deflated);
}

}  // namespace

std::vector<Location> stream_stored(ByteView head, const StoredBlob& blob,
                                    const std::vector<std::size_t>& cuts, const PieceCache* cache,
                                    const std::function<void(ByteView)>& emit,
                                    const BytesDone& written) {
    std::vector<Slot> slots;
    if (!head.empty()) {
        slots.push_back({{true, 0, head.size(), {}}, {}});
    }
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        if (cut > from && cut <= blob.size()) {
            slots.push_back({{false, from, cut, {}}, {}});
            from = cut;
        }
    }
    if (from < blob.size()) {
        slots.push_back({{false, from, static_cast<std::size_t>(blob.size()), {}}, {}});
    }

    detail::ReadyParts ready(slots.size(), kWindow);
    const detail::PartWorkers workers(ready, std::min(detail::kWorkers, slots.size()),
                                      [&](std::size_t i) { prepare(slots[i], head, blob, cache); });

    std::uint64_t at = 0;
    const auto counted = [&](ByteView bytes) {
        at += bytes.size();
        emit(bytes);
    };
    std::vector<Location> locations;
    uLong adler = 1;
    detail::emit_start(counted);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (workers.none()) {
            // Without a thread, this one prepares each part just before writing it.
            prepare(slots[i], head, blob, cache);
        } else {
            ready.wait_for(i);
        }
        Slot& slot = slots[i];
        Piece& piece = slot.part.piece;
        const std::uint64_t stream_at = at;
        counted(piece.deflated);
        if (!slot.part.in_head) {
            locations.push_back({slot.part.begin, piece.size, stream_at, piece.deflated.size(),
                                 piece.adler, NO_POINT, slot.tag});
        }
        adler = adler32_combine64(adler, piece.adler, static_cast<z_off64_t>(piece.size));
        piece.owner.reset();
        piece.deflated = {};
        ready.written(i);
        if (written) {
            written(piece.size);
        }
    }
    detail::emit_end(static_cast<std::uint32_t>(adler), counted);
    return locations;
}

}  // namespace dolbrix::pieces
