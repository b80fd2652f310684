#include "core/format/pieces_fast.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "core/format/pieces.h"
#include "core/format/pieces_parts.h"

namespace dolbrix::pieces::detail {
namespace {

// The end of every full flush: an empty stored block's LEN and NLEN.
constexpr std::array<std::uint8_t, 4> kFlushEnd = {0x00, 0x00, 0xFF, 0xFF};
// An empty final block with fixed codes: BFINAL 1, BTYPE 01, the end-of-block code, padding.
constexpr std::array<std::uint8_t, PieceReader::ROOM_AFTER> kFinalBlock = {0x03, 0x00};
// Candidates that fail, tried for one piece before zlib takes over. The four bytes rarely occur
// inside a block by chance; a stream made to hold them everywhere must not make reading
// quadratic.
constexpr int kMaxAttempts = 8;
// Beyond the stored form of its bytes, a piece holds its flushes and nothing else: a candidate
// further away than this is not one of ours.
constexpr std::size_t kPieceSlack = 64;
// An empty stored block, as a full flush writes it once its header byte is padded.
constexpr std::array<std::uint8_t, 5> kEmptyStored = {0x00, 0x00, 0x00, 0xFF, 0xFF};
// A stored block: its header byte and LEN and NLEN, and the most data it holds.
constexpr std::size_t kStoredHeader = 5;
constexpr std::size_t kMaxStoredBlock = 65535;

std::size_t reach_of(std::size_t size) {
    return stored_size(size) + kPieceSlack;
}

// The first 00 00 FF FF in [p, end): found by its pair of FF bytes, which memchr finds fast
// and deflated data seldom holds.
const std::uint8_t* find_flush_end(const std::uint8_t* p, const std::uint8_t* end) {
    if (end - p < 4) {
        return nullptr;
    }
    for (const std::uint8_t* at = p + 2; at < end - 1;) {
        at = static_cast<const std::uint8_t*>(
            std::memchr(at, 0xFF, static_cast<std::size_t>(end - 1 - at)));
        if (at == nullptr) {
            return nullptr;
        }
        if (at[1] == 0xFF && at[-1] == 0x00 && at[-2] == 0x00) {
            return at - 2;
        }
        ++at;
    }
    return nullptr;
}

}  // namespace

Decompressor::Decompressor() : d_(libdeflate_alloc_decompressor()) {
    if (d_ == nullptr) {
        throw std::bad_alloc();
    }
}

Decompressor::~Decompressor() {
    libdeflate_free_decompressor(d_);
}

PieceReader::PieceReader(StreamCursor* cursor, SecureBytes first, std::uint64_t first_at)
    : cursor_(cursor), data_(std::move(first)), base_(first_at) {
    if (cursor_ == nullptr) {
        // Room for the final block after the last byte, so that putting it there never moves
        // the bytes: the pieces read from them stay where they were handed out.
        data_.reserve(data_.size() + kFinalBlock.size());
    }
}

bool PieceReader::pull() {
    const ByteView more = cursor_ != nullptr ? cursor_->take_raw() : ByteView{};
    if (more.empty()) {
        return false;
    }
    if (begin_ > 0) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(begin_));
        base_ += begin_;
        begin_ = 0;
    }
    data_.insert(data_.end(), more.begin(), more.end());
    return true;
}

bool PieceReader::have(std::size_t n) {
    while (held() < n) {
        if (!pull()) {
            return false;
        }
    }
    return true;
}

