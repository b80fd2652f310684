// Writing behind the producer: the writer sees every byte in order, whatever the spans and the
// buffers' size, and its failure reaches the producer and stops all writing after it.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/io/write_behind.h"

namespace dolbrix::io {
namespace {

// The view owns nothing. A temporary string passed to it lives until the end of the full
// statement, so such a view must not be stored.
ByteView view_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The cases cover spans that are smaller than a buffer, exactly fill it, run over many buffers or
// are empty, and a producer that gives nothing at all.
TEST(WriteBehind, TheWriterGetsEveryByteInOrder) {
    const struct {
        std::size_t buffer_size;
        std::size_t buffers;
        std::vector<std::size_t> spans;
    } cases[] = {
        {7, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {7, 3, {7, 7, 7}},
        {4096, 3, {100000, 1, 0, 5000}},
        {1, 2, {3, 0, 2}},
        {64, 3, {}},
    };
    for (const auto& c : cases) {
        std::string expected;
        std::string written;
        std::size_t calls = 0;
        {
            WriteBehind out(
                [&](ByteView part) {
                    EXPECT_LE(part.size(), c.buffer_size);
                    EXPECT_FALSE(part.empty());
                    written.append(part.begin(), part.end());
                    ++calls;
                },
                c.buffer_size, c.buffers);
            char next = 'a';
            for (const std::size_t n : c.spans) {
                std::string span;
                for (std::size_t i = 0; i < n; ++i) {
                    // The letters run on from one span to the next, so a lost, repeated or swapped
                    // part shows in the comparison.
                    span.push_back(next);
                    next = next == 'z' ? 'a' : static_cast<char>(next + 1);
                }
                expected += span;
                // Half through append, half filled in place.
                const std::size_t half = span.size() / 2;
                out.append(view_of(span.substr(0, half)));
                // The free room may be smaller than what is left of the span, so filling in place
                // takes as many rounds as needed, each committing just what it copied.
                for (std::size_t at = half; at < span.size();) {
                    const std::span<std::uint8_t> room = out.room();
                    ASSERT_FALSE(room.empty());
                    const std::size_t k = std::min(room.size(), span.size() - at);
                    std::copy(span.begin() + static_cast<std::ptrdiff_t>(at),
                              span.begin() + static_cast<std::ptrdiff_t>(at + k), room.begin());
                    out.commit(k);
                    at += k;
                }
            }
            // The last buffer may be only partly full and is not written until now, so the
            // comparison has to wait for this call.
            out.finish();
            EXPECT_EQ(written, expected) << "buffer " << c.buffer_size;
        }
        // Rounded up, so every part but the last must be full: 45 bytes in buffers of 7 give 7
        // calls, the last with 3 bytes. No bytes give no call.
        EXPECT_EQ(calls, (expected.size() + c.buffer_size - 1) / c.buffer_size);
    }
}

// The data fills 25 buffers of 8 bytes but only two exist, so the producer is still appending when
// the second write fails. The error may come out of append or finish, so both stand in the try
// block.
TEST(WriteBehind, AFailureReachesTheProducerAndNothingIsWrittenAfterIt) {
    std::vector<std::size_t> calls;
    WriteBehind out(
        [&](ByteView part) {
            calls.push_back(part.size());
            if (calls.size() == 2) {
                throw std::runtime_error("disk full");
            }
        },
        8, 2);
    const std::string data(200, 'x');
    try {
        out.append(view_of(data));
        out.finish();
        FAIL() << "the failure was not passed on";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_EQ(calls.size(), 2u);
    // Calling finish again must throw again and not try the remaining data; the count below stays
    // at 2.
    EXPECT_THROW(out.finish(), std::runtime_error) << "a failed writer stays failed";
    EXPECT_EQ(calls.size(), 2u);
}

// Of 40 bytes in buffers of 16, two are full and 8 bytes remain in a third.
TEST(WriteBehind, GivingUpWithoutFinishWritesNoMore) {
    std::size_t written = 0;
    {
        WriteBehind out([&](ByteView part) { written += part.size(); }, 16, 3);
        out.append(view_of(std::string(40, 'y')));
    }
    // The two full buffers may have gone out; the last, partly filled one never does.
    EXPECT_LE(written, 32u);
    // Allows 0, 16 or 32 bytes, depending on how far the writer came; the 8 left over would break
    // the multiple.
    EXPECT_EQ(written % 16, 0u);
}

}  // namespace
}  // namespace dolbrix::io
