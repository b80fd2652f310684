#include "core/format/piece_file.h"

#include <cassert>
#include <cerrno>

#include "core/crypto/gcm_stream.h"
#include "core/format/container_error.h"
#include "core/format/pieces_zlib.h"
#include "core/format/stream_reader.h"
#include "core/format/vault_header.h"
#include "core/io/fd_io.h"

namespace dolbrix {

SecureBytes PieceSource::deflated(const pieces::Location&) const {
    assert(!"deflated bytes asked of a source that does not splice");
    return {};
}

PieceFile::PieceFile(UniqueFd fd, ByteView key, ByteView nonce,
                     std::vector<pieces::AccessPoint> points)
    : fd_(std::move(fd)),
      key_(key.begin(), key.end()),
      nonce_(nonce.begin(), nonce.end()),
      points_(std::move(points)) {}

SecureBytes PieceFile::deflated(const pieces::Location& piece) const {
    // With the room the reader needs after them, so that inflating never copies them.
    SecureBytes bytes;
    bytes.reserve(piece.deflated_size + sizeof pieces::FINAL_BLOCK);
    bytes.resize(piece.deflated_size);
    const std::uint64_t at = VaultHeader::PAYLOAD_OFFSET + piece.stream_at;
    const ssize_t n = io::pread_full(fd_.get(), bytes.data(), bytes.size(), at);
    if (n < 0) {
        throw_read_failure(errno);
    }
    // A file cut shorter since it was opened is a file changed on disk.
    if (static_cast<std::size_t>(n) != bytes.size()) {
        throw ContainerError(ContainerError::CHANGED_ON_DISK, ErrorReason::changed_on_disk);
    }
    gcm_decrypt_range(key_, nonce_, piece.stream_at, bytes.data(), bytes.data(), bytes.size());
    if (!piece_tag_matches(piece.tag, bytes)) {
        throw ContainerError(ContainerError::CHANGED_ON_DISK, ErrorReason::changed_on_disk);
    }
    return bytes;
}

void PieceFile::inflate(const pieces::Location& piece, std::uint8_t* out) const {
    if (!piece.self_contained()) {
        assert(piece.point < points_.size());
        pieces::inflate_from_point(points_[piece.point], piece, deflated(piece), out);
        return;
    }
    SecureBytes bytes = deflated(piece);
    const std::size_t n = bytes.size();
    bytes.resize(n + sizeof pieces::FINAL_BLOCK);  // within the room reserved: no copy
    // The same bytes inflated the same way when the vault was opened: anything else is a fault
    // of this machine, reported rather than written anywhere.
    if (!pieces::inflate_exactly(bytes.data(), n, out, piece.size) ||
        pieces::adler_of(ByteView(out, piece.size)) != piece.adler) {
        throw ContainerError("Failed to inflate a stored piece of the vault", ErrorReason::damaged);
    }
}

}  // namespace dolbrix
