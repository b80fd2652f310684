#include "core/format/stored_blob.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <set>
#include <utility>

#include "core/memory/task_pool.h"

namespace dolbrix {
namespace {

// Bytes in memory are handed on in steps of this, so that the progress of a write follows it.
constexpr std::uint64_t kMemoryStep = std::uint64_t{8} << 20;
// File pieces at least this long are read ahead on the pool; a shorter one with nothing pending
// costs less than starting it.
constexpr std::uint64_t kAheadFrom = std::uint64_t{64} << 10;
// Helper threads that read file pieces ahead: they and this thread inflate a batch while this
// thread hands the one before on.
constexpr std::size_t kAhead = 2;
// A batch is full at kAhead + 1 pieces or at this many of their bytes, whichever comes first:
// two batches are held at once, so another writer's long spans go one at a time.
constexpr std::uint64_t kBatchBytes = std::uint64_t{4} << 20;

}  // namespace

StoredBlob::StoredBlob(SecureBytes bytes) {
    if (!bytes.empty()) {
        auto memory = std::make_shared<SecureBytes>(std::move(bytes));
        runs_.push_back({memory->size(), memory, 0, 0, nullptr});
    }
    recount();
}

StoredBlob::StoredBlob(std::shared_ptr<const PieceSource> file,
                       std::vector<pieces::Location> locations)
    : file_(std::move(file)), pieces_(std::move(locations)) {
    // One run per piece, held as long as the vault is open: no spare room.
    runs_.reserve(pieces_.size());
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        assert(pieces_[i].blob_at == at);
        at += pieces_[i].size;
        if (pieces_[i].size > 0) {
            runs_.push_back({pieces_[i].size, nullptr, i, 0, nullptr});
        }
    }
    recount();
}

void StoredBlob::recount() {
    starts_.resize(runs_.size());
    std::uint64_t at = 0;
    held_ = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        starts_[i] = at;
        at += runs_[i].size;
        held_ += runs_[i].memory ? runs_[i].size : 0;
    }
    size_ = at;
}

std::pair<std::size_t, std::uint64_t> StoredBlob::run_at(std::uint64_t at) const {
    assert(at < size_);
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), at);
    const auto i = static_cast<std::size_t>(after - starts_.begin()) - 1;
    return {i, starts_[i]};
}

ByteView StoredBlob::append(ByteView bytes) {
    if (bytes.empty()) {
        return {};
    }
    // Onto the buffer of the last run when that run ends it, so that many small files share
    // one buffer.
    if (!runs_.empty() && runs_.back().memory &&
        runs_.back().from + runs_.back().size == runs_.back().memory->size()) {
        Run& last = runs_.back();
        const std::size_t old = last.memory->size();
        last.memory->insert(last.memory->end(), bytes.begin(), bytes.end());
        last.size += bytes.size();
        size_ += bytes.size();
        held_ += bytes.size();
        return ByteView(last.memory->data() + old, bytes.size());
    }
    auto memory = std::make_shared<SecureBytes>(bytes.begin(), bytes.end());
    starts_.reserve(runs_.size() + 1);
    runs_.push_back({bytes.size(), memory, 0, 0, nullptr});
    starts_.push_back(size_);
    size_ += bytes.size();
    held_ += bytes.size();
    return *memory;
}

void StoredBlob::append(std::shared_ptr<SourceFile> file) {
    assert(file != nullptr);
    const std::uint64_t size = file->size();
    if (size == 0) {
        return;
    }
    starts_.reserve(runs_.size() + 1);
    runs_.push_back({size, nullptr, 0, 0, std::move(file)});
    starts_.push_back(size_);
    size_ += size;
}

void StoredBlob::cut(std::uint64_t at, std::uint64_t size) {
    assert(at <= size_ && size <= size_ - at);
    if (size == 0 || at + size != size_) {
        cut_all({{at, size}});
        return;
    }
    // The tail, as a failed add takes back what it appended: without allocating.
    std::uint64_t left = size;
    while (left > 0) {
        Run& last = runs_.back();
        const std::uint64_t n = std::min(left, last.size);
        const bool ends_buffer = last.memory && last.from + last.size == last.memory->size();
        if (last.memory) {
            secure_wipe(last.memory->data() + last.from + last.size - n, n);
            held_ -= n;
        }
        last.size -= n;
        if (ends_buffer) {
            last.memory->resize(last.from + last.size);  // shrinking: the next add goes on here
        }
        left -= n;
        if (last.size == 0) {
            runs_.pop_back();
        }
    }
    starts_.resize(runs_.size());
    size_ -= size;
}

