#include "core/format/pieces.h"
#include "core/format/pieces_parts.h"
#include "core/format/pieces_zlib.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "core/call_size.h"
#include "core/codec/shrink_probe.h"
#include "core/codec/zlib_stream.h"
#include "core/memory/secure_thread.h"

namespace dolbrix::pieces {
namespace {

constexpr std::size_t kMaxStoredBlock = 65535;

// One piece compressed on its own: a fresh raw deflate state at the default level, ended by a
// full flush, so that it starts and ends on a byte boundary and refers to nothing before it.
std::shared_ptr<const SecureBytes> deflate_piece(ByteView raw) {
    codec::ZlibStream stream(codec::ZlibStream::Deflate{Z_DEFAULT_COMPRESSION, -MAX_WBITS});
    if (!stream.ok()) {
        throw std::bad_alloc();
    }
    z_stream& strm = *stream;
    auto out = std::make_shared<SecureBytes>(deflateBound(&strm, raw.size()) + 64);
    std::size_t in_pos = 0;
    std::size_t given = 0;
    for (;;) {
        codec::feed_input(strm, raw, in_pos);
        if (given == out->size()) {
            out->resize(out->size() + 64 * 1024);
        }
        strm.next_out = out->data() + given;
        const std::size_t room = std::min<std::size_t>(MAX_CALL_BYTES, out->size() - given);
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
    out->resize(given - strm.avail_out);
    return out;
}

// Runs job(0) .. job(count - 1) on detail::kWorkers threads, each taking the next in turn; the
// first failure stops them and is thrown here.
void run_parallel(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) {
                return;
            }
            try {
                job(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure_lock);
                if (!failure) {
                    failure = std::current_exception();
                }
                next = count;
                return;
            }
        }
    };
    std::vector<SecureThread> helpers;
    if (count > 1) {
        for (std::size_t k = 1; k < detail::kWorkers; ++k) {
            helpers.emplace_back(work);
        }
    }
    work();
    for (auto& t : helpers) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::vector<std::pair<std::size_t, std::size_t>> runs_of(const Plan::Part& part) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t at = part.begin;
    do {
        const std::size_t end = std::min(part.end, at + detail::kRunSize);
        runs.emplace_back(at, end);
        at = end;
    } while (at < part.end);
    return runs;
}

void settle(Piece& piece, std::vector<std::shared_ptr<const SecureBytes>>& runs) {
    std::size_t total = 0;
    for (const auto& run : runs) {
        total += run->size();
    }
    if (total >= stored_size(piece.size)) {
        piece.digest = {};  // stored: written again from the blob, nothing kept
        return;
    }
    if (runs.size() == 1) {
        piece.owner = std::move(runs.front());
    } else {
        auto joined = std::make_shared<SecureBytes>();
        joined->reserve(total);
        for (const auto& run : runs) {
            joined->insert(joined->end(), run->begin(), run->end());
        }
        piece.owner = std::move(joined);
    }
    piece.deflated = ByteView(*piece.owner);
}

// Data that deflate is not likely to shrink by enough to be worth its time (shrink_probe.h) is
// not deflated at all: the part is left to be stored, as settle leaves one deflate did not shrink,
// and gives false. Otherwise the piece gets the digest it will be kept under, and true.
bool ready_to_deflate(Plan::Part& part, ByteView raw) {
    if (!codec::worth_deflating(raw)) {
        return false;
    }
    if (!part.in_head) {
        part.piece.digest = content_digest(raw);
    }
    return true;
}

}  // namespace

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
        for (std::size_t at = from + PIECE_SIZE; at < mark; at += PIECE_SIZE) {
            cuts.push_back(at);
        }
        cuts.push_back(mark);
        from = mark;
    }
    return cuts;
}

std::size_t described_blob_size(const std::vector<FileRange>& ranges) {
    std::uint64_t size = 0;
    for (const FileRange& range : ranges) {
        size = std::max(size, range.end);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, SIZE_MAX));
}

