/*
 * Lays out the head and the blob as parts and writes them strictly in order while worker threads
 * look up or compress the parts still to come, each in its own element of `parts`, so the order of
 * the bytes does not depend on which part is ready first.
 */
#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/format/pieces.h"
#include "core/format/pieces_parts.h"
#include "core/format/ready_parts.h"

namespace dolbrix::pieces {

PieceCache stream_pieces(ByteView head, ByteView blob, const std::vector<std::size_t>& cuts,
                         const PieceCache* cache, const std::function<void(ByteView)>& emit,
                         const BytesDone& written) {
    std::vector<Plan::Part> parts = detail::parts_of(head, blob, cuts);
    detail::ReadyParts ready(parts.size());
    const auto prepare = [&](std::size_t i) {
        Plan::Part& part = parts[i];
        if (!detail::look_up(part, detail::raw_of(part, head, blob), cache)) {
            detail::compress_part(part, part.in_head ? head : blob);
        }
    };
    // Declared after `parts`, `ready` and `prepare`, which the threads use, so that it is
    // destroyed before them, also when `emit` throws.
    const detail::PartWorkers workers(ready, std::min(detail::kWorkers, parts.size()), prepare);

    detail::emit_start(emit);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (workers.none()) {
            prepare(i);  // without a thread, this one prepares each part just before writing it
        } else {
            ready.wait_for(i);
        }
        const ByteView raw = detail::raw_of(parts[i], head, blob);
        detail::emit_part(parts[i], raw, emit);
        if (written) {
            written(raw.size());
        }
    }
    detail::emit_end(detail::adler_of_parts(parts), emit);

    return detail::cache_of_parts(parts);
}

}  // namespace dolbrix::pieces
