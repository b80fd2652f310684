/*
 * Holds a process-wide cap on a vault's content and throws when an addition would pass it.
 */
#include "core/format/v2/content_limit.h"

#include <atomic>

#include "core/format/container_error.h"
#include "core/format/v2/layout.h"

namespace dolbrix::v2 {
namespace {

std::atomic<std::uint64_t> lowered{0};

}  // namespace

std::uint64_t content_limit() noexcept {
    const std::uint64_t limit = lowered.load(std::memory_order_relaxed);
    return limit != 0 && limit < CONTENT_LIMIT ? limit : CONTENT_LIMIT;
}

void lower_content_limit(std::uint64_t limit) noexcept {
    lowered.store(limit, std::memory_order_relaxed);
}

void require_content_room(std::uint64_t held, std::uint64_t added) {
    const std::uint64_t limit = content_limit();
    // Testing `held` first keeps the subtraction from wrapping: with limit 100 and held 90, adding
    // 10 passes and 11 throws.
    if (held > limit || added > limit - held) {
        throw ContainerError(CONTENT_TOO_LARGE, ErrorReason::too_large);
    }
}

}  // namespace dolbrix::v2