std::size_t stored_size(std::size_t size) noexcept {
    return size + 5 * ((size + kMaxStoredBlock - 1) / kMaxStoredBlock);
}

void PieceCache::add(const Piece& piece) {
    pieces_.emplace(std::pair(piece.size, piece.adler), piece);
}

std::optional<Piece> PieceCache::find(ByteView raw, std::uint32_t adler) const {
    const auto [first, last] = pieces_.equal_range(std::pair(std::uint64_t{raw.size()}, adler));
    std::optional<Digest> digest;
    for (auto it = first; it != last; ++it) {
        if (it->second.stored()) {
            // Written from the blob itself: right whatever the bytes are.
            return it->second;
        }
        if (!digest) {
            digest = content_digest(raw);
        }
        if (*digest == it->second.digest) {
            return it->second;
        }
    }
    return std::nullopt;
}

void PieceCache::merge(PieceCache&& other) {
    pieces_.merge(other.pieces_);
    other.pieces_.clear();
}

std::size_t PieceCache::kept_bytes() const noexcept {
    std::size_t total = 0;
    for (const auto& [key, piece] : pieces_) {
        total += piece.stored() ? 0 : piece.deflated.size();
    }
    return total;
}

namespace detail {

std::vector<Plan::Part> parts_of(ByteView head, ByteView blob,
                                 const std::vector<std::size_t>& cuts) {
    std::vector<Plan::Part> parts;
    if (!head.empty()) {
        parts.push_back({true, 0, head.size(), {}});
    }
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        if (cut > from && cut <= blob.size()) {
            parts.push_back({false, from, cut, {}});
            from = cut;
        }
    }
    if (from < blob.size()) {
        parts.push_back({false, from, blob.size(), {}});
    }
    return parts;
}

ByteView raw_of(const Plan::Part& part, ByteView head, ByteView blob) {
    return (part.in_head ? head : blob).subspan(part.begin, part.end - part.begin);
}

bool look_up(Plan::Part& part, ByteView raw, const PieceCache* cache) {
    const std::uint32_t adler = adler_of(raw);
    if (!part.in_head && cache != nullptr) {
        if (auto found = cache->find(raw, adler)) {
            part.piece = *found;
            return true;
        }
    }
    part.piece.size = raw.size();
    part.piece.adler = adler;
    return false;
}

void compress_part(Plan::Part& part, ByteView source) {
    if (!ready_to_deflate(part, source.subspan(part.begin, part.end - part.begin))) {
        return;
    }
    std::vector<std::shared_ptr<const SecureBytes>> deflated;
    for (const auto& [begin, end] : runs_of(part)) {
        deflated.push_back(deflate_piece(source.subspan(begin, end - begin)));
    }
    settle(part.piece, deflated);
}

std::uint32_t adler_of_parts(const std::vector<Plan::Part>& parts) {
    uLong adler = adler32(0L, Z_NULL, 0);
    for (const auto& part : parts) {
        adler = adler32_combine64(adler, part.piece.adler, static_cast<z_off64_t>(part.piece.size));
    }
    return static_cast<std::uint32_t>(adler);
}

void emit_start(const std::function<void(ByteView)>& emit) {
    // CMF 0x78 (deflate, 32 KiB window), FLG 0x9C (default level, no dictionary).
    static const std::uint8_t kZlibHeader[2] = {0x78, 0x9C};
    emit(ByteView(kZlibHeader, 2));
}

void emit_part(const Plan::Part& part, ByteView raw, const std::function<void(ByteView)>& emit) {
    if (!part.piece.stored()) {
        emit(part.piece.deflated);
        return;
    }
    for (std::size_t pos = 0; pos < raw.size(); pos += kMaxStoredBlock) {
        const std::size_t n = std::min(kMaxStoredBlock, raw.size() - pos);
        // BFINAL 0, BTYPE 00 and the padding to the byte boundary, then LEN and NLEN.
        const std::uint8_t block[5] = {
            0x00, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(~n & 0xFF), static_cast<std::uint8_t>((~n >> 8) & 0xFF)};
        emit(ByteView(block, 5));
        emit(raw.subspan(pos, n));
    }
}

