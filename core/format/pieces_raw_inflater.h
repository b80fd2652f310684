#pragma once
// The two parts of the stream reader that deal with zlib itself: a cursor over the stream as it
// arrives in spans, and a raw inflater that stops at every block boundary. Used only by
// stream_reader.cpp and pieces_points.cpp.

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "core/call_size.h"
#include "core/codec/zlib_stream.h"
#include "core/format/pieces.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix::pieces::detail {

// The zlib stream as it arrives in spans: its two header bytes, the raw deflate data between, and
// the four trailer bytes, each handed out apart.
class StreamCursor {
  public:
    StreamCursor(std::uint64_t size, const StreamSource& next) : size_(size), next_(next) {}

    // Copies the next `n` bytes (for the header and the trailer); false at an early end.
    bool read(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            if (pending_.empty() && !fetch()) {
                return false;
            }
            const std::size_t take = std::min(n, pending_.size());
            std::memcpy(out, pending_.data(), take);
            consume(take);
            out += take;
            n -= take;
        }
        return true;
    }

    // The next span of raw deflate data, none once the trailer is reached.
    ByteView take_raw() {
        const std::uint64_t raw_end = size_ - 4;
        if (pos_ >= raw_end || (pending_.empty() && !fetch())) {
            return {};
        }
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(
            {pending_.size(), raw_end - pos_, std::uint64_t{MAX_CALL_BYTES}}));
        const ByteView out = pending_.first(take);
        consume(take);
        last_take_ = take;
        return out;
    }

    // Gives back the last `n` bytes of the span take_raw handed out last, with nothing asked of
    // the cursor since: they are handed out again.
    void unread(std::size_t n) {
        assert(n <= last_take_);
        pending_ = ByteView(pending_.data() - n, pending_.size() + n);
        pos_ -= n;
        last_take_ = 0;
    }

    // Whether the source ended exactly at the stream's end.
    bool at_exact_end() { return pos_ == size_ && pending_.empty() && !fetch(); }

  private:
    bool fetch() {
        pending_ = next_();
        return !pending_.empty();
    }
    void consume(std::size_t n) {
        pending_ = pending_.subspan(n);
        pos_ += n;
        last_take_ = 0;
    }

    std::uint64_t size_;
    const StreamSource& next_;
    ByteView pending_;
    std::uint64_t pos_ = 0;
    std::size_t last_take_ = 0;
};

class RawInflater {
  public:
    explicit RawInflater(StreamCursor& cursor) : cursor_(cursor) {}
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    bool ok() const noexcept { return stream_.ok(); }
    // Raw deflate bytes consumed so far.
    std::uint64_t in_pos() const noexcept { return fetched_ - strm_.avail_in; }

    // From now on, keeps a copy of the input consumed (the deflated bytes of a piece).
    void start_recording() {
        record_.clear();
        mark_ = strm_.next_in;
        recording_ = true;
    }
    void stop_recording() {
        recording_ = false;
        record_.clear();
    }

    // Fills out[0, n) exactly; false when the stream ends or fails first.
    bool produce(std::uint8_t* out, std::size_t n) {
        for (std::size_t done = 0; done < n;) {
            std::size_t made = 0;
            const int rc = produce_step(out + done, n - done, made);
            done += made;
            if (rc != Z_OK && !(rc == Z_BUF_ERROR && more_input_)) {
                return false;  // the end, an error, or no progress possible
            }
        }
        return true;
    }

    // Passes blocks that produce nothing (the rest of the head's last block, a flush's empty
    // stored block) until exactly `target` raw bytes are consumed, where a block must end on a
    // byte boundary with more blocks to come. False for anything else: data that would produce
    // output, or a boundary that lies elsewhere.
    //
    // After inflate(Z_BLOCK), zlib reports in `data_type`: bit 7 (128) when it stopped right
    // after a block's end code (or the header), bit 6 (64) when the block being decoded is the
    // last, and in the low bits the number of bits of the last input byte not yet used (the mask
    // 63 also takes in bits that zlib leaves clear). Only a few blocks that produce nothing may
    // stand before the boundary, hence the small limit.
    bool pass_to(std::uint64_t target) {
        for (int step = 0; step < 8; ++step) {
            const int dt = strm_.data_type;
            if (in_pos() == target && (dt & 128) != 0 && (dt & 64) == 0 && (dt & 63) == 0) {
                return true;
            }
            if (in_pos() > target || !advance_without_output()) {
                return false;
            }
        }
        return false;
    }
    // Passes the final, empty block: true when the raw data ends here with nothing left over.
    // As above, only a few calls without output may stand between the last piece and the
    // stream's end; a call that neither consumes input nor can be given more means no end.
    bool finish() {
        for (int step = 0; step < 8; ++step) {
            std::uint8_t dummy = 0;
            strm_.next_out = &dummy;
            strm_.avail_out = 0;
            const std::uint64_t before = in_pos();
            const int rc = this->step();
            if (rc == Z_STREAM_END) {
                return strm_.avail_in == 0 && cursor_.take_raw().empty();
            }
            if ((rc != Z_OK && rc != Z_BUF_ERROR) ||
                (in_pos() == before && !more_input_ && step > 0)) {
                return false;
            }
        }
        return false;
    }