void StoredBlob::cut_all(const std::vector<Range>& ranges) {
    std::vector<Range> cuts;
    for (const Range& range : ranges) {
        assert(range.at <= size_ && range.size <= size_ - range.at);
        assert(cuts.empty() || cuts.back().at + cuts.back().size <= range.at);
        if (range.size > 0) {
            cuts.push_back(range);
        }
    }
    if (cuts.empty()) {
        return;
    }
    // Each cut splits at most one run in two: with the room taken first, nothing below
    // allocates, so the blob changes all at once or not at all.
    std::vector<Run> kept;
    kept.reserve(runs_.size() + cuts.size());
    starts_.reserve(runs_.size() + cuts.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const Run& run = runs_[i];
        const std::uint64_t start = starts_[i];
        const std::uint64_t end = start + run.size;
        const auto keep = [&](std::uint64_t from, std::uint64_t to) {
            kept.push_back(
                {to - from, run.memory, run.piece, run.from + (from - start), run.source});
        };
        std::uint64_t pos = start;
        while (pos < end) {
            while (k < cuts.size() && cuts[k].at + cuts[k].size <= pos) {
                ++k;
            }
            if (k == cuts.size() || cuts[k].at >= end) {
                keep(pos, end);
                pos = end;
            } else if (cuts[k].at > pos) {
                keep(pos, cuts[k].at);
                pos = cuts[k].at;
            } else {
                const std::uint64_t to = std::min(end, cuts[k].at + cuts[k].size);
                // No other run holds these bytes: they go from memory now, not at the next save.
                if (run.memory) {
                    secure_wipe(run.memory->data() + run.from + (pos - start), to - pos);
                }
                pos = to;
            }
        }
    }
    runs_.swap(kept);
    recount();
}

void StoredBlob::read(std::uint64_t at, std::uint64_t size,
                      const std::function<void(ByteView)>& sink) const {
    assert(at <= size_ && size <= size_ - at);
    if (size == 0) {
        return;
    }
    // The range goes out in batches of slices: the file pieces of one batch are read back and
    // inflated on the pool, each into a buffer of its own, while the batch before is handed on
    // by the caller (job 0). A short piece with nothing pending is read when it is reached.
    struct Slice {
        const Run* run;
        std::uint64_t off;
        std::uint64_t n;
    };
    struct Batch {
        std::vector<Slice> slices;
        std::vector<SecureBytes> buffers;
        std::size_t pieces = 0;
        std::uint64_t bytes = 0;
    };
    Batch batches[2];
    std::size_t cur = 0;
    std::optional<TaskPool> pool;
    const auto hand_on = [&](const Slice& slice, const SecureBytes* buffer) {
        const Run& run = *slice.run;
        if (run.memory) {
            const std::uint8_t* data = run.memory->data() + run.from + slice.off;
            for (std::uint64_t done = 0; done < slice.n; done += kMemoryStep) {
                sink(ByteView(data + done, std::min(kMemoryStep, slice.n - done)));
            }
        } else if (run.source) {
            run.source->read(run.from + slice.off, slice.n, sink);
        } else {
            sink(ByteView(*buffer).subspan(run.from + slice.off, slice.n));
        }
    };
    const auto decode = [this](const Slice& slice, SecureBytes& out) {
        const pieces::Location& piece = pieces_[slice.run->piece];
        out.resize(piece.size);
        file_->inflate(piece, out.data());
    };
    const auto hand_on_all = [&](Batch& batch) {
        for (std::size_t k = 0; k < batch.slices.size(); ++k) {
            hand_on(batch.slices[k], &batch.buffers[k]);
        }
        batch.slices.clear();
        batch.pieces = 0;
        batch.bytes = 0;
    };
    // Decodes the current batch while the one before goes out.
    const auto flush = [&] {
        Batch& batch = batches[cur];
        Batch& before = batches[1 - cur];
        batch.buffers.resize(std::max(batch.buffers.size(), batch.slices.size()));
        if (!pool && (batch.pieces > 1 || (batch.pieces > 0 && !before.slices.empty()))) {
            pool.emplace(kAhead);
        }
        const auto job = [&](std::size_t j, std::size_t) {
            if (j == 0) {
                hand_on_all(before);
            } else if (batch.slices[j - 1].run->in_file()) {
                decode(batch.slices[j - 1], batch.buffers[j - 1]);
            }
        };
        if (pool) {
            pool->run(batch.slices.size() + 1, job);
        } else {
            for (std::size_t j = 0; j <= batch.slices.size(); ++j) {
                job(j, 0);
            }
        }
        cur = 1 - cur;
    };
    SecureBytes scratch;  // of the short pieces read when they are reached
    std::uint64_t pos = at;
    const std::uint64_t end = at + size;
    for (std::size_t i = run_at(at).first; pos < end; ++i) {
        const Run& run = runs_[i];
        const std::uint64_t off = pos - starts_[i];
        const Slice slice{&run, off, std::min(run.size - off, end - pos)};
        pos += slice.n;
        Batch& batch = batches[cur];
        const bool idle = batch.slices.empty() && batches[1 - cur].slices.empty();
        if (idle && (!run.in_file() || run.size < kAheadFrom)) {
            if (run.in_file()) {
                decode(slice, scratch);
            }
            hand_on(slice, &scratch);
            continue;
        }
        batch.slices.push_back(slice);
        if (run.in_file()) {
            batch.bytes += pieces_[run.piece].size;
            if (++batch.pieces == kAhead + 1 || batch.bytes >= kBatchBytes) {
                flush();
            }
        }
    }
    while (!batches[0].slices.empty() || !batches[1].slices.empty()) {
        flush();
    }
}

