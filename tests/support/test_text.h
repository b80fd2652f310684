#pragma once
// Small helpers that many tests share: the message an operation fails with, bytes as text, and
// the SHA-256 of bytes in hex.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace dolbrix::testing {

// Runs `f` and returns the message of the exception of type E it throws. Anything else thrown,
// or nothing at all, is a test failure (and gives "<other: ...>" or "<none>").
template <class E>
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception: " << e.what();
        return std::string("<other: ") + e.what() + ">";
    }
    ADD_FAILURE() << "nothing thrown";
    return "<none>";
}

// The bytes of any byte container as a string, for comparisons that print readably.
template <class Buffer>
std::string text_of(const Buffer& bytes) {
    return {bytes.begin(), bytes.end()};
}

// SHA-256 of `bytes`, in lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace dolbrix::testing
