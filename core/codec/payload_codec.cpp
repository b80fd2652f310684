/*
 * Converts the vault payload between compressed bytes, index text and JSON values. compress and
 * decompress drive zlib in bounded steps over cleansing buffers, and decompress inflates twice:
 * once to measure against the limit, once to fill a buffer of exactly that size. parse_json feeds
 * the JSON library's events to a JsonBuilder and may read the text again with oversized integers
 * masked; append_json writes a value back through a serializer whose storage is wiped. Failures of
 * zlib and the JSON library are rethrown as this codec's own errors or as standard exceptions.
 */
#include "core/codec/payload_codec.h"

#include "core/call_size.h"

#include "core/codec/json_build.h"
#include "core/codec/json_numbers.h"
#include "core/codec/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <unistd.h>

namespace dolbrix::codec {
namespace {

// ---- zlib -----------------------------------------------------------------------------------

[[noreturn]] void decompress_failure(const std::string& what) {
    throw DecompressionError("Failed to decompress vault payload: " + what);
}

std::string zlib_text(const z_stream& strm, int rc) {
    // zlib's own message is the more exact one, but it is not set for every error, so the code
    // serves as fallback.
    if (strm.msg != nullptr) {
        return strm.msg;
    }
    switch (rc) {
        case Z_MEM_ERROR:
            return "out of memory";
        case Z_NEED_DICT:
            return "the stream asks for a preset dictionary";
        case Z_DATA_ERROR:
            return "invalid or damaged data";
        case Z_STREAM_ERROR:
            return "inconsistent stream state";
        default:
            return "zlib error " + std::to_string(rc);
    }
}

// Good for one run only: the stream is not reset afterwards, so decompress makes a new object for
// each pass. stream_ must stay declared before strm_, which is bound to it.
class Inflater {
  public:
    Inflater() {
        if (!stream_.ok()) {
            decompress_failure(zlib_text(strm_, stream_.init_result()));
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // One pass over `in`. With `out` == nullptr the output goes to a scratch buffer and is only
    // counted; the pass stops as soon as more than `limit` bytes came out. Otherwise the output
    // fills out[0, limit) exactly. Returns the number of bytes produced.
    std::size_t run(ByteView in, std::uint8_t* out, std::size_t limit) {
        SecureBytes scratch;
        if (out == nullptr) {
            scratch.resize(64 * 1024);
        }
        std::uint8_t dummy = 0;  // zlib wants a non-null next_out even with no room
        std::size_t in_pos = 0;
        std::size_t out_pos = 0;  // bytes handed to zlib as room (exact mode)
        std::size_t produced = 0;
        std::size_t given = 0;  // size of the current output window
        // Starting with no room makes the first turn of the loop set up the first window through
        // the same branch as the later ones.
        strm_.next_out = &dummy;
        strm_.avail_out = 0;
        for (;;) {
            feed_input(strm_, in, in_pos);
            if (strm_.avail_out == 0) {
                // A window is counted once it is full; the last, partly filled one is counted at
                // the end of the stream.
                produced += given;
                given = 0;
                if (out == nullptr) {
                    // Tested between windows, so up to one scratch buffer beyond the limit may be
                    // inflated first. With a limit of 100000, two full windows make 131072 and the
                    // pass fails here.
                    if (produced > limit) {
                        decompress_failure("the payload inflates to more than " +
                                           std::to_string(limit) + " bytes");
                    }
                    strm_.next_out = scratch.data();
                    given = scratch.size();
                } else if (out_pos < limit) {
                    given = std::min(MAX_CALL_BYTES, limit - out_pos);
                    strm_.next_out = out + out_pos;
                    out_pos += given;
                } else {
                    // With all room used, inflate is still called, because the end of the stream
                    // and its checksum may remain to be read without producing output.
                    strm_.next_out = &dummy;
                }
                strm_.avail_out = static_cast<uInt>(given);
            }
            const uInt in_before = strm_.avail_in;
            const uInt out_before = strm_.avail_out;
            const int rc = inflate(&strm_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                produced += given - strm_.avail_out;
                // Both tests are needed: input may be left in the piece zlib holds or may not have
                // been handed over yet.
                if (strm_.avail_in != 0 || in_pos < in.size()) {
                    decompress_failure("unexpected data after the end of the zlib stream");
                }
                // The last window has not been through the test above: 65536 bytes plus 40000 in
                // the second window exceed a limit of 100000 only here.
                if (out == nullptr && produced > limit) {
                    decompress_failure("the payload inflates to more than " +
                                       std::to_string(limit) + " bytes");
                }
                return produced;
            }
            if (rc == Z_OK) {
                continue;
            }
            if (rc == Z_BUF_ERROR) {
                // No progress was possible: either the input ended inside the stream, or (exact
                // mode) the stream wants more room than the first pass measured.
                if (strm_.avail_in == 0 && in_pos >= in.size()) {
                    decompress_failure("the zlib stream is truncated");
                }
                if (strm_.avail_out == 0 && out != nullptr && out_pos >= limit) {
                    decompress_failure("the stream inflated inconsistently");
                }
                // zlib had both input and room and used neither, so another turn would change
                // nothing and the loop would never end. In the remaining cases the next turn
                // supplies what was lacking.
                if (in_before == strm_.avail_in && out_before == strm_.avail_out &&
                    out_before != 0 && in_before != 0) {
                    decompress_failure(zlib_text(strm_, rc));
                }
                continue;
            }
            decompress_failure(zlib_text(strm_, rc));
        }
    }

  private:
    ZlibStream stream_{ZlibStream::Inflate{MAX_WBITS}};
    z_stream& strm_ = *stream_;
};

// ---- JSON -----------------------------------------------------------------------------------

// Lets the JSON serializer write straight into a cleansing buffer.
class SecureOutput final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    // Keeps only a reference, so the buffer must outlive this object; text is appended after
    // whatever the buffer already holds.
    explicit SecureOutput(SecureBytes& out) : out_(out) {}
    void write_character(char c) override { out_.push_back(static_cast<std::uint8_t>(c)); }
    void write_characters(const char* s, std::size_t length) override {
        out_.insert(out_.end(), reinterpret_cast<const std::uint8_t*>(s),
                    reinterpret_cast<const std::uint8_t*>(s) + length);
    }

  private:
    SecureBytes& out_;
};

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
std::string without_json_prefix(const char* what) {
    std::string text(what);
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    return text;
}

std::string hex_byte(std::uint8_t b) {
    // Room for "0x", two digits and the terminator; 10 gives "0x0A".
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(b));
    return buf;
}

}  // namespace

SecureBytes compress(ByteView data) {
    ZlibStream stream(ZlibStream::Deflate{Z_DEFAULT_COMPRESSION, MAX_WBITS});
    z_stream& strm = *stream;
    int rc = stream.init_result();
    if (rc != Z_OK) {
        // Lack of memory is passed on as bad_alloc, so that callers can tell it from a zlib
        // failure.
        if (rc == Z_MEM_ERROR) {
            throw std::bad_alloc();
        }
        throw std::runtime_error("Failed to compress vault payload: " + zlib_text(strm, rc));
    }
    SecureBytes out(static_cast<std::size_t>(deflateBound(&strm, data.size())));
    std::size_t in_pos = 0;
    std::size_t out_given = 0;  // bytes of `out` handed to zlib so far
    for (;;) {
        feed_input(strm, data, in_pos);
        if (strm.avail_out == 0) {
            if (out_given == out.size()) {
                out.resize(out.size() + 64 * 1024);  // never needed within deflateBound
            }
            const std::size_t n = std::min(MAX_CALL_BYTES, out.size() - out_given);
            strm.next_out = out.data() + out_given;
            strm.avail_out = static_cast<uInt>(n);
            out_given += n;
        }
        // Z_FINISH may be given only once all input has been handed over, and must then be
        // repeated until the stream ends. Empty data starts with it at once and still yields a
        // complete stream.
        const int flush = (in_pos == data.size()) ? Z_FINISH : Z_NO_FLUSH;
        rc = deflate(&strm, flush);
        if (rc == Z_STREAM_END) {
            break;
        }
        // Z_BUF_ERROR only says that this call could make no progress; the next turn offers more
        // room.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            throw std::runtime_error("Failed to compress vault payload: " + zlib_text(strm, rc));
        }
    }
    out.resize(out_given - strm.avail_out);  // shrinking keeps the block; it is cleansed on release
    return out;
}

