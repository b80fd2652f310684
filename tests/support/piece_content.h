#pragma once
// Vault content for the tests of the payload's pieces and of the sealed reader: file bytes that
// deflate shrinks (text) or cannot (random), laid out as the file system lays them out, and a
// fast-mode vault file open in a container.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/format/container.h"
#include "core/memory/secure_buffer.h"
#include "support/container_access.h"
#include "support/temp_dir.h"

namespace dolbrix::testing {

// Bytes as the text that source files are written from.
inline std::string as_string(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// `size` bytes of words, the same for the same seed.
inline SecureBytes text_bytes(std::size_t size, unsigned seed) {
    static const char* const kWords[] = {"vault ",  "piece ", "stream ", "flush ",
                                         "window ", "adler ", "block ",  "cut\n"};
    SecureBytes out;
    out.reserve(size);
    unsigned state = seed;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        const char* word = kWords[(state >> 16) % 8];
        for (const char* c = word; *c != '\0' && out.size() < size; ++c) {
            out.push_back(static_cast<std::uint8_t>(*c));
        }
    }
    return out;
}

// `size` bytes that deflate cannot shrink, the same for the same seed.
inline SecureBytes random_bytes(std::size_t size, unsigned seed) {
    SecureBytes out(size);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (auto& b : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

// A metadata index and blob as the file system lays them out, from the given file contents.
struct Content {
    IndexJson metadata;
    SecureBytes blob;
};

inline Content content_of(const std::vector<SecureBytes>& files) {
    Content c;
    c.metadata = IndexJson::object();
    c.metadata["timestamp"] = 1.5;
    c.metadata["files"] = IndexJson::object();
    for (std::size_t i = 0; i < files.size(); ++i) {
        IndexJson entry = IndexJson::object();
        entry["offset"] = c.blob.size();
        entry["size"] = files[i].size();
        c.metadata["files"][std::string_view("/f" + std::to_string(i))] = entry;
        c.blob.insert(c.blob.end(), files[i].begin(), files[i].end());
    }
    return c;
}

// A new fast-mode vault file, open in `container_`.
class PieceVaultTest : public ::testing::Test {
  public:
    static constexpr const char* kPassword = "pw-segments";

  protected:
    void SetUp() override {
        container_.open();
        container_.create_new(kPassword, true);
    }
    // Loads the vault through a second container, as opening it afresh does. The first one
    // lets go of the vault before: its lock would keep the new one out.
    std::pair<IndexJson, SecureBytes> reopen(VaultContainer& fresh) {
        container_.close();
        fresh.open();
        return dolbrix::testing::load_bytes(fresh, kPassword);
    }

    TempDir dir_;
    std::filesystem::path path_ = dir_ / "v.vault";
    VaultContainer container_{path_};
};

}  // namespace dolbrix::testing
