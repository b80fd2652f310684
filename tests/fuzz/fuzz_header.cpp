// Fuzz target: the vault header parser, the first code that reads a vault file's bytes.
// Every input must end in a ContainerError or in a header whose fields read back as stored.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/crypto.h"
#include "core/format/container.h"

using dolbrix::ByteView;
using dolbrix::ContainerError;
using dolbrix::VaultContainer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    try {
        const dolbrix::VaultHeader header = dolbrix::VaultHeader::parse(input);
        const dolbrix::Bytes& salt = header.salt;
        const dolbrix::Argon2Params& params = header.costs;
        // Accepted: exactly a header's length, the magic and version 1, and the fields as stored.
        if (size != VaultContainer::HEADER_SIZE || salt.size() != 16 ||
            !std::equal(salt.begin(), salt.end(), data + 10) ||
            params.time_cost != dolbrix::unpack_uint32(input.subspan(26, 4)) ||
            params.memory_cost !=
                std::uint64_t{dolbrix::unpack_uint32(input.subspan(30, 4))} * 1024 ||
            params.parallelism != dolbrix::unpack_uint32(input.subspan(34, 4)) ||
            !std::equal(VaultContainer::MAGIC_BYTES.begin(), VaultContainer::MAGIC_BYTES.end(),
                        data)) {
            std::abort();
        }
    } catch (const ContainerError&) {
    }
    return 0;
}
