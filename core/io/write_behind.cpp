/*
 * Passes filled buffers from a producer to a writer thread through two index lists, free_ and
 * queued_, guarded by one mutex and one condition variable. Once constructed, current_ and used_
 * are touched without the lock, so room, commit, append and finish belong on one thread. Call
 * finish before destruction, because the destructor drops what is still queued.
 */
#include "core/io/write_behind.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <system_error>
#include <utility>

namespace dolbrix::io {

WriteBehind::WriteBehind(Writer writer, std::size_t buffer_size, std::size_t buffer_count)
    : writer_(std::move(writer)) {
    assert(buffer_size > 0 && buffer_count >= 2);
    buffers_.resize(buffer_count);
    for (std::size_t i = 0; i < buffer_count; ++i) {
        buffers_[i].resize(buffer_size);
        if (i != current_) {
            free_.push_back(i);
        }
    }
    try {
        thread_ = SecureThread([this] { _run(); });
    } catch (const std::system_error&) {
        // Written on the producer's thread instead.
    }
}

WriteBehind::~WriteBehind() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void WriteBehind::_run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [this] { return stop_ || !queued_.empty(); });
        // stop_ is tested before the queue is read, so buffers still waiting at destruction are
        // not written.
        if (stop_ || failure_) {
            return;
        }
        const auto [index, bytes] = queued_.front();
        queued_.erase(queued_.begin());
        writing_ = true;
        // The buffer is now in neither list, so the writer can read it unlocked while the producer
        // queues more.
        hold.unlock();
        std::exception_ptr failed;
        try {
            writer_(ByteView(buffers_[index]).first(bytes));
        } catch (...) {
            failed = std::current_exception();
        }
        hold.lock();
        writing_ = false;
        free_.push_back(index);
        if (failed) {
            failure_ = failed;
            queued_.clear();
        }
        changed_.notify_all();
    }
}

void WriteBehind::_rethrow_failure() {
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

void WriteBehind::_hand_over() {
    if (!thread_.joinable()) {
        writer_(ByteView(buffers_[current_]).first(used_));
        used_ = 0;
        return;
    }
    std::unique_lock<std::mutex> hold(mutex_);
    _rethrow_failure();
    queued_.emplace_back(current_, used_);
    changed_.notify_all();
    // Waits when the producer is ahead: with three buffers, one being written and two queued leave
    // none free.
    changed_.wait(hold, [this] { return failure_ || !free_.empty(); });
    _rethrow_failure();
    current_ = free_.back();
    free_.pop_back();
    used_ = 0;
}

std::span<std::uint8_t> WriteBehind::room() {
    if (used_ == buffers_[current_].size()) {
        _hand_over();
    }
    return std::span<std::uint8_t>(buffers_[current_]).subspan(used_);
}

void WriteBehind::commit(std::size_t n) {
    assert(n <= buffers_[current_].size() - used_);
    used_ += n;
}

void WriteBehind::append(ByteView data) {
    while (!data.empty()) {
        // With empty 4-byte buffers, 10 bytes go in as 4, 4 and 2; a full buffer is handed over at
        // the next room or finish.
        const std::span<std::uint8_t> space = room();
        const std::size_t n = std::min(space.size(), data.size());
        std::memcpy(space.data(), data.data(), n);
        commit(n);
        data = data.subspan(n);
    }
}

void WriteBehind::finish() {
    if (used_ > 0) {
        _hand_over();
    }
    if (!thread_.joinable()) {
        return;
    }
    std::unique_lock<std::mutex> hold(mutex_);
    // An empty queue is not enough: _run takes the entry off before writing it, and writing_
    // covers that last write.
    changed_.wait(hold, [this] { return failure_ || (queued_.empty() && !writing_); });
    _rethrow_failure();
}

}  // namespace dolbrix::io
