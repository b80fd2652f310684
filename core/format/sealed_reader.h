#pragma once
// Reading a vault's sealed payload for opening: a second thread reads the file and decrypts it a
// span at a time while the caller inflates the spans before, so a large vault is never held
// whole, and reading, decryption and inflating overlap. The spans are unauthenticated until
// `finish` has checked the tag: the caller must release nothing made from them before.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "core/crypto/gcm_stream.h"
#include "core/memory/secure_buffer.h"
#include "core/memory/secure_thread.h"

namespace dolbrix {

class SealedReader {
  public:
    enum class Outcome { authentic, tag_mismatch, short_file, read_error };
    struct Result {
        Outcome outcome = Outcome::short_file;
        int error = 0;  // errno, for read_error
    };

    // The ciphertext is [offset, offset + size) of `fd`, the 16-byte tag right after it, and
    // the file ends there. Key and nonce are checked here, as CryptoManager::decrypt does.
    SealedReader(int fd, std::uint64_t offset, std::uint64_t size, ByteView nonce, ByteView key,
                 ByteView aad);
    ~SealedReader();
    SealedReader(const SealedReader&) = delete;
    SealedReader& operator=(const SealedReader&) = delete;

    // The next span of plaintext, valid until the next call; empty at the end (or where
    // reading stopped early: `finish` tells why).
    ByteView next();
    // Decrypts what the caller did not take, reads and checks the tag. Rethrows a failure of
    // the cipher itself.
    Result finish();

    static constexpr std::size_t SPAN_SIZE = std::size_t{1} << 20;

  private:
    void produce() noexcept;
    void run();
    int take_free_buffer();

    const int fd_;
    const std::uint64_t offset_;
    const std::uint64_t size_;
    GcmOpener opener_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SecureBytes> buffers_;
    std::vector<int> free_;
    std::deque<std::pair<int, std::size_t>> filled_;
    int held_ = -1;          // the buffer of the span last handed out
    bool draining_ = false;  // the caller takes no more spans
    bool stop_ = false;      // give up at once
    bool done_ = false;
    Result result_;
    std::exception_ptr failure_;
    SecureThread thread_;
};

}  // namespace dolbrix
