#pragma once
// The files that the save-loop helper stores, one per save: "/f<n>.bin" with bytes that depend
// only on n, so that the test can check every stored file without talking to the helper.

#include <cstdint>
#include <random>
#include <string>

namespace dolbrix::testing {

inline std::string save_loop_name(int n) {
    return "/f" + std::to_string(n) + ".bin";
}

// Incompressible, so that each save really writes its whole blob; 4 to 36 KiB.
inline std::string save_loop_content(int n) {
    std::mt19937 random(static_cast<std::uint32_t>(n) * 2654435761U + 17U);
    const std::size_t size = 4096 + static_cast<std::size_t>(n) * 7919 % 32768;
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

}  // namespace dolbrix::testing