SecureBytes StoredBlob::copy(std::uint64_t at, std::uint64_t size) const {
    SecureBytes out;
    out.reserve(size);
    read(at, size, [&out](ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
    return out;
}

const pieces::Location* StoredBlob::whole_piece(std::uint64_t at, std::uint64_t size) const {
    if (at >= size_) {
        return nullptr;
    }
    const auto [i, start] = run_at(at);
    const Run& run = runs_[i];
    // A span of another writer's stream refers to the output before it: never taken as it is.
    if (!run.in_file() || !file_->splices() || start != at || run.from != 0 || run.size != size ||
        pieces_[run.piece].size != size || !pieces_[run.piece].self_contained()) {
        return nullptr;
    }
    return &pieces_[run.piece];
}

std::optional<std::vector<pieces::Location>> StoredBlob::whole_pieces(std::uint64_t at,
                                                                      std::uint64_t size) const {
    std::vector<pieces::Location> out;
    if (size == 0) {
        return out;
    }
    if (at >= size_ || size > size_ - at) {
        return std::nullopt;
    }
    auto [i, start] = run_at(at);
    if (start != at) {
        return std::nullopt;
    }
    const std::uint64_t end = at + size;
    while (start < end) {
        const Run& run = runs_[i];
        if (!run.in_file() || run.from != 0 || run.size != pieces_[run.piece].size ||
            run.size > end - start) {
            return std::nullopt;
        }
        out.push_back(pieces_[run.piece]);
        start += run.size;
        ++i;
    }
    return out;
}

std::vector<ByteView> StoredBlob::memory_spans() const {
    std::vector<ByteView> out;
    std::set<const SecureBytes*> seen;
    for (const Run& run : runs_) {
        if (run.memory && seen.insert(run.memory.get()).second) {
            out.emplace_back(*run.memory);
        }
    }
    return out;
}

std::uint64_t StoredBlob::memory_size() const {
    std::uint64_t total = 0;
    for (const ByteView span : memory_spans()) {
        total += span.size();
    }
    return total;
}

void StoredBlob::wipe() noexcept {
    for (const Run& run : runs_) {
        if (run.memory) {
            secure_wipe(*run.memory);
        }
        if (run.source) {
            run.source->wipe();
        }
    }
    runs_.erase(
        std::remove_if(runs_.begin(), runs_.end(), [](const Run& run) { return !run.memory; }),
        runs_.end());
    pieces_.clear();
    file_.reset();
    recount();
}

}  // namespace dolbrix
