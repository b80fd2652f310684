// Opening a vault that another program wrote, the way that reads the whole file at once: the
// image is read into one buffer of the file's size, so opening holds about the image and the
// blob, never a second copy of either; and a file whose size does not match what it holds is
// refused instead of being read past its size.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "core/format/container.h"
#include "support/child_memory.h"
#include "support/container_access.h"
#include "support/temp_dir.h"

namespace dolbrix {
namespace {

using testing::ImageSealer;
using testing::TempDir;

constexpr const char* kPw = "annat program";
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kFileSize = 4 * kMiB;
constexpr std::size_t kFiles = 12;
// Bytes after the last stored file that no index entry describes, as a program leaves them that
// removes a file without compacting the blob. The piece-wise reading cannot account for them,
// so the vault is read whole.
constexpr std::size_t kTrailing = 64 * 1024;
// Besides the image and the blob: the index, the reader's buffers, the allocator's slack. The
// key derivation's 64 MiB are released before the image is read.
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks (the key derivation's among them) in its quarantine.
constexpr long kSlackKiB = 88 * 1024;
#else
constexpr long kSlackKiB = 24 * 1024;
#endif

std::string random_bytes(std::size_t size) {
    std::mt19937_64 rng(96);
    std::string out(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

std::string index_text() {
    std::string files;
    for (std::size_t k = 0; k < kFiles; ++k) {
        files += std::string(k == 0 ? "" : ",") + "\"/f" + std::to_string(k) +
                 ".bin\":{\"offset\":" + std::to_string(k * kFileSize) +
                 ",\"size\":" + std::to_string(kFileSize) +
                 ",\"created\":\"2026-01-01 12:00:00\",\"modified\":\"2026-01-01 12:00:00\","
                 "\"mime_type\":\"application/octet-stream\"}";
    }
    return "{\"timestamp\":1700000000.5,\"files\":{" + files + "}}";
}

struct Loaded {
    bool loaded = false;
    bool content_equal = false;
    char error[256] = {};
};

// Loads `vault` in a child process and compares what it got with `index` and `blob`.
testing::ChildRun<Loaded> load_in_child(const std::filesystem::path& vault,
                                        const std::string& index, const std::string& blob) {
    return testing::run_in_child<Loaded>([&](Loaded& m) {
        try {
            VaultContainer c(vault);
            c.open(OpenMode::read_only);
            const auto [metadata, got] = dolbrix::testing::load_bytes(c, kPw);
            m.loaded = true;
            // An opened index keeps its entries packed.
            m.content_equal =
                metadata == codec::parse_json(as_bytes(index), nullptr, codec::MAX_INDEX_MEMORY,
                                              codec::Entries::packed) &&
                ByteView(got).size() == blob.size() &&
                std::memcmp(got.data(), blob.data(), blob.size()) == 0;
        } catch (const std::exception& e) {
            std::snprintf(m.error, sizeof m.error, "%s", e.what());
        }
    });
}

TEST(ContainerImageRead, AnotherWritersVaultOpensHoldingAboutTheImageAndTheBlob) {
    const TempDir dir;
    const auto vault = dir / "other.vault";
    const std::string index = index_text();
    const std::string blob = random_bytes(kFiles * kFileSize + kTrailing);
    {
        // One ordinary zlib stream over the whole payload, as a program without pieces writes.
        const ImageSealer sealer(kPw);
        testing::write_bytes(vault, sealer.seal_payload(testing::make_payload(index, blob)));
    }
    const long image_kib = static_cast<long>(std::filesystem::file_size(vault) / 1024);
    const long blob_kib = static_cast<long>(blob.size() / 1024);

    const auto m = load_in_child(vault, index, blob);
    ASSERT_TRUE(m.reported);
    EXPECT_TRUE(m.report.loaded) << m.report.error;
    EXPECT_TRUE(m.report.content_equal);
    EXPECT_GT(m.growth_kib, blob_kib);
    EXPECT_LT(m.growth_kib, image_kib + blob_kib + kSlackKiB)
        << "image KiB " << image_kib << ", blob KiB " << blob_kib;
}

// The kernel's own files report no size but have content: read at the size the file reports,
// such a file is one that grew while it was read.
TEST(ContainerImageRead, AFileHoldingMoreThanItsSizeIsRefusedNotReadPastIt) {
    VaultContainer container("/proc/self/status");
    container.open(OpenMode::read_only);
    try {
        (void)VaultContainerTestAccess::read_image(container);
        ADD_FAILURE() << "read without complaint";
    } catch (const ContainerError& e) {
        EXPECT_STREQ(e.what(), "Vault file changed while it was read");
    }
}

}  // namespace
}  // namespace dolbrix
