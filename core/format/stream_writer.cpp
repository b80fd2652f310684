#include "core/format/stream_writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "core/format/container_error.h"
#include "core/format/pieces_zlib.h"

namespace dolbrix::pieces {

// How the plan left a part: its bytes spliced from the file, kept deflated, or to be made again
// from the blob as stored blocks or deflated.
enum class Form : std::uint8_t { spliced, kept, stored, again };

struct StreamWriter::Part {
    std::uint64_t begin = 0;
    std::uint64_t size = 0;
    Form form = Form::stored;
    std::uint64_t deflated_size = 0;
    std::uint32_t adler = 1;
    const Location* in_file = nullptr;  // spliced
    SecureBytes bytes;                  // kept, and while being written
    PieceTag tag{};
};

namespace {

// Parts planned or written at once: bounds the bytes held between the workers and the emit.
constexpr std::size_t kWindow = 32;

}  // namespace

StreamWriter::StreamWriter(const StoredBlob& blob, const std::vector<std::size_t>& cuts,
                           TaskPool& pool, const BytesDone& planned, std::size_t budget)
    : blob_(blob), pool_(pool), deflaters_(pool.threads() + 1) {
    for_each_part(blob.size(), cuts, [this](std::uint64_t from, std::uint64_t to) {
        parts_.emplace_back().begin = from;
        parts_.back().size = to - from;
    });
    std::atomic<std::size_t> held{0};
    const auto plan = [&](Part& part, std::size_t worker) {
        if (const Location* in_file = blob.whole_piece(part.begin, part.size)) {
            part.form = Form::spliced;
            part.in_file = in_file;
            part.deflated_size = in_file->deflated_size;
            part.adler = in_file->adler;
            return;
        }
        const SecureBytes raw = blob.copy(part.begin, part.size);
        part.adler = adler_of(raw);
        std::optional<SecureBytes> deflated = deflated_if_smaller(raw, deflaters_[worker]);
        if (!deflated) {
            part.form = Form::stored;
            part.deflated_size = stored_size(raw.size());
        } else if (held.fetch_add(deflated->size()) + deflated->size() <= budget) {
            part.form = Form::kept;
            part.deflated_size = deflated->size();
            part.tag = piece_tag(*deflated);
            part.bytes = std::move(*deflated);
            // Deflate's output was given room for the worst case, about the raw length: kept
            // for the write, only the bytes made may hold memory, as the budget counts them.
            part.bytes.shrink_to_fit();
        } else {
            held.fetch_sub(deflated->size());
            part.form = Form::again;
            part.deflated_size = deflated->size();
        }
        // A part deflated again is counted when it is written, where most of its time goes.
        if (planned && part.form != Form::again) {
            planned(raw.size());
        }
    };
    for (std::size_t at = 0; at < parts_.size(); at += kWindow) {
        const std::size_t n = std::min(kWindow, parts_.size() - at);
        pool_.run(n, [&](std::size_t i, std::size_t worker) { plan(parts_[at + i], worker); });
    }
}

StreamWriter::~StreamWriter() = default;

std::vector<std::uint64_t> StreamWriter::deflated_sizes() const {
    std::vector<std::uint64_t> out;
    out.reserve(parts_.size());
    for (const Part& part : parts_) {
        out.push_back(part.deflated_size);
    }
    return out;
}

std::uint64_t StreamWriter::stream_size(std::uint64_t head_deflated) const {
    std::uint64_t size = sizeof ZLIB_HEADER + head_deflated + sizeof FINAL_BLOCK + 4;
    for (const Part& part : parts_) {
        size += part.deflated_size;
    }
    return size;
}

std::size_t StreamWriter::kept_count() const noexcept {
    return static_cast<std::size_t>(std::count_if(
        parts_.begin(), parts_.end(), [](const Part& p) { return p.form == Form::kept; }));
}

std::size_t StreamWriter::again_count() const noexcept {
    return static_cast<std::size_t>(std::count_if(
        parts_.begin(), parts_.end(), [](const Part& p) { return p.form == Form::again; }));
}

void StreamWriter::prepare(Part& part, std::size_t worker) {
    switch (part.form) {
        case Form::kept:
            return;
        case Form::spliced:
            part.bytes = blob_.file()->deflated(*part.in_file);
            part.tag = part.in_file->tag;
            return;
        case Form::stored:
        case Form::again:
            break;
    }
    const SecureBytes raw = blob_.copy(part.begin, part.size);
    if (adler_of(raw) != part.adler) {
        throw ContainerError(CHANGED_WHILE_SAVED);
    }
    if (part.form == Form::stored) {
        part.bytes = stored_blocks(raw);
    } else {
        std::optional<SecureBytes> deflated = deflated_if_smaller(raw, deflaters_[worker]);
        // Deflate is deterministic: the same bytes give the same length, or the plan was wrong.
        if (!deflated || deflated->size() != part.deflated_size) {
            throw ContainerError(CHANGED_WHILE_SAVED);
        }
        part.bytes = std::move(*deflated);
    }
    part.tag = piece_tag(part.bytes);
}

std::vector<Location> StreamWriter::write(ByteView head, const SpanSink& emit,
                                          const BytesDone& written) {
    std::uint64_t at = 0;
    const auto counted = [&](ByteView bytes) {
        at += bytes.size();
        emit(bytes);
    };
    counted(ByteView(ZLIB_HEADER, sizeof ZLIB_HEADER));
    {
        std::optional<SecureBytes> deflated = deflated_if_smaller(head);
        counted(deflated ? ByteView(*deflated) : ByteView(stored_blocks(head)));
    }
    uLong adler = adler32_combine64(1, adler_of(head), static_cast<z_off64_t>(head.size()));
    if (written) {
        written(head.size());
    }
    std::vector<Location> locations;
    locations.reserve(parts_.size());
    const auto emit_parts = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            Part& part = parts_[i];
            if (part.bytes.size() != part.deflated_size) {
                throw ContainerError(CHANGED_WHILE_SAVED);
            }
            locations.push_back(
                {part.begin, part.size, at, part.deflated_size, part.adler, NO_POINT, part.tag});
            counted(part.bytes);
            adler = adler32_combine64(adler, part.adler, static_cast<z_off64_t>(part.size));
            SecureBytes().swap(part.bytes);
            if (written && (part.form == Form::spliced || part.form == Form::again)) {
                written(part.size);
            }
        }
    };
    // Each window is prepared while the one before is written: job 0 writes, in order, on one
    // thread; the others prepare.
    std::size_t prev_from = 0;
    std::size_t prev_to = 0;
    for (std::size_t from = 0;; from += kWindow) {
        const std::size_t n = from < parts_.size() ? std::min(kWindow, parts_.size() - from) : 0;
        if (n == 0 && prev_to == prev_from) {
            break;
        }
        pool_.run(n + 1, [&](std::size_t i, std::size_t worker) {
            if (i == 0) {
                emit_parts(prev_from, prev_to);
            } else {
                prepare(parts_[from + i - 1], worker);
            }
        });
        prev_from = from;
        prev_to = from + n;
    }
    // The final empty block, then the Adler-32 of the whole payload, big-endian.
    const auto sum = static_cast<std::uint32_t>(adler);
    const std::uint8_t tail[6] = {FINAL_BLOCK[0],
                                  FINAL_BLOCK[1],
                                  static_cast<std::uint8_t>(sum >> 24),
                                  static_cast<std::uint8_t>(sum >> 16),
                                  static_cast<std::uint8_t>(sum >> 8),
                                  static_cast<std::uint8_t>(sum)};
    counted(ByteView(tail, 6));
    return locations;
}

}  // namespace dolbrix::pieces
