/*
 * Reads one sealed chunk at a time from the vault file and gives back its raw bytes. inflate()
 * turns a piece into a chunk reference, open() reads and unseals the frame found there, and the
 * body is then copied or inflated into the caller's buffer. A file that ends too early is reported
 * as changed on disk, a chunk that fails a check as damaged.
 */
#include "core/format/v2/chunk_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

#include "core/format/container_error.h"
#include "core/format/pieces.h"
#include "core/format/stream_reader.h"
#include "core/io/fd_io.h"

namespace dolbrix::v2 {

void throw_damaged_chunk(std::uint64_t at) {
    throw ContainerError("Damaged data at byte " + std::to_string(at) + " of the vault file",
                         ErrorReason::damaged);
}

ChunkFile::ChunkFile(UniqueFd fd, const Keys& keys, const FixedHeader& header)
    : fd_(std::move(fd)), key_(keys.data.begin(), keys.data.end()), header_(header) {}

bool ChunkFile::sealed_under(const Keys& keys) const noexcept {
    // The sizes go first because CRYPTO_memcmp reads key_.size() bytes from both sides.
    return keys.data.size() == key_.size() &&
           CRYPTO_memcmp(keys.data.data(), key_.data(), key_.size()) == 0;
}

pieces::Location ChunkFile::location(const ChunkRef& chunk, std::uint64_t blob_at) noexcept {
    pieces::Location piece;
    piece.blob_at = blob_at;
    piece.size = chunk.plain;
    piece.stream_at = chunk.at;
    piece.deflated_size = chunk.sealed;
    return piece;
}

ChunkRef ChunkFile::ref_of(const pieces::Location& piece) noexcept {
    // Lengths are cut to 32 bits here, so a piece must not exceed that.
    return ChunkRef{piece.stream_at, static_cast<std::uint32_t>(piece.deflated_size),
                    static_cast<std::uint32_t>(piece.size)};
}

OpenedFrame ChunkFile::open(const ChunkRef& chunk) const {
    // Checked before the length sizes the buffer, so a wrong one cannot cause a huge allocation.
    if (chunk.sealed == 0 || chunk.sealed > CHUNK_SEALED_MAX) {
        throw_damaged_chunk(chunk.at);
    }
    Bytes frame(frame_size(FrameKind::chunk, chunk.sealed));
    const ssize_t n = io::pread_full(fd_.get(), frame.data(), frame.size(), chunk.at);
    if (n < 0) {
        throw_read_failure(errno);
    }
    if (static_cast<std::size_t>(n) != frame.size()) {
        // The file ends before the chunk: cut short since it was opened.
        throw ContainerError(ContainerError::CHANGED_ON_DISK, ErrorReason::changed_on_disk);
    }
    auto opened = open_frame(frame, chunk.at, FrameKind::chunk, key_, header_);
    if (!opened) {
        throw_damaged_chunk(chunk.at);
    }
    return std::move(*opened);
}

// `out` needs room for piece.size bytes.
void ChunkFile::inflate(const pieces::Location& piece, std::uint8_t* out) const {
    const ChunkRef chunk = ref_of(piece);
    OpenedFrame opened = open(chunk);
    SecureBytes& body = opened.body;
    if (opened.encoding == Encoding::stored) {
        // Must precede the copy, which writes body.size() bytes.
        if (body.size() != chunk.plain) {
            throw_damaged_chunk(chunk.at);
        }
        std::memcpy(out, body.data(), body.size());
        return;
    }
    if (!inflate_body(body, out, chunk.plain)) {
        throw_damaged_chunk(chunk.at);
    }
}

bool inflate_body(SecureBytes& body, std::uint8_t* out, std::size_t size) {
    const std::size_t n = body.size();
    // A body of 100 bytes grows to 102, while n stays 100: the final block goes into the last two.
    // Resizing may move the buffer, so data() is taken afterwards.
    body.resize(n + sizeof pieces::FINAL_BLOCK);
    return pieces::inflate_exactly(body.data(), n, out, size);
}

}  // namespace dolbrix::v2
