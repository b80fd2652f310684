#pragma once
// Writing the payload stream of a blob that is partly still in the vault file: every piece that
// is still there exactly as one part of the new layout is taken as it stands (read back, checked
// and spliced in), and only the rest is compressed, so a save costs little more than reading,
// sealing and writing, in memory bounded by a few parts at a time.

#include <cstddef>
#include <functional>
#include <vector>

#include "core/format/pieces.h"
#include "core/format/stored_blob.h"
#include "core/progress.h"

namespace dolbrix::pieces {

// Hands the zlib stream of `head` and `blob` cut at `cuts` to `emit` in order, as stream_pieces
// does, looking the parts that are not whole pieces of the file up in `cache` (may be null) or
// compressing them. Each part's raw length is told to `written` once its bytes have gone to
// `emit`. Gives where each piece of the blob lies in the stream written, in order. A piece of
// the file that is no longer the one opened fails the save with ContainerError.
std::vector<Location> stream_stored(ByteView head, const StoredBlob& blob,
                                    const std::vector<std::size_t>& cuts, const PieceCache* cache,
                                    const std::function<void(ByteView)>& emit,
                                    const BytesDone& written = {});

}  // namespace dolbrix::pieces