PieceReader::Result PieceReader::try_end(const Decompressor& d, std::size_t from, std::size_t end,
                                         std::uint8_t* out, std::size_t room) {
    // The final block goes right after the candidate, over whatever follows it for a moment.
    std::array<std::uint8_t, 2> saved{};
    const std::size_t had = data_.size();
    if (had < end + kFinalBlock.size()) {
        data_.resize(end + kFinalBlock.size());
    }
    std::memcpy(saved.data(), data_.data() + end, saved.size());
    std::memcpy(data_.data() + end, kFinalBlock.data(), kFinalBlock.size());
    const std::size_t in_size = end - from + kFinalBlock.size();
    std::size_t used = 0;
    std::size_t made = 0;
    const libdeflate_result rc = libdeflate_deflate_decompress_ex(d.get(), data_.data() + from,
                                                                  in_size, out, room, &used, &made);
    std::memcpy(data_.data() + end, saved.data(), saved.size());
    data_.resize(had);
    if (rc == LIBDEFLATE_SUCCESS && used == in_size) {
        return {Attempt::found, made};
    }
    // More output than the piece holds, or a final block before the end: not our layout.
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE || rc == LIBDEFLATE_SUCCESS) {
        return {Attempt::give_up, 0};
    }
    return {Attempt::try_next, 0};  // cut short: the four bytes were inside a block
}

// The empty stored block of a flush that the piece before left over, when its data ended on a
// byte boundary and zlib stopped before the block: no output, so not part of the next piece.
void PieceReader::skip_flush_blocks() {
    while (have(kEmptyStored.size()) &&
           std::memcmp(data_.data() + begin_, kEmptyStored.data(), kEmptyStored.size()) == 0) {
        begin_ += kEmptyStored.size();
    }
}

// A piece that deflate could not shrink is written as stored blocks of kMaxStoredBlock bytes
// (the last one shorter), each behind its header: 00, then LEN and NLEN. Such blocks need no
// inflater: any reader copies their data, so checking every header and copying is reading them.
std::optional<std::size_t> PieceReader::stored_piece(std::uint8_t* out, std::size_t size) {
    const auto header_fits = [&](std::size_t at, std::size_t n) {
        const std::uint8_t* h = data_.data() + begin_ + at;
        return h[0] == 0x00 && h[1] == (n & 0xFF) && h[2] == (n >> 8) && h[3] == (~n & 0xFF) &&
               h[4] == ((~n >> 8) & 0xFF);
    };
    if (!have(kStoredHeader) || !header_fits(0, std::min(size, kMaxStoredBlock)) ||
        !have(stored_size(size))) {
        return std::nullopt;
    }
    std::size_t at = 0;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(size - done, kMaxStoredBlock);
        if (!header_fits(at, n)) {
            return std::nullopt;
        }
        if (out != nullptr) {
            std::memcpy(out + done, data_.data() + begin_ + at + kStoredHeader, n);
        }
        at += kStoredHeader + n;
        done += n;
    }
    return at;
}

std::optional<std::size_t> PieceReader::next_flush_end(std::size_t from, std::size_t reach) {
    for (;;) {
        const std::uint8_t* start = data_.data() + begin_ + from;
        const std::uint8_t* found = find_flush_end(start, data_.data() + data_.size());
        if (found != nullptr) {
            const std::size_t end =
                from + static_cast<std::size_t>(found - start) + kFlushEnd.size();
            return end <= reach ? std::optional(end) : std::nullopt;
        }
        if (held() > reach) {
            return std::nullopt;
        }
        // The next search starts where a candidate cut by the end of the data could begin.
        from = std::max(from, held() - std::min(held(), kFlushEnd.size() - 1));
        if (!pull()) {
            return std::nullopt;
        }
    }
}

