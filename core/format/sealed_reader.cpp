/*
 * A worker thread decrypts the payload in place and trades buffer indices with the caller through
 * two lists under one mutex: `free_` holds what the worker may fill, `filled_` what `next` hands
 * out in file order. When the caller falls behind, `free_` runs dry and the worker waits, so
 * memory stays at a fixed number of spans. The caller takes spans until an empty one, then calls
 * `finish`, which joins the worker and gives the outcome.
 */
#include "core/format/sealed_reader.h"

#include "core/io/fd_io.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace dolbrix {
namespace {

constexpr int kBuffers = 4;

// Reads exactly `size` bytes at `offset`: the count read (less at the file's end), or -errno.
long long read_at(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    const ssize_t n = io::pread_full(fd, out, size, offset);
    // Negated, errno shares one return value with the byte count; `run` turns the sign back.
    return n < 0 ? -static_cast<long long>(errno) : static_cast<long long>(n);
}

}  // namespace

SealedReader::SealedReader(int fd, std::uint64_t offset, std::uint64_t size, ByteView nonce,
                           ByteView key, ByteView aad)
    : fd_(fd), offset_(offset), size_(size), opener_(nonce, key, aad) {
    buffers_.resize(kBuffers);
    for (int i = 0; i < kBuffers; ++i) {
        buffers_[static_cast<std::size_t>(i)].resize(SPAN_SIZE);
        free_.push_back(i);
    }
    // Started last, because the worker uses the buffers and the free list at once.
    thread_ = SecureThread([this] { produce(); });
}

SealedReader::~SealedReader() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so a worker about to wait cannot miss the wake-up. It is looked
            // at only when a buffer is taken, so a read under way completes first.
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

ByteView SealedReader::next() {
    std::unique_lock lock(mutex_);
    if (held_ >= 0) {
        free_.push_back(held_);
        held_ = -1;
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return !filled_.empty() || done_; });
    // Spans filled before the worker ended still go out; only then does `done_` yield the empty
    // span.
    if (filled_.empty()) {
        return {};
    }
    const auto [index, length] = filled_.front();
    filled_.pop_front();
    held_ = index;
    return ByteView(buffers_[static_cast<std::size_t>(index)].data(), length);
}

SealedReader::Result SealedReader::finish() {
    {
        std::lock_guard lock(mutex_);
        // From here the worker returns each buffer to `free_` itself, so it reaches the tag with
        // nobody taking spans.
        draining_ = true;
        if (held_ >= 0) {
            free_.push_back(held_);
            held_ = -1;
        }
        for (const auto& span : filled_) {
            free_.push_back(span.first);
        }
        filled_.clear();
    }
    changed_.notify_all();
    thread_.join();
    // The join makes the worker's writes to `failure_` and `result_` visible here without the
    // mutex.
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    return result_;
}

int SealedReader::take_free_buffer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
    if (stop_) {
        return -1;
    }
    const int index = free_.back();
    free_.pop_back();
    return index;
}

void SealedReader::produce() noexcept {
    try {
        run();
    } catch (...) {
        // An exception leaving the thread would terminate the process, so it is kept for `finish`
        // to rethrow.
        failure_ = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        // Set on failure too, or `next` would wait forever.
        done_ = true;
    }
    changed_.notify_all();
}

void SealedReader::run() {
    for (std::uint64_t pos = 0; pos < size_;) {
        const int index = take_free_buffer();
        if (index < 0) {
            return;
        }
        SecureBytes& buffer = buffers_[static_cast<std::size_t>(index)];
        // With 2.5 MiB of ciphertext the lengths are 1 MiB, 1 MiB and 0.5 MiB.
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(SPAN_SIZE, size_ - pos));
        const long long n = read_at(fd_, buffer.data(), length, offset_ + pos);
        if (n < 0 || static_cast<std::size_t>(n) < length) {
            result_ = n < 0 ? Result{Outcome::read_error, static_cast<int>(-n)} : Result{};
            std::lock_guard lock(mutex_);
            free_.push_back(index);
            return;
        }
        opener_.update(buffer.data(), buffer.data(), length);
        pos += length;
        {
            std::lock_guard lock(mutex_);
            if (draining_) {
                free_.push_back(index);
            } else {
                filled_.emplace_back(index, length);
            }
        }
        changed_.notify_all();
    }
    // The tag, and nothing after it.
    std::uint8_t tail[CryptoManager::TAG_SIZE + 1];
    // Asks for 17 bytes: exactly 16 means the file ends with the tag, while fewer or 17 give the
    // default outcome, `short_file`.
    const long long n = read_at(fd_, tail, sizeof tail, offset_ + size_);
    if (n < 0) {
        result_ = Result{Outcome::read_error, static_cast<int>(-n)};
        return;
    }
    if (n != static_cast<long long>(CryptoManager::TAG_SIZE)) {
        result_ = Result{};  // the file is not the length it had
        return;
    }
    result_ =
        Result{opener_.finish(ByteView(tail, CryptoManager::TAG_SIZE)) ? Outcome::authentic
                                                                       : Outcome::tag_mismatch};
}

}  // namespace dolbrix
