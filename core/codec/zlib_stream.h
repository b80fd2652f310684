#pragma once
// A zlib stream set up with the cleansing allocator (its windows and tables hold plaintext) and
// ended when it goes. zlib keeps a pointer back to the z_stream, so one never moves.

#include <zlib.h>

#include <cstddef>

#include "core/memory/secure_buffer.h"

namespace dolbrix::codec {

class ZlibStream {
  public:
    // inflateInit2 with `window_bits` (MAX_WBITS: a zlib stream; -MAX_WBITS: raw deflate data).
    struct Inflate {
        int window_bits = MAX_WBITS;
    };
    // deflateInit2 at `level` with `window_bits`, memory level 8 and the default strategy, as
    // deflateInit does for a zlib stream.
    struct Deflate {
        int level = Z_DEFAULT_COMPRESSION;
        int window_bits = MAX_WBITS;
    };

    explicit ZlibStream(Inflate how) noexcept;
    explicit ZlibStream(Deflate how) noexcept;
    ~ZlibStream();
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;

    // What the set-up returned: Z_OK, or the failure (the stream is then not to be used; each
    // caller reports it in its own way).
    int init_result() const noexcept { return init_result_; }
    bool ok() const noexcept { return init_result_ == Z_OK; }

    z_stream& operator*() noexcept { return strm_; }
    z_stream* operator->() noexcept { return &strm_; }
    z_stream* get() noexcept { return &strm_; }

  private:
    z_stream strm_{};
    bool inflating_;
    int init_result_;
};

// Once zlib has taken all the input it was given, hands it the next part of `data` from `pos` (at
// most MAX_CALL_BYTES, as zlib counts in uInt) and moves `pos` past it.
void feed_input(z_stream& strm, ByteView data, std::size_t& pos) noexcept;

}  // namespace dolbrix::codec