std::optional<ByteView> PieceReader::next(const Decompressor& d, std::uint8_t* out,
                                          std::size_t size) {
    skip_flush_blocks();
    if (const std::optional<std::size_t> length = stored_piece(out, size)) {
        const ByteView stored(data_.data() + begin_, *length);
        begin_ += *length;
        return stored;
    }
    // Offsets from here on count from begin_, which a pull moves.
    const std::size_t reach = reach_of(size);
    std::size_t segment = 0;  // where the part of the piece not yet inflated starts
    std::size_t made = 0;     // the output of the parts before it
    std::size_t search_from = 0;
    int attempts = 0;
    for (;;) {
        const std::optional<std::size_t> end = next_flush_end(search_from, reach);
        if (!end) {
            return std::nullopt;
        }
        const Result result = try_end(d, begin_ + segment, begin_ + *end, out + made, size - made);
        switch (result.attempt) {
            case Attempt::found:
                made += result.made;
                if (made == size) {
                    const ByteView deflated(data_.data() + begin_, *end);
                    begin_ += *end;
                    return deflated;
                }
                // A flush inside the piece, such as the end of one of the runs it was compressed
                // in: the rest is inflated from there, so no byte is inflated twice. Should the
                // rest refer back past the flush, inflating it alone fails and zlib takes over.
                segment = *end;
                search_from = *end;
                continue;
            case Attempt::give_up:
                return std::nullopt;
            case Attempt::try_next:
                break;
        }
        if (++attempts == kMaxAttempts) {
            return std::nullopt;
        }
        search_from = *end - kFlushEnd.size() + 1;
    }
}

std::optional<std::vector<std::size_t>> PieceReader::likely_ends(std::size_t size) {
    skip_flush_blocks();
    if (const std::optional<std::size_t> length = stored_piece(nullptr, size)) {
        return std::vector<std::size_t>{*length};
    }
    // As this program writes a piece: one flush after each of its runs.
    const std::size_t runs = (size + kRunSize - 1) / kRunSize;
    std::vector<std::size_t> ends;
    std::size_t end = 0;
    for (std::size_t k = 0; k < runs; ++k) {
        const std::optional<std::size_t> next = next_flush_end(end, reach_of(size));
        if (!next) {
            return std::nullopt;
        }
        end = *next;
        ends.push_back(end);
    }
    return ends;
}

std::optional<ByteView> PieceReader::next_at(const Decompressor& d, std::uint8_t* out,
                                             std::size_t size,
                                             const std::vector<std::size_t>& ends) {
    skip_flush_blocks();
    if (ends.empty()) {
        return std::nullopt;
    }
    if (const std::optional<std::size_t> length = stored_piece(out, size)) {
        if (*length != ends.back()) {
            return std::nullopt;
        }
        const ByteView stored(data_.data() + begin_, *length);
        begin_ += *length;
        return stored;
    }
    std::size_t segment = 0;
    std::size_t made = 0;
    for (const std::size_t end : ends) {
        if (end > held() || end < segment + kFlushEnd.size()) {
            return std::nullopt;
        }
        const Result result = try_end(d, begin_ + segment, begin_ + end, out + made, size - made);
        if (result.attempt != Attempt::found) {
            return std::nullopt;
        }
        made += result.made;
        segment = end;
    }
    if (made != size) {
        return std::nullopt;
    }
    const ByteView deflated(data_.data() + begin_, segment);
    begin_ += segment;
    return deflated;
}

void PieceReader::take_into(SecureBytes& to, std::size_t n) {
    // With the room a reader of `to` puts after its last byte, so that handing `to` to one
    // never copies it; doubling as a vector does, for the many small pieces of one job.
    const std::size_t needed = to.size() + n + ROOM_AFTER;
    if (to.capacity() < needed) {
        to.reserve(std::max(needed, 2 * to.capacity()));
    }
    to.insert(to.end(), data_.begin() + static_cast<std::ptrdiff_t>(begin_),
              data_.begin() + static_cast<std::ptrdiff_t>(begin_ + n));
    begin_ += n;
}

void PieceReader::put_back(const SecureBytes& bytes) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(begin_));
    data_.insert(data_.begin(), bytes.begin(), bytes.end());
    base_ = base_ + begin_ - bytes.size();
    begin_ = 0;
}

SecureBytes PieceReader::release() {
    SecureBytes out;
    out.swap(data_);
    base_ += out.size();
    begin_ = 0;
    return out;
}

void PieceReader::give_back() {
    if (cursor_ != nullptr) {
        cursor_->give_back(ByteView(data_).subspan(begin_));
    }
    base_ += begin_;
    SecureBytes().swap(data_);
    begin_ = 0;
}

}  // namespace dolbrix::pieces::detail
