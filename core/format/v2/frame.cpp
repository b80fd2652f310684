#include "core/format/v2/frame.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/crypto/crypto.h"
#include "core/crypto/gcm_stream.h"
#include "core/format/v2/big_endian.h"

namespace dolbrix::v2 {
namespace {

static_assert(NONCE_SIZE == CryptoManager::NONCE_SIZE && TAG_SIZE == CryptoManager::TAG_SIZE);

// A frame's place and length, after what names the vault: kind (1) | offset (u64) | L (u32).
constexpr std::size_t AAD_TAIL = 1 + 8 + 4;
constexpr std::size_t DATA_AAD = VAULT_ID_SIZE + AAD_TAIL;
constexpr std::size_t COMMIT_AAD = PAGE + AAD_TAIL;

// The longest L a frame can name: its AAD holds it in 32 bits.
constexpr std::uint64_t LENGTH_MAX = std::numeric_limits<std::uint32_t>::max();

// The backward scan for a commit reads the file in blocks of at most this many bytes.
constexpr std::size_t SCAN_BLOCK = std::size_t{1} << 20;

void write_aad_tail(std::uint8_t* out, FrameKind kind, std::uint64_t at, std::uint64_t length) {
    out[0] = static_cast<std::uint8_t>(kind);
    put_u64(out + 1, at);
    put_u32(out + 9, static_cast<std::uint32_t>(length));
}

// A chunk or a record is bound to the vault by its id; a commit by the whole of page 0, so that
// a changed header byte leaves no commit standing.
struct FrameAad {
    std::array<std::uint8_t, COMMIT_AAD> bytes;
    std::size_t size = 0;

    FrameAad(FrameKind kind, std::uint64_t at, std::uint64_t length, const FixedHeader& header) {
        if (kind == FrameKind::commit) {
            assert(header.page.size() == PAGE);
            std::copy(header.page.begin(), header.page.end(), bytes.begin());
            size = COMMIT_AAD;
        } else {
            std::copy(header.vault_id.begin(), header.vault_id.end(), bytes.begin());
            size = DATA_AAD;
        }
        write_aad_tail(bytes.data() + size - AAD_TAIL, kind, at, length);
    }
    ByteView view() const { return {bytes.data(), size}; }
};

SecureBytes hmac_label(ByteView master, std::string_view label) {
    assert(master.size() == CryptoManager::KEY_SIZE);
    SecureBytes out(CryptoManager::KEY_SIZE);
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), master.data(), static_cast<int>(master.size()),
             reinterpret_cast<const unsigned char*>(label.data()), label.size(), out.data(),
             &length) == nullptr ||
        length != out.size()) {
        throw CryptoError("Key derivation failed: HMAC-SHA256");
    }
    return out;
}

}  // namespace

Keys Keys::from_master(ByteView master) {
    return Keys{hmac_label(master, "dolbrix vault format 2 data"),
                hmac_label(master, "dolbrix vault format 2 commit")};
}

void seal_frame(FrameKind kind, Encoding encoding, std::uint64_t at, ByteView body, ByteView key,
                const FixedHeader& header, Bytes& out) {
    const bool commit = kind == FrameKind::commit;
    assert(!commit || body.size() == COMMIT_BODY);
    const std::size_t length = body.size() + (commit ? 0 : 1);
    assert(length <= LENGTH_MAX);
    const std::size_t head = commit ? COMMIT_MARK_SIZE : 0;
    out.resize(static_cast<std::size_t>(frame_size(kind, length)));
    GcmSealer sealer(key, FrameAad(kind, at, length, header).view());
    std::uint8_t* p = out.data();
    std::copy(COMMIT_MARK, COMMIT_MARK + head, p);
    std::copy(sealer.nonce().begin(), sealer.nonce().end(), p + head);
    std::uint8_t* cipher = p + head + NONCE_SIZE;
    // Encrypted straight from `body` into the frame: no copy of a chunk is made on the way.
    if (!commit) {
        const auto code = static_cast<std::uint8_t>(encoding);
        sealer.update(&code, cipher, 1);
        ++cipher;
    }
    sealer.update(body.data(), cipher, body.size());
    const Bytes tag = sealer.finish();
    std::copy(tag.begin(), tag.end(), cipher + body.size());
}

std::optional<OpenedFrame> open_frame(ByteView frame, std::uint64_t at, FrameKind kind,
                                      ByteView key, const FixedHeader& header) {
    assert(key.size() == CryptoManager::KEY_SIZE);
    const bool commit = kind == FrameKind::commit;
    const std::size_t head = commit ? COMMIT_MARK_SIZE : 0;
    if (frame.size() < head + DATA_FRAME_OVERHEAD) {
        return std::nullopt;
    }
    const std::uint64_t length = frame.size() - head - DATA_FRAME_OVERHEAD;
    const bool fits = commit ? length == COMMIT_BODY
                             : length >= 1 && length <= LENGTH_MAX &&
                                   (kind != FrameKind::chunk || length <= CHUNK_SEALED_MAX);
    if (!fits || (commit && !std::equal(COMMIT_MARK, COMMIT_MARK + head, frame.begin()))) {
        return std::nullopt;
    }
    const ByteView nonce = frame.subspan(head, NONCE_SIZE);
    const std::uint8_t* cipher = frame.data() + head + NONCE_SIZE;
    const ByteView tag = frame.last(TAG_SIZE);
    GcmOpener opener(nonce, key, FrameAad(kind, at, length, header).view());
    OpenedFrame opened;
    std::uint8_t code = 0;
    if (!commit) {
        opener.update(cipher, &code, 1);
        ++cipher;
    }
    // Unauthenticated until finish: a failure drops the buffer, which wipes it.
    opened.body.resize(static_cast<std::size_t>(length) - (commit ? 0 : 1));
    opener.update(cipher, opened.body.data(), opened.body.size());
    if (!opener.finish(tag)) {
        return std::nullopt;
    }
    if (code > static_cast<std::uint8_t>(Encoding::deflated)) {
        return std::nullopt;
    }
    opened.encoding = static_cast<Encoding>(code);
    return opened;
}

