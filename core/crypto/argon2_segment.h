#pragma once
// One slice of an Argon2id pass for a set of lanes: the reference of each new block and its
// compression. Internal to the Argon2id driver.

#include <cstdint>

#include "core/crypto/argon2_fill.h"

namespace dolbrix::argon2 {

inline constexpr std::uint32_t SLICES = 4;
inline constexpr std::uint32_t TYPE_ID = 2;  // Argon2id

struct Instance {
    Block* memory;  // lane after lane, lane_length blocks each
    std::uint32_t passes;
    std::uint32_t lanes;
    std::uint32_t lane_length;
    std::uint32_t segment_length;
    std::uint32_t blocks;
    CompressFn compress;
};

// Fills the segments of `slice` in lanes first_lane, first_lane + stride, ... on the calling
// thread. Segments of one slice are independent, so threads may take disjoint sets of lanes.
void fill_segments(const Instance& inst, std::uint32_t pass, std::uint32_t slice,
                   std::uint32_t first_lane, std::uint32_t stride);

}  // namespace dolbrix::argon2