// Measuring first costs a second inflation, but max_size is enforced before the output is
// allocated, and the buffer never has to grow and be copied. The inner block ends the first stream
// before that allocation.
SecureBytes decompress(ByteView data, std::size_t max_size) {
    std::size_t size = 0;
    {
        Inflater counting;
        size = counting.run(data, nullptr, max_size);
    }
    SecureBytes out;
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        decompress_failure("not enough memory for " + std::to_string(size) + " bytes");
    } catch (const std::length_error&) {
        decompress_failure("not enough memory for " + std::to_string(size) + " bytes");
    }
    Inflater filling;
    std::uint8_t dummy = 0;
    // An empty vector's data() may be null, and a null pointer would switch run to counting mode,
    // hence the dummy for size 0.
    const std::size_t got = filling.run(data, size == 0 ? &dummy : out.data(), size);
    if (got != size) {
        decompress_failure("the stream inflated inconsistently");
    }
    return out;
}

std::size_t default_max_payload_size() noexcept {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1; the limit is then 4 GiB. Otherwise it is half the physical
    // memory, so 16 GiB of memory allows 8 GiB.
    if (pages <= 0 || page_size <= 0) {
        return std::size_t{4} << 30;
    }
    const unsigned long long total =
        static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
    return static_cast<std::size_t>(
        std::min<unsigned long long>(total / 2, std::numeric_limits<std::size_t>::max() / 2));
}

