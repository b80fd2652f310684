#pragma once
// The one writer of the payload stream, for every save, a new vault's first and a password
// change alike. It works in two passes, so that the piece table (piece_table.h) in the head,
// which comes first, is true for the stream that follows:
//
//   plan:  every part of the blob gets its length in the stream: a piece still in the vault file
//          as one whole part keeps its deflated bytes as they stand (spliced); any other part is
//          read from the blob and deflated now, its bytes kept up to a budget; beyond it only
//          their length is kept, and they are deflated again while writing.
//   write: the head with the table, then every part in order, read back (spliced pieces,
//          checked against the tag the open recorded), taken from the plan, or made again from
//          the blob and checked to come out exactly as planned, and the end with the Adler-32.
//
// No part's plaintext or compressed bytes go anywhere but memory and the sealed stream.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/format/pieces.h"
#include "core/format/stored_blob.h"
#include "core/memory/task_pool.h"
#include "core/progress.h"

namespace dolbrix::pieces {

// A part made again while writing came out otherwise than planned (its source changed meanwhile,
// or this machine is at fault): the save is refused rather than write a table that lies.
inline constexpr const char* CHANGED_WHILE_SAVED = "Vault content changed while it was being saved";

// The most deflated bytes of new parts held from planning to writing.
inline constexpr std::size_t PLAN_BUDGET = std::size_t{128} << 20;

class StreamWriter {
  public:
    // Plans `blob` cut at `cuts` on `pool`; the raw length of each new part whose deflated bytes
    // are kept (or that is stored) is told to `planned` once it is deflated.
    StreamWriter(const StoredBlob& blob, const std::vector<std::size_t>& cuts, TaskPool& pool,
                 const BytesDone& planned = {}, std::size_t budget = PLAN_BUDGET);
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // The deflated length of every part of the blob, in order: the piece table.
    std::vector<std::uint64_t> deflated_sizes() const;
    // The length of the whole zlib stream with a head of `head_deflated` bytes in it.
    std::uint64_t stream_size(std::uint64_t head_deflated) const;
    // Parts whose deflated bytes the plan kept, and those to deflate again (for tests).
    std::size_t kept_count() const noexcept;
    std::size_t again_count() const noexcept;

    // Hands the stream to `emit` in order: the zlib header, `head` (u32 length and the index
    // text, the table in it) as a piece, the blob's parts and the end. Each raw length of a part
    // not told to `planned` is told to `written` once its bytes are out. Gives where each piece
    // of the blob lies in it. Use once.
    std::vector<Location> write(ByteView head, const SpanSink& emit, const BytesDone& written = {});

    struct Part;

  private:
    void prepare(Part& part, std::size_t worker);

    const StoredBlob& blob_;
    TaskPool& pool_;
    std::vector<Part> parts_;
    // One deflate state per pool worker, kept from part to part for the whole save, wiped with
    // the writer.
    std::vector<Deflater> deflaters_;
};

}  // namespace dolbrix::pieces