Bytes CommitBody::encode() const {
    Bytes out(COMMIT_BODY);
    const std::uint64_t fields[] = {seq,        record_at, record_length, prev_commit_at,
                                    live_bytes, seals};
    static_assert(sizeof(fields) == COMMIT_BODY);
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        put_u64(out.data() + 8 * i, fields[i]);
    }
    return out;
}

std::optional<CommitBody> CommitBody::decode(ByteView body) {
    if (body.size() != COMMIT_BODY) {
        return std::nullopt;
    }
    const std::uint8_t* in = body.data();
    return CommitBody{get_u64(in),      get_u64(in + 8),  get_u64(in + 16),
                      get_u64(in + 24), get_u64(in + 32), get_u64(in + 40)};
}

namespace {

// The commit in `frame` (COMMIT_FRAME bytes as read at `at`) when it is a valid one there.
std::optional<FoundCommit> check_commit(ByteView frame, std::uint64_t at, const Keys& keys,
                                        const FixedHeader& header) {
    const auto opened = open_frame(frame, at, FrameKind::commit, keys.commit, header);
    if (!opened) {
        return std::nullopt;
    }
    const auto body = CommitBody::decode(opened->body);
    if (!body) {
        return std::nullopt;
    }
    // The record it installs lies wholly before it, and the previous commit before that record.
    // Each bound is checked before it is used, so no sum can wrap.
    const CommitBody& c = *body;
    if (c.record_at < HEADER_SIZE || c.record_at >= at || c.record_length == 0 ||
        c.record_length > LENGTH_MAX ||
        frame_size(FrameKind::record, c.record_length) > at - c.record_at) {
        return std::nullopt;
    }
    if (c.prev_commit_at != 0 &&
        (c.prev_commit_at < HEADER_SIZE || c.prev_commit_at >= c.record_at)) {
        return std::nullopt;
    }
    return FoundCommit{at, c};
}

}  // namespace

std::optional<FoundCommit> commit_at(const ReadAt& read, std::uint64_t at, const Keys& keys,
                                     const FixedHeader& header) {
    if (at < HEADER_SIZE || at > std::numeric_limits<std::uint64_t>::max() - COMMIT_FRAME) {
        return std::nullopt;
    }
    std::array<std::uint8_t, COMMIT_FRAME> frame{};
    if (read(at, frame.size(), frame.data()) != frame.size()) {
        return std::nullopt;
    }
    return check_commit(frame, at, keys, header);
}

std::optional<FoundCommit> find_latest_commit(const ReadAt& read, std::uint64_t before,
                                              const Keys& keys, const FixedHeader& header) {
    if (before < HEADER_SIZE + COMMIT_FRAME) {
        return std::nullopt;
    }
    // After a clean commit the file ends with it.
    const std::uint64_t last_start = before - COMMIT_FRAME;
    if (auto found = commit_at(read, last_start, keys, header)) {
        return found;
    }
    // Otherwise a torn tail lies behind the latest commit: look for the mark from the end, at any
    // byte. Each block holds the candidate starts [low, high] and the mark's last bytes after
    // `high`, so a mark across the border of two blocks is seen whole in the later one.
    Bytes block;
    constexpr std::size_t starts_per_block = SCAN_BLOCK - (COMMIT_MARK_SIZE - 1);
    std::uint64_t high = last_start;  // the last start still to look at
    while (true) {
        const std::uint64_t low = high - HEADER_SIZE + 1 > starts_per_block
                                      ? high + 1 - starts_per_block
                                      : std::uint64_t{HEADER_SIZE};
        const auto want = static_cast<std::size_t>(high - low) + COMMIT_MARK_SIZE;
        block.resize(want);
        const std::size_t got = std::min(read(low, want, block.data()), want);
        for (std::size_t end = got; end >= COMMIT_MARK_SIZE;) {
            const void* hit = ::memrchr(block.data(), COMMIT_MARK[0], end - COMMIT_MARK_SIZE + 1);
            if (hit == nullptr) {
                break;
            }
            const auto pos =
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - block.data());
            if (std::memcmp(block.data() + pos, COMMIT_MARK, COMMIT_MARK_SIZE) == 0 &&
                low + pos != last_start) {
                // A candidate wholly inside the block is checked there, without reading it again.
                auto found = pos + COMMIT_FRAME <= got
                                 ? check_commit(ByteView(block).subspan(pos, COMMIT_FRAME),
                                                low + pos, keys, header)
                                 : commit_at(read, low + pos, keys, header);
                if (found) {
                    return found;
                }
            }
            end = pos + COMMIT_MARK_SIZE - 1;
        }
        if (low == HEADER_SIZE) {
            return std::nullopt;
        }
        high = low - 1;
    }
}

}  // namespace dolbrix::v2
