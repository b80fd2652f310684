#include "core/format/pieces.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/call_size.h"
#include "core/codec/shrink_probe.h"
#include "core/codec/zlib_stream.h"
#include "core/cores.h"

namespace dolbrix::pieces {
namespace {

// A new piece is compressed in runs of this size, each on its own, one after the other: still a
// piece that decodes without what comes before it.
constexpr std::size_t kRunSize = std::size_t{256} << 10;

// LEN in a stored block's header has 16 bits, so this is the most one block can hold.
constexpr std::size_t kMaxStoredBlock = 65535;

// One run compressed on its own: a fresh (or reset) raw deflate state at the default level, ended
// by a full flush, so that it starts and ends on a byte boundary and refers to nothing before it.
void deflate_run(z_stream& strm, ByteView raw, SecureBytes& out) {
    const std::size_t start = out.size();
    out.resize(start + deflateBound(&strm, raw.size()) + 64);
    std::size_t in_pos = 0;
    std::size_t given = start;
    for (;;) {
        codec::feed_input(strm, raw, in_pos);
        if (given == out.size()) {
            out.resize(out.size() + 64 * 1024);
        }
        strm.next_out = out.data() + given;
        const std::size_t room = std::min<std::size_t>(MAX_CALL_BYTES, out.size() - given);
        strm.avail_out = static_cast<uInt>(room);
        given += room;
        const int rc = deflate(&strm, Z_FULL_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            throw std::runtime_error("Failed to compress vault payload: zlib error " +
                                     std::to_string(rc));
        }
        if (strm.avail_in == 0 && in_pos == raw.size() && strm.avail_out != 0) {
            break;
        }
    }
    out.resize(given - strm.avail_out);
}

}  // namespace

// Counting starts anew at each mark, so a file that moves within the blob is still cut at the same
// places relative to its own start. A file from 0 to 2.5 MiB in a 3 MiB blob gives cuts at 1, 2,
// 2.5 and 3 MiB.
std::vector<std::size_t> blob_cuts(const std::vector<FileRange>& ranges, std::size_t blob_size) {
    std::vector<std::size_t> marks{blob_size};
    for (const FileRange& range : ranges) {
        marks.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(range.begin, blob_size)));
        marks.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(range.end, blob_size)));
    }
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    std::vector<std::size_t> cuts;
    std::size_t from = 0;
    for (const std::size_t mark : marks) {
        if (mark == 0) {
            continue;
        }
        // The strict comparison keeps a stretch of an exact multiple of PIECE_SIZE from getting
        // its end twice, as the mark itself is added below.
        for (std::size_t at = from + PIECE_SIZE; at < mark; at += PIECE_SIZE) {
            cuts.push_back(at);
        }
        cuts.push_back(mark);
        from = mark;
    }
    return cuts;
}

void for_each_part(std::uint64_t size, const std::vector<std::size_t>& cuts,
                   const std::function<void(std::uint64_t from, std::uint64_t to)>& part) {
    std::uint64_t from = 0;
    for (const std::size_t cut : cuts) {
        if (cut > from && cut <= size) {
            part(from, cut);
            from = cut;
        }
    }
    if (from < size) {
        part(from, size);
    }
}

std::size_t stored_size(std::size_t size) noexcept {
    // Each started block costs a 5-byte header. For 1 MiB, 1048576 bytes need 17 blocks (16 full
    // ones and one of 16 bytes), so the result is 1048576 + 85 = 1048661.
    return size + 5 * ((size + kMaxStoredBlock - 1) / kMaxStoredBlock);
}

std::size_t helper_threads() noexcept {
    return std::clamp<std::size_t>(usable_cores(), 1, 8) - 1;
}

Deflater::Deflater() = default;

Deflater::~Deflater() = default;

void Deflater::run(ByteView raw, SecureBytes& out) {
    if (!stream_) {
        auto made = std::make_unique<codec::ZlibStream>(
            codec::ZlibStream::Deflate{Z_DEFAULT_COMPRESSION, -MAX_WBITS});
        if (!made->ok()) {
            throw std::bad_alloc();
        }
        stream_ = std::move(made);
    } else if (deflateReset(stream_->get()) != Z_OK) {
        throw std::runtime_error("Failed to compress vault payload: zlib could not reset");
    }
    deflate_run(**stream_, raw, out);
}

std::optional<SecureBytes> deflated_if_smaller(ByteView raw) {
    Deflater deflater;
    return deflated_if_smaller(raw, deflater);
}

std::optional<SecureBytes> deflated_if_smaller(ByteView raw, Deflater& deflater) {
    // Bytes that deflate is not likely to shrink by enough to be worth its time (shrink_probe.h)
    // are stored without deflating them at all.
    if (!codec::worth_deflating(raw)) {
        return std::nullopt;
    }
    SecureBytes out;
    for (std::size_t at = 0; at < raw.size() || at == 0; at += kRunSize) {
        deflater.run(raw.subspan(at, std::min(kRunSize, raw.size() - at)), out);
        if (raw.empty()) {
            break;
        }
    }
    if (out.size() >= stored_size(raw.size())) {
        return std::nullopt;
    }
    return out;
}

SecureBytes stored_blocks(ByteView raw) {
    SecureBytes out;
    out.reserve(stored_size(raw.size()));
    for (std::size_t pos = 0; pos < raw.size(); pos += kMaxStoredBlock) {
        const std::size_t n = std::min(kMaxStoredBlock, raw.size() - pos);
        // BFINAL 0, BTYPE 00 and the padding to the byte boundary, then LEN and NLEN.
        const std::uint8_t block[5] = {
            0x00, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(~n & 0xFF), static_cast<std::uint8_t>((~n >> 8) & 0xFF)};
        out.insert(out.end(), block, block + 5);
        out.insert(out.end(), raw.begin() + pos, raw.begin() + pos + n);
    }
    return out;
}

}  // namespace dolbrix::pieces
