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

class PieceFile {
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
    SecureBytes deflated(const pieces::Location& piece) const;
    // The piece's bytes, inflated from its checked deflated bytes into out[0, piece.size).
    void inflate(const pieces::Location& piece, std::uint8_t* out) const;

  private:
    UniqueFd fd_;
    SecureBytes key_;
    Bytes nonce_;
    std::vector<pieces::AccessPoint> points_;
};

}  // namespace dolbrix
