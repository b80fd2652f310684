#include "core/format/pieces_fast.h"

#include <libdeflate.h>

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/format/pieces.h"

namespace dolbrix::pieces::detail {
namespace {

// The end of every full flush: an empty stored block's LEN and NLEN.
constexpr std::array<std::uint8_t, 4> kFlushEnd = {0x00, 0x00, 0xFF, 0xFF};
// An empty final block with fixed codes: BFINAL 1, BTYPE 01, the end-of-block code, padding.
constexpr std::array<std::uint8_t, 2> kFinalBlock = {0x03, 0x00};
// Candidates tried for one piece before zlib takes over. The four bytes rarely occur inside a
// piece by chance; a stream made to hold them everywhere must not make reading quadratic.
constexpr int kMaxAttempts = 8;
// Beyond the stored form of its bytes, a piece holds its flush and nothing else: a candidate
// further away than this is not one of ours.
constexpr std::size_t kPieceSlack = 64;
// An empty stored block, as a full flush writes it once its header byte is padded.
constexpr std::array<std::uint8_t, 5> kEmptyStored = {0x00, 0x00, 0x00, 0xFF, 0xFF};
// A stored block: its header byte and LEN and NLEN, and the most data it holds.
constexpr std::size_t kStoredHeader = 5;
constexpr std::size_t kMaxStoredBlock = 65535;

}  // namespace

FastPieces::FastPieces(StreamCursor& cursor, ByteView first)
    : cursor_(cursor), decompressor_(libdeflate_alloc_decompressor()) {
    data_.assign(first.begin(), first.end());
}

FastPieces::~FastPieces() {
    if (decompressor_ != nullptr) {
        libdeflate_free_decompressor(decompressor_);
    }
}

bool FastPieces::pull() {
    const ByteView more = cursor_.take_raw();
    if (more.empty()) {
        return false;
    }
    if (begin_ > 0) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
    }
    data_.insert(data_.end(), more.begin(), more.end());
    return true;
}

FastPieces::Result FastPieces::try_end(std::size_t from, std::size_t end, std::uint8_t* out,
                                       std::size_t room) {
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
    const libdeflate_result rc = libdeflate_deflate_decompress_ex(
        decompressor_, data_.data() + from, in_size, out, room, &used, &made);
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

bool FastPieces::have(std::size_t n) {
    while (data_.size() - begin_ < n) {
        if (!pull()) {
            return false;
        }
    }
    return true;
}

// A piece that deflate could not shrink is written as stored blocks of kMaxStoredBlock bytes
// (the last one shorter), each behind its header: 00, then LEN and NLEN. Such blocks need no
// inflater: any reader copies their data, so checking every header and copying is reading them.
std::optional<std::size_t> FastPieces::stored_piece(std::uint8_t* out, std::size_t size) {
    const auto header_fits = [&](std::size_t at, std::size_t n) {
        const std::uint8_t* h = data_.data() + at;
        return h[0] == 0x00 && h[1] == (n & 0xFF) && h[2] == (n >> 8) && h[3] == (~n & 0xFF) &&
               h[4] == ((~n >> 8) & 0xFF);
    };
    if (!have(kStoredHeader) || !header_fits(begin_, std::min(size, kMaxStoredBlock)) ||
        !have(stored_size(size))) {
        return std::nullopt;
    }
    std::size_t at = begin_;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(size - done, kMaxStoredBlock);
        if (!header_fits(at, n)) {
            return std::nullopt;
        }
        std::memcpy(out + done, data_.data() + at + kStoredHeader, n);
        at += kStoredHeader + n;
        done += n;
    }
    return at;
}

std::optional<ByteView> FastPieces::next(std::uint8_t* out, std::size_t size) {
    if (!ok()) {
        return std::nullopt;
    }
    // The empty stored block of a flush that the piece before left over, when its data ended on
    // a byte boundary and zlib stopped before the block: no output, so not part of this piece.
    while (have(kStoredHeader) &&
           std::memcmp(data_.data() + begin_, kEmptyStored.data(), kEmptyStored.size()) == 0) {
        begin_ += kEmptyStored.size();
    }
    if (const std::optional<std::size_t> end = stored_piece(out, size)) {
        const ByteView stored(data_.data() + begin_, *end - begin_);
        begin_ = *end;
        return stored;
    }
    // Offsets from here on count from begin_, which a pull moves.
    const std::size_t reach = stored_size(size) + kPieceSlack;
    std::size_t segment = 0;  // where the part of the piece not yet inflated starts
    std::size_t made = 0;     // the output of the parts before it
    std::size_t search_from = 0;
    int attempts = 0;
    for (;;) {
        const auto* from = data_.data() + begin_ + search_from;
        const auto* to = data_.data() + data_.size();
        const void* found =
            ::memmem(from, static_cast<std::size_t>(to - from), kFlushEnd.data(), kFlushEnd.size());
        if (found == nullptr) {
            if (data_.size() - begin_ > reach) {
                return std::nullopt;
            }
            // The next search starts where a candidate cut by the end of the data could begin.
            const std::size_t held = data_.size() - begin_;
            search_from = std::max(search_from, held - std::min(held, kFlushEnd.size() - 1));
            if (!pull()) {
                return std::nullopt;
            }
            continue;
        }
        const std::size_t at =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data_.data()) -
            begin_;
        const std::size_t end = at + kFlushEnd.size();
        if (end > reach) {
            return std::nullopt;
        }
        const Result result = try_end(begin_ + segment, begin_ + end, out + made, size - made);
        switch (result.attempt) {
            case Attempt::found:
                made += result.made;
                if (made == size) {
                    const ByteView deflated(data_.data() + begin_, end);
                    begin_ += end;
                    return deflated;
                }
                // A flush inside the piece, such as the end of one of the runs it was compressed
                // in: the rest is inflated from there, so no byte is inflated twice. Should the
                // rest refer back past the flush, inflating it alone fails and zlib takes over.
                segment = end;
                search_from = end;
                continue;
            case Attempt::give_up:
                return std::nullopt;
            case Attempt::try_next:
                break;
        }
        if (++attempts == kMaxAttempts) {
            return std::nullopt;
        }
        search_from = at + 1;
    }
}

void FastPieces::give_back() {
    cursor_.give_back(ByteView(data_).subspan(begin_));
    SecureBytes().swap(data_);
    begin_ = 0;
}

}  // namespace dolbrix::pieces::detail