    // One inflate call into out[0, n) that stops at the next block boundary: the bytes made in
    // `made` and zlib's result; a stall that more input cures is tried again.
    int produce_step(std::uint8_t* out, std::size_t n, std::size_t& made) {
        for (;;) {
            strm_.next_out = out;
            strm_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, MAX_CALL_BYTES));
            const uInt room = strm_.avail_out;
            const int rc = step();
            made = room - strm_.avail_out;
            if (rc == Z_BUF_ERROR && more_input_ && made == 0) {
                continue;
            }
            return rc;
        }
    }
    // zlib's report after the last call (see pass_to).
    int data_type() const noexcept { return strm_.data_type; }
    // The output that the data to come may refer to: its last 32 KiB at most.
    SecureBytes window() {
        SecureBytes out(std::size_t{1} << MAX_WBITS);
        uInt size = 0;
        if (inflateGetDictionary(&strm_, out.data(), &size) != Z_OK) {
            size = 0;
        }
        out.resize(size);
        return out;
    }
    // The input consumed since recording began, taken away; recording goes on from here, with
    // the last byte taken kept first when `keep_last` (its last bits are still to be used).
    SecureBytes take_recorded(bool keep_last) {
        keep_consumed();
        SecureBytes taken;
        taken.swap(record_);
        if (keep_last && !taken.empty()) {
            record_.push_back(taken.back());
        }
        return taken;
    }

    // The input fetched but not yet consumed, given back to the cursor: the next call fetches
    // anew.
    void give_back_unconsumed() {
        keep_consumed();
        cursor_.unread(strm_.avail_in);
        fetched_ -= strm_.avail_in;
        strm_.avail_in = 0;
        mark_ = strm_.next_in;
    }

  private:
    // One inflate call, with input fetched first when none is left. `more_input_` tells whether
    // a stall (Z_BUF_ERROR) can be cured by calling again.
    int step() {
        if (strm_.avail_in == 0) {
            keep_consumed();
            const ByteView in = cursor_.take_raw();
            strm_.next_in = const_cast<Bytef*>(in.data());
            strm_.avail_in = static_cast<uInt>(in.size());
            fetched_ += in.size();
            mark_ = strm_.next_in;
        }
        more_input_ = false;
        const uInt before = strm_.avail_in;
        const int rc = inflate(&strm_, Z_BLOCK);
        more_input_ = strm_.avail_in == 0 && (before > 0 || rc != Z_BUF_ERROR);
        return rc;
    }

    void keep_consumed() {
        if (recording_ && strm_.next_in != mark_) {
            record_.insert(record_.end(), mark_, static_cast<const Bytef*>(strm_.next_in));
        }
        mark_ = strm_.next_in;
    }

    bool advance_without_output() {
        std::uint8_t dummy = 0;
        strm_.next_out = &dummy;
        strm_.avail_out = 0;
        const std::uint64_t before = in_pos();
        const int before_type = strm_.data_type;
        const int rc = step();
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return false;
        }
        return in_pos() != before || strm_.data_type != before_type || more_input_;
    }

    StreamCursor& cursor_;
    codec::ZlibStream stream_{codec::ZlibStream::Inflate{-MAX_WBITS}};
    z_stream& strm_ = *stream_;
    bool more_input_ = false;
    std::uint64_t fetched_ = 0;
    bool recording_ = false;
    const Bytef* mark_ = nullptr;
    SecureBytes record_;
};

}  // namespace dolbrix::pieces::detail
