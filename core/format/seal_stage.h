#pragma once
// The writer's last stages: the payload stream, span by span, sealed with AES-256-GCM straight
// into write-behind buffers, so that only ciphertext is ever buffered, and handed to the file in
// the vault image's order: header, nonce, ciphertext, tag.

#include <cstddef>
#include <functional>

#include "core/crypto/gcm_stream.h"
#include "core/format/pieces.h"

namespace dolbrix::pieces {

// Writes `header` and the sealer's nonce to `file`, hands `produce` a sink that seals each span
// of the stream, then writes the tag and waits until `file` has taken everything. Two buffers of
// `buffer_size` bytes: one is sealed into while the other is written. A failure of `file` or of
// `produce` passes on.
void write_sealed_image(ByteView header, GcmSealer& sealer,
                        const std::function<void(const SpanSink&)>& produce, const SpanSink& file,
                        std::size_t buffer_size);

}  // namespace dolbrix::pieces
