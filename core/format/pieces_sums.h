#pragma once
// The Adler-32 of each span of the blob as it is inflated, and the SHA-256 of those whose pieces
// are kept, worked out on a second thread so that inflating the next span need not wait for
// them. The spans' bytes must stay where they are, unchanged, until `finish`. Where no thread
// can be started the sums are worked out at once, on the caller's.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/crypto/gcm_stream.h"
#include "core/memory/secure_thread.h"

namespace dolbrix::pieces::detail {

class SpanSums {
  public:
    struct Span {
        std::size_t from = 0;
        std::size_t size = 0;
        bool digest = false;
        std::uint32_t adler = 1;
        Digest sha{};
    };

    // `threaded`: whether to work on a second thread at all.
    SpanSums(const std::uint8_t* base, bool threaded);
    ~SpanSums();
    SpanSums(const SpanSums&) = delete;
    SpanSums& operator=(const SpanSums&) = delete;

    // Queues base[from, from + size); returns its place in `finish`'s list.
    std::size_t add(std::size_t from, std::size_t size, bool digest);
    // Waits until every span queued is summed; the spans in the order they were added.
    const std::vector<Span>& finish();

  private:
    void _run();
    void _sum(Span& span) const;
    void _stop() noexcept;

    const std::uint8_t* base_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Span> spans_;
    std::size_t done_ = 0;  // spans summed, in order
    bool closing_ = false;
    SecureThread worker_;
};

}  // namespace dolbrix::pieces::detail
