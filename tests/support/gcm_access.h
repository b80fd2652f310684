#pragma once
// Test access to GcmSealer's known-nonce constructor, for known-answer vectors.

#include <memory>
#include <utility>

#include "core/crypto/gcm_stream.h"

namespace dolbrix {

struct GcmSealerTestAccess {
    static std::unique_ptr<GcmSealer> with_nonce(ByteView key, ByteView aad, Bytes nonce) {
        return std::unique_ptr<GcmSealer>(new GcmSealer(key, aad, std::move(nonce)));
    }
};

}  // namespace dolbrix
