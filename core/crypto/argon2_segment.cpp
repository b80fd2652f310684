#include "core/crypto/argon2_segment.h"

#include <cstddef>
#include <optional>

namespace dolbrix::argon2 {
namespace {

// Where in the lane `ref_lane` the block at `index` of this segment takes its second input,
// from the low half of its pseudo-random word (RFC 9106, 3.4.2).
std::uint32_t reference_index(const Instance& inst, std::uint32_t pass, std::uint32_t slice,
                              std::uint32_t index, std::uint32_t j1, bool same_lane) {
    std::uint64_t area;
    if (pass == 0) {
        // Only the slices already done this pass (and this segment's own past) exist yet.
        if (slice == 0) {
            area = index - 1;
        } else if (same_lane) {
            area = std::uint64_t{slice} * inst.segment_length + index - 1;
        } else {
            area = std::uint64_t{slice} * inst.segment_length - (index == 0 ? 1 : 0);
        }
    } else if (same_lane) {
        area = inst.lane_length - inst.segment_length + index - 1;
    } else {
        area = inst.lane_length - inst.segment_length - (index == 0 ? 1 : 0);
    }
    std::uint64_t x = (std::uint64_t{j1} * j1) >> 32;
    x = (area * x) >> 32;
    const std::uint64_t relative = area - 1 - x;
    const std::uint64_t start =
        (pass != 0 && slice != SLICES - 1) ? std::uint64_t{slice + 1} * inst.segment_length : 0;
    return static_cast<std::uint32_t>((start + relative) % inst.lane_length);
}

void prefetch(const Block& block) {
    const auto* bytes = reinterpret_cast<const char*>(block.v);
    for (int line = 0; line < BLOCK_BYTES; line += 64) {
        __builtin_prefetch(bytes + line);
    }
}

const Block kZero{};

// One lane's segment, a block at a time. The reference of the next block is known as soon as
// the block before it is done; it is fetched from memory while the thread's other lanes work.
class Segment {
  public:
    Segment(const Instance& inst, std::uint32_t pass, std::uint32_t slice, std::uint32_t lane)
        : inst_(inst),
          pass_(pass),
          slice_(slice),
          lane_(lane),
          // Argon2id takes its references from address blocks in the first half of the first
          // pass, so that those memory accesses do not depend on the password; later from the
          // memory.
          independent_(pass == 0 && slice < SLICES / 2),
          lane_start_(inst.memory + std::size_t{lane} * inst.lane_length) {
        if (independent_) {
            input_.v[0] = pass;
            input_.v[1] = lane;
            input_.v[2] = slice;
            input_.v[3] = inst.blocks;
            input_.v[4] = inst.passes;
            input_.v[5] = TYPE_ID;
        }
        if (pass == 0 && slice == 0) {
            index_ = 2;  // the lane's first two blocks come from H0
            if (independent_) {
                next_addresses();
            }
        }
        column_ = slice * inst.segment_length + index_;
        find_reference();
    }

    bool done() const { return index_ >= inst_.segment_length; }

    void step() {
        // From the second pass on, the new block is folded into the old one.
        inst_.compress(previous(), *ref_, lane_start_[column_], pass_ != 0);
        ++index_;
        ++column_;
        if (!done()) {
            find_reference();
        }
    }

  private:
    const Block& previous() const {
        return lane_start_[column_ == 0 ? inst_.lane_length - 1 : column_ - 1];
    }

    void next_addresses() {
        ++input_.v[6];
        inst_.compress(kZero, input_, addresses_, false);
        inst_.compress(kZero, addresses_, addresses_, false);
    }

    void find_reference() {
        std::uint64_t pseudo_random;
        if (independent_) {
            if (index_ % BLOCK_WORDS == 0) {
                next_addresses();
            }
            pseudo_random = addresses_.v[index_ % BLOCK_WORDS];
        } else {
            pseudo_random = previous().v[0];
        }
        std::uint32_t ref_lane = static_cast<std::uint32_t>((pseudo_random >> 32) % inst_.lanes);
        if (pass_ == 0 && slice_ == 0) {
            ref_lane = lane_;
        }
        const std::uint32_t ref_index =
            reference_index(inst_, pass_, slice_, index_, static_cast<std::uint32_t>(pseudo_random),
                            ref_lane == lane_);
        ref_ = &inst_.memory[std::size_t{ref_lane} * inst_.lane_length + ref_index];
        prefetch(*ref_);
    }

    const Instance& inst_;
    const std::uint32_t pass_;
    const std::uint32_t slice_;
    const std::uint32_t lane_;
    const bool independent_;
    Block* const lane_start_;
    std::uint32_t index_ = 0;
    std::uint32_t column_ = 0;
    const Block* ref_ = nullptr;
    Block input_{};
    Block addresses_{};
};

}  // namespace

void fill_segments(const Instance& inst, std::uint32_t pass, std::uint32_t slice,
                   std::uint32_t first_lane, std::uint32_t stride) {
    // A thread's lanes go in turns, a block each, so that each reference has a whole block's
    // work to arrive in. More than a few lanes add nothing; the rest wait for the next group.
    constexpr std::uint32_t kGroup = 4;
    for (std::uint32_t group = first_lane; group < inst.lanes; group += kGroup * stride) {
        std::optional<Segment> segments[kGroup];
        std::uint32_t count = 0;
        for (std::uint32_t lane = group; lane < inst.lanes && count < kGroup; lane += stride) {
            segments[count].emplace(inst, pass, slice, lane);
            ++count;
        }
        while (!segments[0]->done()) {
            for (std::uint32_t k = 0; k < count; ++k) {
                segments[k]->step();
            }
        }
    }
}

}  // namespace dolbrix::argon2
