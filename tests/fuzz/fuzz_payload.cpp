// Fuzz target: what `load` does with a payload once it has been decrypted: inflate the zlib
// stream (when the first byte is odd), then split it into the metadata length, the JSON index
// and the file blob. Every input must end in one of the engine's own errors or in a result that
// is consistent with the input; the index it read must write and read back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/codec/payload_codec.h"
#include "core/crypto/crypto.h"
#include "core/format/container.h"
#include "support/container_access.h"

using namespace dolbrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool inflate = (data[0] & 1) != 0;
    ByteView input(data + 1, size - 1);
    try {
        SecureBytes payload;
        if (inflate) {
            // A small bound keeps a decompression bomb from passing for a memory leak.
            payload = codec::decompress(input, std::size_t{1} << 20);
            input = payload;
        }
        const auto [metadata, blob] = VaultContainerTestAccess::deserialize_payload(input);
        const std::size_t text_size = unpack_uint32(input.first(4));
        if (input.size() != 4 + text_size + blob.size() ||
            !std::equal(blob.begin(), blob.end(), input.begin() + 4 + text_size)) {
            std::abort();
        }
        SecureBytes text;
        codec::append_json(metadata, text);
        if (codec::parse_json(text) != metadata) {
            std::abort();
        }
    } catch (const ContainerError&) {
    } catch (const DecompressionError&) {
    } catch (const Utf8Error&) {
    } catch (const JsonError&) {
    }
    return 0;
}
