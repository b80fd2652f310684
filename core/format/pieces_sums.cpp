/*
 * Spans queued by `add` are summed one at a time, in order, and `finish` hands back the list. The
 * first `done_` entries are summed and the rest wait. With a worker running, one mutex guards the
 * list, the count and the closing flag, and one condition variable signals both new work and
 * finished work.
 */
#include "core/format/pieces_sums.h"

#include <system_error>

#include "core/format/pieces_zlib.h"

namespace dolbrix::pieces::detail {

SpanSums::SpanSums(const std::uint8_t* base, bool threaded) : base_(base) {
    if (!threaded) {
        return;
    }
    try {
        worker_ = SecureThread([this] { _run(); });
    } catch (const std::system_error&) {
        // No second thread: every span is summed when it is added.
    }
}

SpanSums::~SpanSums() {
    // The worker uses this object's members, so it is joined before they go; a span being summed
    // is completed first.
    _stop();
}

void SpanSums::_stop() noexcept {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void SpanSums::_sum(Span& span) const {
    const ByteView raw(base_ + span.from, span.size);
    span.adler = adler_of(raw);
    if (span.digest) {
        span.sha = content_digest(raw);
    }
}

std::size_t SpanSums::add(std::size_t from, std::size_t size, bool digest) {
    Span span{from, size, digest};
    if (!worker_.joinable()) {
        _sum(span);
        spans_.push_back(span);
        done_ = spans_.size();
        return spans_.size() - 1;
    }
    std::size_t at = 0;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        spans_.push_back(span);
        at = spans_.size() - 1;
    }
    changed_.notify_all();
    return at;
}

void SpanSums::_run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        // With three spans queued and one summed, 1 < 3 wakes the worker for `spans_[1]`.
        changed_.wait(hold, [this] { return closing_ || done_ < spans_.size(); });
        if (closing_) {
            return;  // finished, or given up: what is left is not wanted
        }
        // Summed outside the lock: the list may grow (and move) meanwhile.
        Span span = spans_[done_];
        hold.unlock();
        _sum(span);
        hold.lock();
        spans_[done_] = span;
        ++done_;
        changed_.notify_all();
    }
}

const std::vector<SpanSums::Span>& SpanSums::finish() {
    if (worker_.joinable()) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return done_ == spans_.size(); });
    }
    // This refers to the live list, so a later `add` may move its elements.
    return spans_;
}

}  // namespace dolbrix::pieces::detail
