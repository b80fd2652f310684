#pragma once
// Reading single pieces of the payload back from a vault file that was opened and checked
// whole: each piece's ciphertext is read at its place, decrypted on its own (counter mode) and
// taken only when its deflated bytes are exactly those the open found, so a file changed on disk
// since is refused and no byte that was not authenticated is ever given out.

#include <cstdint>
#include <vector>

#include "core/format/pieces.h"
#include "core/io/unique_fd.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix {

// Where the pieces of a blob still in a vault file are read back from: a format-1 payload
// (PieceFile) or the chunks of a format-2 vault (v2::ChunkFile).
class PieceSource {
  public:
    virtual ~PieceSource() = default;
    // The piece's bytes, checked, into out[0, piece.size). Throws ContainerError when they are
    // not the ones recorded, and std::system_error when the file cannot be read.
    virtual void inflate(const pieces::Location& piece, std::uint8_t* out) const = 0;
    // Whether a piece's deflated bytes can be spliced into a format-1 stream as they stand (see
    // deflated).
    virtual bool splices() const noexcept { return false; }
    // The piece's deflated bytes, decrypted and checked; only for a source that splices().
    virtual SecureBytes deflated(const pieces::Location& piece) const;
};

class PieceFile final : public PieceSource {
  public:
    // `fd` is a descriptor of the vault file of its own; `key` and `nonce` are those its payload
    // was sealed with.
    // `points`: the access points of another writer's stream, which its locations refer to.
    PieceFile(UniqueFd fd, ByteView key, ByteView nonce,
              std::vector<pieces::AccessPoint> points = {});
    PieceFile(const PieceFile&) = delete;
    PieceFile& operator=(const PieceFile&) = delete;

    // The piece's deflated bytes, decrypted and checked. Throws ContainerError ("Vault file
    // changed on disk since it was opened") when they are not the ones recorded, and
    // std::system_error when the file cannot be read.
    SecureBytes deflated(const pieces::Location& piece) const override;
    // The piece's bytes, inflated from its checked deflated bytes into out[0, piece.size).
    void inflate(const pieces::Location& piece, std::uint8_t* out) const override;
    bool splices() const noexcept override { return true; }

  private:
    UniqueFd fd_;
    SecureBytes key_;
    Bytes nonce_;
    std::vector<pieces::AccessPoint> points_;
};

}  // namespace dolbrix
