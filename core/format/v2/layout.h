#pragma once
// The layout of a format-2 vault, in one place: where its pages, key slots and frames lie and how
// large each part is (docs/format.md describes it byte by byte).
//
//   [0, 4096)      page 0: the fixed header, written once when the vault is made
//   [4096, 8192)   page 1: copy A of every key slot (16 cells of 256 bytes)
//   [8192, 12288)  page 2: copy B of every key slot
//   [12288, end)   frames (chunks, index records, commits), appended one after the other

#include <cstddef>
#include <cstdint>

namespace dolbrix::v2 {

inline constexpr std::uint16_t VERSION = 2;
inline constexpr std::size_t PAGE = 4096;
inline constexpr std::size_t FIXED_USED = 64;  // bytes of page 0 that hold fields; the rest is 0
inline constexpr std::size_t VERSION_OFFSET = 8;
inline constexpr std::size_t FLAGS_OFFSET = 10;
inline constexpr std::size_t FRAMES_START_OFFSET = 12;
inline constexpr std::size_t VAULT_ID_OFFSET = 16;
inline constexpr std::size_t VAULT_ID_SIZE = 16;

inline constexpr std::size_t SLOT_COUNT = 16;
inline constexpr std::size_t CELL_SIZE = 256;
inline constexpr std::size_t SLOT_PAGE_A = PAGE;  // copy A of slot i at SLOT_PAGE_A + i * CELL_SIZE
inline constexpr std::size_t SLOT_PAGE_B = 2 * PAGE;  // copy B
inline constexpr std::size_t HEADER_SIZE = 3 * PAGE;  // where the frames begin: 12288

// A chunk or an index record is a frame with no plaintext at all, so that nothing in the file tells
// where one file's bytes end and the next one's begin: nonce (12) | ciphertext (L) | tag (16). Its
// place and length come from the authenticated record that refers to it. The first plaintext byte
// says how the rest is encoded.
inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t TAG_SIZE = 16;
inline constexpr std::size_t DATA_FRAME_OVERHEAD = NONCE_SIZE + TAG_SIZE;
// A commit is found from the end of the file, so it begins with a mark: COMMIT_MARK (8) | nonce
// (12) | ciphertext (COMMIT_BODY) | tag (16).
inline constexpr std::uint8_t COMMIT_MARK[8] = {'Z', 'Q', 'C', 'O', 'M', 'M', 'I', 'T'};
inline constexpr std::size_t COMMIT_MARK_SIZE = 8;
enum class FrameKind : std::uint8_t { chunk = 1, record = 2, commit = 3 };
enum class Encoding : std::uint8_t { stored = 0, deflated = 1 };

// A chunk holds at most this much of one file's bytes.
inline constexpr std::size_t CHUNK_PLAIN_MAX = std::size_t{1} << 20;
// The longest ciphertext (encoding byte included) a chunk may have: a chunk that deflate does not
// shrink is stored, so this is the stored one's.
inline constexpr std::size_t CHUNK_SEALED_MAX = CHUNK_PLAIN_MAX + 1;
inline constexpr std::size_t COMMIT_BODY = 48;
inline constexpr std::size_t COMMIT_FRAME =
    COMMIT_MARK_SIZE + NONCE_SIZE + COMMIT_BODY + TAG_SIZE;  // 84

// A chunk reference as an index record holds it: frame offset (u64) | L (u32, the ciphertext's
// length, its encoding byte included) | plain length (u32).
inline constexpr std::size_t CHUNK_REF_SIZE = 16;

// Seals under one master key before the vault is re-keyed: far below the 2^32 random 96-bit
// nonces after which a repeat becomes likely enough to matter.
inline constexpr std::uint64_t SEALS_BEFORE_REKEY = std::uint64_t{1} << 31;
// Content below this is accepted; the arithmetic of offsets is 64-bit throughout.
inline constexpr std::uint64_t CONTENT_LIMIT = std::uint64_t{1} << 40;

// A delta record chain is closed by a checkpoint after this many records.
inline constexpr std::size_t CHAIN_RECORDS_MAX = 256;
// Compaction runs after a commit when dead space passes half the file and this much.
inline constexpr std::uint64_t COMPACT_DEAD_MIN = std::uint64_t{1} << 20;

}  // namespace dolbrix::v2
