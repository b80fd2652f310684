#pragma once
// Another writer of format 2, from docs/format.md alone: appends chunks, an index record and a
// commit to a vault as a change does, so that tests can hand the program (and the reader) frames
// that no code of the program sealed, well-formed or breaking one rule.

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto2.h"
#include "reader2.h"

namespace reader2 {

class Appender {
  public:
    // Unwraps slot 0 of the vault at `path` with the password; throws when it does not open.
    Appender(std::string path, std::string_view password);

    // Appends one chunk frame of `bytes` (at most 1 MiB), raw deflate when `deflate`.
    ChunkRef append_chunk(std::string_view bytes, bool deflate);
    // Appends an index record frame of the JSON text; returns its offset and L.
    std::pair<std::uint64_t, std::uint32_t> append_record(std::string_view text, bool deflate);
    // Appends a commit with this body; its offset is the file's end.
    std::uint64_t append_commit(const CommitInfo& body);

    std::uint64_t end() const;

  private:
    Bytes seal(const Secret& key, std::span<const unsigned char> plain,
               std::span<const unsigned char> aad) const;
    void append(const Bytes& bytes);

    std::string path_;
    Bytes page0_;
    Secret data_key_;
    Secret commit_key_;
};

// Raw deflate without a final block, ended with a full flush, as a chunk's body is written.
Bytes deflate_body(std::string_view bytes, int flush);

}  // namespace reader2
