#pragma once
// Small helpers that many tests share: the message an operation fails with, bytes as text,
// bytes written in hex, and the SHA-256 of bytes in hex.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "core/memory/secure_buffer.h"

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

// "0001 ff" -> {0x00, 0x01, 0xff}; spaces are ignored.
Bytes hex(std::string text);

// Bytes in lower-case hex, two digits each, no spaces.
template <class Buffer>
std::string to_hex(const Buffer& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// SHA-256 of `bytes`, in lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace dolbrix::testing