// Throws at the first bad sequence and names its start byte and offset, even when a later byte of
// the sequence is at fault.
void check_utf8(ByteView text) {
    const auto fail = [&](std::size_t pos, const char* reason) {
        throw Utf8Error("Invalid UTF-8 in vault metadata: byte " + hex_byte(text[pos]) +
                            " at offset " + std::to_string(pos) + " (" + reason + ")",
                        ErrorReason::damaged);
    };
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = text[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        // The narrowed bounds apply to the second byte alone; later ones take the full 0x80 to
        // 0xBF. E0 80 80 fails because 0x80 is below 0xA0, and ED A0 80, which would be the
        // surrogate U+D800, because 0xA0 is above 0x9F.
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) {
                lo = 0xA0;  // no overlong forms
            } else if (b == 0xED) {
                hi = 0x9F;  // no surrogates
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) {
                lo = 0x90;  // no overlong forms
            } else if (b == 0xF4) {
                hi = 0x8F;  // nothing above U+10FFFF
            }
        } else {
            // Reached for stray continuation bytes, for 0xC0 and 0xC1, which could only start
            // overlong forms, and for 0xF5 and up. As fail throws, len is not 0 below.
            fail(i, "invalid start byte");
        }
        for (std::size_t k = 1; k < len; ++k) {
            // Tested before the byte is read: a text ending in E2 82 fails here at k = 2.
            if (i + k >= n) {
                fail(i, "unexpected end of data");
            }
            const std::uint8_t c = text[i + k];
            const std::uint8_t min = (k == 1) ? lo : 0x80;
            const std::uint8_t max = (k == 1) ? hi : 0xBF;
            if (c < min || c > max) {
                fail(i, "invalid continuation byte");
            }
        }
        i += len;
    }
}

// Writes straight into out, so when a string is refused the text written before it stays there,
// and the caller must not use it.
void append_json(const IndexJson& value, SecureBytes& out) {
    try {
        // The serializer escapes each string through a buffer of its own, inside the object and
        // so on this stack frame: the object is built in storage that is wiped once it is gone,
        // or the end of the last name written would stay on the stack.
        using Serializer = nlohmann::detail::serializer<IndexJson>;
        alignas(Serializer) unsigned char storage[sizeof(Serializer)];
        struct Scrub {
            Serializer* serializer;
            unsigned char* storage;
            // Runs on a throw too. The destructor comes first because it still needs the members
            // that the wipe overwrites.
            ~Scrub() {
                serializer->~Serializer();
                secure_wipe(storage, sizeof(Serializer));
            }
        };
        const auto output = std::make_shared<SecureOutput>(out);
        const Scrub scrub{new (storage) Serializer(output, ' ', IndexJson::error_handler_t::strict),
                          storage};
        write_json(value, *scrub.serializer, *output, /*indent=*/-1);
    } catch (const IndexJson::type_error& e) {
        // 316: a string that is not UTF-8. Every other type error is impossible for dump.
        throw Utf8Error("Cannot write vault metadata: " + without_json_prefix(e.what()));
    }
}

IndexJson parse_json(ByteView text, std::vector<RepeatedMember>* repeated, std::size_t max_memory,
                     Entries entries) {
    // Refused by length alone, before any parsing work or memory is spent on the text.
    if (text.size() > MAX_INDEX_TEXT) {
        throw JsonError("Invalid vault metadata: the index text is longer than " +
                        std::to_string(MAX_INDEX_TEXT) + " bytes");
    }
    BigIntegerReader big_integers(text);
    const std::size_t repeats_before = repeated != nullptr ? repeated->size() : 0;
    for (;;) {
        // Each attempt starts with a fresh builder, so nothing half built by a refused parse
        // reaches the result; restart likewise sets the count of doubles back to match the text's
        // beginning.
        JsonBuilder builder(repeated, &big_integers, max_memory, entries);
        big_integers.restart();
        const ByteView input = big_integers.text();
        try {
            IndexJson::sax_parse(input.begin(), input.end(), &builder);
            return builder.take();
        } catch (const IndexJson::exception& e) {
            // 406: a number beyond a double's range. When big integer literals are to blame,
            // the text is read again with them masked.
            if (e.id == 406 && big_integers.mask()) {
                if (repeated != nullptr) {
                    // The refused attempt may have recorded repeats that the next one will find
                    // again; those the caller already had are kept.
                    repeated->resize(repeats_before);
                }
                continue;
            }
            // Masking keeps each literal's length, so a position in the message also fits the
            // original text.
            throw JsonError("Invalid vault metadata: " + without_json_prefix(e.what()));
        }
    }
}

}  // namespace dolbrix::codec
