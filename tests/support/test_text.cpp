/*
 * Converts hex text to bytes, and hashes bytes into hex text through OpenSSL.
 */
#include "support/test_text.h"

#include <algorithm>
#include <cstdint>

#include <openssl/evp.h>

namespace dolbrix::testing {

Bytes hex(std::string text) {
    std::erase(text, ' ');
    Bytes out;
    // Takes two digits at a time; "0aff" gives 0x0a, 0xff. Text that is not hex makes stoul throw.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: 0x3f becomes "3", then "f".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

}  // namespace dolbrix::testing
