#pragma once
// The codings inside a vault payload: zlib (RFC 1950), strict UTF-8 and the metadata's JSON
// text. Used by VaultContainer; everything they touch is plaintext, so every buffer of theirs is
// a SecureBytes, and zlib's own work memory is cleansed when zlib frees it.
//
// Their failures are not ContainerError: they leave `load` unwrapped, each with a plain English
// message of its own.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/codec/index_json.h"

#include "core/error.h"
#include "core/memory/secure_buffer.h"

namespace dolbrix {

// The decrypted payload is not one valid zlib stream, or inflates beyond the allowed size.
class DecompressionError : public Error {
  public:
    explicit DecompressionError(const std::string& message)
        : Error(ErrorKind::decompression, message) {}
    explicit DecompressionError(const char* message) : Error(ErrorKind::decompression, message) {}
};

// The metadata text is not strict UTF-8 (read), or a metadata string is not UTF-8 (write).
class Utf8Error : public Error {
  public:
    explicit Utf8Error(const std::string& message) : Error(ErrorKind::utf8, message) {}
    explicit Utf8Error(const char* message) : Error(ErrorKind::utf8, message) {}
    Utf8Error(const std::string& message, ErrorReason reason)
        : Error(ErrorKind::utf8, message, reason) {}
};

// The metadata text is not JSON (RFC 8259), or nests deeper than MAX_JSON_DEPTH.
class JsonError : public Error {
  public:
    explicit JsonError(const std::string& message) : Error(ErrorKind::json, message) {}
    explicit JsonError(const char* message) : Error(ErrorKind::json, message) {}
};

namespace codec {

// Deeper nesting is refused on reading: the JSON library writes, copies and compares values
// recursively, so a hostile text could otherwise exhaust a worker thread's stack later.
inline constexpr int MAX_JSON_DEPTH = 512;

// One zlib stream at Z_DEFAULT_COMPRESSION with the default 32 KiB window.
SecureBytes compress(ByteView data);

// Inflates exactly one zlib stream that must span all of `data`. Refuses (DecompressionError)
// a damaged or truncated stream, trailing bytes, and output longer than `max_size` bytes; the
// size is measured in a first pass that keeps nothing, so a decompression bomb is refused before
// any large allocation, and the result is allocated once at its exact size.
SecureBytes decompress(ByteView data, std::size_t max_size);

// The default bound for `decompress`: half of the machine's physical memory.
std::size_t default_max_payload_size() noexcept;

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence. Throws Utf8Error naming the first offending byte and its offset.
void check_utf8(ByteView text);

// Appends the compact JSON text of `value` (UTF-8 as itself, lower-case \u escapes, shortest
// round-trip doubles, big integers as their digits) to `out`. A string that is not UTF-8 throws
// Utf8Error.
void append_json(const IndexJson& value, SecureBytes& out);

// A member name that one object of a JSON text holds more than once. Reading keeps the last
// value (at the first one's place) and says nothing, so an audit asks for these: `parents` are
// the names of the enclosing members from the top ("[]" for an array), `name` the repeated one.
struct RepeatedMember {
    std::vector<std::string> parents;
    std::string name;
    bool operator==(const RepeatedMember&) const = default;
};

// The longest index text read, and the most memory its values may take once parsed (reckoned
// from what each value, member name and string costs): together they keep a hostile index from
// passing 4 GiB, while an index of millions of entries stays well within both.
inline constexpr std::size_t MAX_INDEX_TEXT = std::size_t{1} << 30;
inline constexpr std::size_t MAX_INDEX_MEMORY = std::size_t{3} << 30;

// How parse_json keeps the entries of the top-level "files" object: all as JSON objects, or
// those of the usual shape packed (see packed_entry.h), as an opened vault's index keeps them.
// Or packed_in_records: each entry of a format-2 index record, the second element of each
// [key, entry, chunks] in the top-level "files" or "ops" array.
enum class Entries { as_objects, packed, packed_in_records };

// Parses one JSON text; members keep their order, and an integer literal beyond the 64-bit
// range keeps its digits (a big integer, see json_numbers.h). Throws JsonError. When `repeated`
// is given, every repetition of a member name is appended to it, in text order. A text longer
// than MAX_INDEX_TEXT, or one whose values would take more than `max_memory`, is refused with
// JsonError before it is parsed, or as soon as the values pass the bound.
IndexJson parse_json(ByteView text, std::vector<RepeatedMember>* repeated = nullptr,
                     std::size_t max_memory = MAX_INDEX_MEMORY,
                     Entries entries = Entries::as_objects);

}  // namespace codec
}  // namespace dolbrix
