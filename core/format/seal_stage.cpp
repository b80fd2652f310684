/*
 * Cuts each produced span to the room left in the current write-behind buffer and encrypts it
 * straight into that room, so a span longer than the room takes several rounds.
 */
#include "core/format/seal_stage.h"

#include <algorithm>

#include "core/io/write_behind.h"

namespace dolbrix::pieces {

void write_sealed_image(ByteView header, GcmSealer& sealer,
                        const std::function<void(const SpanSink&)>& produce, const SpanSink& file,
                        std::size_t buffer_size) {
    io::WriteBehind out(file, buffer_size, 2);
    out.append(header);
    out.append(sealer.nonce());
    produce([&](ByteView plain) {
        while (!plain.empty()) {
            const std::span<std::uint8_t> room = out.room();
            const std::size_t n = std::min(plain.size(), room.size());
            sealer.update(plain.data(), room.data(), n);
            out.commit(n);
            plain = plain.subspan(n);
        }
    });
    // The tag depends on all the ciphertext, so it is taken only after `produce` has returned.
    out.append(sealer.finish());
    out.finish();
}

}  // namespace dolbrix::pieces
