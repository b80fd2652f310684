#pragma once
// Writing behind the producer: spans are gathered into a few large buffers, and a second thread
// hands each full buffer to the writer, in order, while the producer fills the next. A vault's
// save encrypts one buffer while the one before goes to the file. The writer is called from that
// thread only, one call at a time; its failure is rethrown to the producer at its next call.
// Where no thread can be started, each buffer is written when full, on the producer's thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "core/memory/secure_buffer.h"
#include "core/memory/secure_thread.h"

namespace dolbrix::io {

class WriteBehind {
  public:
    using Writer = std::function<void(ByteView)>;

    WriteBehind(Writer writer, std::size_t buffer_size, std::size_t buffer_count = 3);
    // Stops without writing what is left (a failed save): waits for the write under way.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Room in the current buffer (never empty): fill some of it, then `commit` as much.
    std::span<std::uint8_t> room();
    void commit(std::size_t n);
    // Copies `data` in, buffer by buffer.
    void append(ByteView data);
    // Writes everything committed and waits for it; rethrows a failure of the writer.
    void finish();

  private:
    void _run();
    void _hand_over();        // queues the current buffer and takes a free one
    void _rethrow_failure();  // under the caller's lock

    Writer writer_;
    std::vector<Bytes> buffers_;
    std::size_t current_ = 0;  // the buffer being filled
    std::size_t used_ = 0;     // bytes committed to it

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> free_;
    std::vector<std::pair<std::size_t, std::size_t>> queued_;  // (buffer, bytes), oldest first
    bool writing_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    SecureThread thread_;
};

}  // namespace dolbrix::io