void emit_end(std::uint32_t adler, const std::function<void(ByteView)>& emit) {
    // A final, empty block with fixed codes, then the Adler-32 of the whole payload.
    const std::uint8_t tail[6] = {0x03,
                                  0x00,
                                  static_cast<std::uint8_t>(adler >> 24),
                                  static_cast<std::uint8_t>(adler >> 16),
                                  static_cast<std::uint8_t>(adler >> 8),
                                  static_cast<std::uint8_t>(adler)};
    emit(ByteView(tail, 6));
}

PieceCache cache_of_parts(const std::vector<Plan::Part>& parts) {
    PieceCache cache;
    for (const auto& part : parts) {
        if (!part.in_head) {
            cache.add(part.piece);
        }
    }
    return cache;
}

}  // namespace detail

using namespace detail;

Plan plan_stream(ByteView head, ByteView blob, const std::vector<std::size_t>& cuts,
                 const PieceCache* cache, const BytesDone& compressed) {
    Plan plan;
    plan.parts = parts_of(head, blob, cuts);

    // First every part's checksum and a look in the cache, then the compression of what was not
    // found, in runs, on both workers.
    // One byte per part (not vector<bool>'s bits), as both workers set them at once.
    std::vector<char> to_compress(plan.parts.size(), 0);
    run_parallel(plan.parts.size(), [&](std::size_t i) {
        Plan::Part& part = plan.parts[i];
        const ByteView raw = raw_of(part, head, blob);
        if (look_up(part, raw, cache)) {
            return;
        }
        if (ready_to_deflate(part, raw)) {
            to_compress[i] = 1;
        } else if (compressed) {
            compressed(raw.size());
        }
    });
    struct Run {
        std::size_t part;
        std::size_t begin;
        std::size_t end;
        std::shared_ptr<const SecureBytes> deflated;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < plan.parts.size(); ++i) {
        if (to_compress[i]) {
            for (const auto& [begin, end] : runs_of(plan.parts[i])) {
                runs.push_back({i, begin, end, nullptr});
            }
        }
    }
    run_parallel(runs.size(), [&](std::size_t r) {
        Run& run = runs[r];
        const ByteView source = plan.parts[run.part].in_head ? head : blob;
        run.deflated = deflate_piece(source.subspan(run.begin, run.end - run.begin));
        if (compressed) {
            compressed(run.end - run.begin);
        }
    });
    for (std::size_t r = 0; r < runs.size();) {
        std::vector<std::shared_ptr<const SecureBytes>> deflated;
        std::size_t last = r;
        for (; last < runs.size() && runs[last].part == runs[r].part; ++last) {
            deflated.push_back(std::move(runs[last].deflated));
        }
        settle(plan.parts[runs[r].part].piece, deflated);
        r = last;
    }

    plan.stream_size = 2 + 2 + 4;  // zlib header, final empty block, Adler-32
    for (const auto& part : plan.parts) {
        plan.stream_size +=
            part.piece.stored() ? stored_size(part.piece.size) : part.piece.deflated.size();
    }
    plan.adler = adler_of_parts(plan.parts);
    return plan;
}

void write_stream(const Plan& plan, ByteView head, ByteView blob,
                  const std::function<void(ByteView)>& emit) {
    emit_start(emit);
    for (const auto& part : plan.parts) {
        emit_part(part, raw_of(part, head, blob), emit);
    }
    emit_end(plan.adler, emit);
}

PieceCache cache_of(const Plan& plan) {
    return cache_of_parts(plan.parts);
}

PieceCache pieces_of(ByteView data, const BytesDone& compressed) {
    const FileRange whole{0, data.size()};
    return cache_of(plan_stream({}, data, blob_cuts({whole}, data.size()), nullptr, compressed));
}

}  // namespace dolbrix::pieces
