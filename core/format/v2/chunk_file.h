#pragma once
// Reading a format-2 vault's chunks back: each is read at its place, authenticated there, and
// inflated to exactly the length its record gives, so that no byte that was not authenticated is
// ever handed on and a chunk that is damaged costs only the file it belongs to.

#include <cstdint>

#include "core/format/piece_file.h"
#include "core/format/v2/frame.h"
#include "core/format/v2/header.h"
#include "core/format/v2/records.h"
#include "core/io/unique_fd.h"

namespace dolbrix::v2 {

class ChunkFile final : public PieceSource {
  public:
    // `fd`: a descriptor of the vault file of its own.
    ChunkFile(UniqueFd fd, const Keys& keys, const FixedHeader& header);

    void inflate(const pieces::Location& piece, std::uint8_t* out) const override;
    // The chunk authenticated, its body still encoded: to be sealed again at another place.
    // Throws ContainerError when it is damaged.
    OpenedFrame open(const ChunkRef& chunk) const;
    // Whether this reads the vault sealed under `keys` (the same data key).
    bool sealed_under(const Keys& keys) const noexcept;

    static pieces::Location location(const ChunkRef& chunk, std::uint64_t blob_at) noexcept;
    static ChunkRef ref_of(const pieces::Location& piece) noexcept;

  private:
    UniqueFd fd_;
    SecureBytes key_;
    FixedHeader header_;
};

// Inflates `body`, raw deflate ended as the writer ends it (no final block), into exactly `size`
// bytes at `out`: false when it does not make exactly those from exactly all of its bytes. The
// body grows by the two bytes of the final block its inflater needs.
bool inflate_body(SecureBytes& body, std::uint8_t* out, std::size_t size);

// The failure of a chunk that does not authenticate or inflate at `at`.
[[noreturn]] void throw_damaged_chunk(std::uint64_t at);

}  // namespace dolbrix::v2
