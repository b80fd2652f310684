/*
 * Sets up and tears down zlib streams whose work memory is wiped before it is freed, and feeds
 * them input in bounded pieces. Both constructors install the allocator hooks, then keep the init
 * result, which tells the destructor whether there is a stream to end. The allocator stores each
 * block's size just ahead of the address zlib gets, because zlib's free hook is passed no length.
 */
#include "core/codec/zlib_stream.h"

#include "core/call_size.h"
#include "core/memory/secure_buffer.h"
#include "core/memory/zlib_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace dolbrix::codec {
namespace {

// Must run before the init call, which already allocates through these hooks.
void use_cleansing_allocator(z_stream& strm) noexcept {
    strm.zalloc = zlib_secure_alloc;
    strm.zfree = zlib_secure_free;
    strm.opaque = Z_NULL;
}

}  // namespace

ZlibStream::ZlibStream(Inflate how) noexcept : inflating_(true) {
    use_cleansing_allocator(strm_);
    init_result_ = inflateInit2(&strm_, how.window_bits);
}

ZlibStream::ZlibStream(Deflate how) noexcept : inflating_(false) {
    use_cleansing_allocator(strm_);
    init_result_ =
        deflateInit2(&strm_, how.level, Z_DEFLATED, how.window_bits, 8, Z_DEFAULT_STRATEGY);
}

ZlibStream::~ZlibStream() {
    // A failed init leaves no zlib state to end.
    if (!ok()) {
        return;
    }
    if (inflating_) {
        inflateEnd(&strm_);
    } else {
        deflateEnd(&strm_);
    }
}

void feed_input(z_stream& strm, ByteView data, std::size_t& pos) noexcept {
    // Input zlib has not taken yet must stay in place: replacing next_in would drop it.
    if (strm.avail_in != 0 || pos >= data.size()) {
        return;
    }
    const std::size_t n = std::min(MAX_CALL_BYTES, data.size() - pos);
    // zlib never writes through next_in; its type only lacks the const.
    strm.next_in = const_cast<Bytef*>(data.data() + pos);
    strm.avail_in = static_cast<uInt>(n);
    pos += n;
}

}  // namespace dolbrix::codec

namespace dolbrix {

// Each block carries its size in a 16-byte prefix (keeps malloc's 16-byte alignment).
void* zlib_secure_alloc(void* /*opaque*/, unsigned items, unsigned size) {
    constexpr std::size_t kPrefix = 16;
    const std::size_t n = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
    auto* block = static_cast<unsigned char*>(std::malloc(n + kPrefix));
    if (block == nullptr) {
        return Z_NULL;
    }
    *reinterpret_cast<std::size_t*>(block) = n;
    return block + kPrefix;
}

void zlib_secure_free(void* /*opaque*/, void* address) {
    constexpr std::size_t kPrefix = 16;
    if (address == Z_NULL) {
        return;
    }
    auto* block = static_cast<unsigned char*>(address) - kPrefix;
    // Read before the wipe, which clears the prefix too: 10 items of 20 bytes give n = 200 and 216
    // bytes wiped.
    const std::size_t n = *reinterpret_cast<std::size_t*>(block);
    secure_wipe(block, n + kPrefix);
    std::free(block);
}

}  // namespace dolbrix
