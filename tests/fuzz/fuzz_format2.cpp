// Fuzz target: what the reader of a format-2 vault makes of hostile bytes, before and after
// authentication. The first byte of the input picks the unit, the rest is its input:
//   0  the fixed header and the key-slot pages: parsed, and what is accepted reads back as
//      stored;
//   1  a region of frames built from a script: raw bytes, and frames sealed here under a fixed
//      key at their places (commits with bodies from the input or pointing at the last record,
//      chunks and records of any encoding byte). The latest commit found from the end must be
//      the last valid one the region holds, every sealed frame opens exactly where and as what
//      it was sealed, and nothing opens elsewhere;
//   2  one index record's JSON text, decoded as a record lying at an offset from the input: what
//      is accepted keeps every bound, and a checkpoint encodes and decodes back to itself;
//   3  a chain: a checkpoint and deltas (texts split at 0xFF bytes, which valid UTF-8 never
//      holds), replayed one delta at a time and through the chain replay, which must agree;
//      the delta between the first and the last state, applied, gives the last state again.
// Every input must end in an accepted result or in the unit's own error.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/codec/packed_entry.h"
#include "core/format/container_error.h"
#include "core/format/v2/big_endian.h"
#include "core/format/v2/frame.h"
#include "core/format/v2/header.h"
#include "core/format/v2/layout.h"
#include "core/format/v2/records.h"

using namespace dolbrix;
using namespace dolbrix::v2;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Page 0 of one fixed vault, and its keys.
const FixedHeader& fixed_header() {
    static const FixedHeader header = [] {
        Bytes page(HEADER_SIZE, 0);  // page 0 and two empty slot pages
        const char magic[] = "ZQVAULT2";
        std::copy(magic, magic + 8, page.begin());
        put_be(page.data() + VERSION_OFFSET, VERSION, 2);
        put_u32(page.data() + FRAMES_START_OFFSET, HEADER_SIZE);
        for (std::size_t i = 0; i < VAULT_ID_SIZE; ++i) {
            page[VAULT_ID_OFFSET + i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        return FixedHeader::parse(page);
    }();
    return header;
}

const Keys& fixed_keys() {
    static const Keys keys = Keys::from_master(Bytes(32, 0x5C));
    return keys;
}

void fuzz_header(ByteView in) {
    try {
        const FixedHeader header = FixedHeader::parse(in);
        check(in.size() >= HEADER_SIZE && header.page.size() == PAGE &&
              std::equal(header.page.begin(), header.page.end(), in.begin()) &&
              get_be(in.data() + VERSION_OFFSET, 2) == VERSION &&
              get_be(in.data() + FLAGS_OFFSET, 2) == 0 &&
              get_u32(in.data() + FRAMES_START_OFFSET) == HEADER_SIZE &&
              std::equal(header.vault_id.begin(), header.vault_id.end(),
                         in.begin() + VAULT_ID_OFFSET));
    } catch (const ContainerError&) {
        return;
    }
    const SlotTable table = SlotTable::parse(in.subspan(PAGE, 2 * PAGE));
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        for (int copy = 0; copy < 2; ++copy) {
            const ByteView stored = in.subspan(cell_offset(slot, copy), CELL_SIZE);
            const SlotCell& cell = table.cells[slot][copy];
            check(cell.raw_kind == stored[0] && cell.is_empty() == (stored[0] == 0));
            check((cell.kdf_cost() == KdfCost::fast) == (cell.time_cost == 2));
            const Bytes again = cell.serialize();
            check(again.size() == CELL_SIZE);
            if (cell.is_empty()) {
                check(std::all_of(again.begin(), again.end(), [](auto b) { return b == 0; }));
                continue;
            }
            // The used bytes read back as stored, the rest as zero.
            constexpr std::size_t used = 96;
            check(std::equal(again.begin(), again.begin() + used, stored.begin()));
            check(std::all_of(again.begin() + used, again.end(), [](auto b) { return b == 0; }));
            check(SlotCell::parse(again).serialize() == again);
        }
    }
}

struct Sealed {
    std::uint64_t at;
    FrameKind kind;
    std::uint8_t encoding;
    Bytes body;
};

// Whether a commit body at `at` names a record wholly before it and a previous commit before
// that record.
bool valid_commit(const CommitBody& c, std::uint64_t at) {
    if (c.record_at < HEADER_SIZE || c.record_at >= at || c.record_length == 0 ||
        c.record_length > UINT32_MAX ||
        frame_size(FrameKind::record, c.record_length) > at - c.record_at) {
        return false;
    }
    return c.prev_commit_at == 0 ||
           (c.prev_commit_at >= HEADER_SIZE && c.prev_commit_at < c.record_at);
}

void fuzz_frames(ByteView in) {
    const FixedHeader& header = fixed_header();
    const Keys& keys = fixed_keys();
    Bytes image(HEADER_SIZE, 0);
    std::copy(header.page.begin(), header.page.end(), image.begin());
    std::vector<Sealed> sealed;
    std::optional<Sealed> last_record;
    std::uint64_t last_commit = 0, seq = 0;
    Bytes frame;
    std::size_t i = 0;
    const auto take = [&](std::size_t n) {
        Bytes out(n, 0);
        const std::size_t have = std::min(n, in.size() - i);
        std::copy(in.begin() + i, in.begin() + i + have, out.begin());
        i += have;
        return out;
    };
    while (i < in.size() && image.size() < (std::size_t{1} << 16)) {
        const std::uint8_t op = in[i++];
        const std::size_t n = i < in.size() ? in[i++] : 0;
        switch (op % 4) {
            case 0: {  // raw bytes
                const Bytes raw = take(n);
                image.insert(image.end(), raw.begin(), raw.end());
                break;
            }
            case 1:    // a commit of any body
            case 2: {  // a commit of the last record and commit
                Bytes body = take(op % 4 == 1 ? COMMIT_BODY : 0);
                if (op % 4 == 2) {
                    CommitBody c;
                    c.seq = ++seq;
                    c.record_at = last_record ? last_record->at : n;
                    c.record_length = last_record ? last_record->body.size() + 1 : n;
                    c.prev_commit_at = last_commit;
                    body = c.encode();
                }
                const std::uint64_t at = image.size();
                seal_frame(FrameKind::commit, Encoding::stored, at, body, keys.commit, header,
                           frame);
                check(frame.size() == COMMIT_FRAME);
                image.insert(image.end(), frame.begin(), frame.end());
                sealed.push_back({at, FrameKind::commit, 0, body});
                last_commit = at;
                break;
            }
            case 3: {  // a chunk or record, its encoding byte as given
                const FrameKind kind = (n & 1) != 0 ? FrameKind::record : FrameKind::chunk;
                const auto encoding = static_cast<std::uint8_t>(i < in.size() ? in[i++] : 0);
                const Bytes body = take(n);
                const std::uint64_t at = image.size();
                seal_frame(kind, static_cast<Encoding>(encoding), at, body, keys.data, header,
                           frame);
                check(frame.size() == frame_size(kind, body.size() + 1));
                image.insert(image.end(), frame.begin(), frame.end());
                sealed.push_back({at, kind, encoding, body});
                if (kind == FrameKind::record) {
                    last_record = sealed.back();
                }
                break;
            }
        }
    }
    const ReadAt read = [&image](std::uint64_t at, std::size_t size, std::uint8_t* out) {
        if (at >= image.size()) {
            return std::size_t{0};
        }
        const std::size_t n = std::min<std::uint64_t>(size, image.size() - at);
        std::memcpy(out, image.data() + at, n);
        return n;
    };

    std::optional<Sealed> expected;
    for (const Sealed& s : sealed) {
        const ByteView at_frame = ByteView(image).subspan(
            s.at,
            frame_size(s.kind, s.kind == FrameKind::commit ? COMMIT_BODY : s.body.size() + 1));
        if (s.kind == FrameKind::commit) {
            const auto body = CommitBody::decode(s.body);
            check(body && body->encode() == s.body);
            const bool valid = valid_commit(*body, s.at);
            const auto found = commit_at(read, s.at, keys, header);
            check(found.has_value() == valid);
            check(!found || (found->at == s.at && found->body.encode() == s.body));
            if (valid) {
                expected = s;
            }
            // A commit is bound to its place and to the commit key.
            check(!open_frame(at_frame, s.at + 1, s.kind, keys.commit, header));
            check(!open_frame(at_frame, s.at, s.kind, keys.data, header));
            continue;
        }
        const auto opened = open_frame(at_frame, s.at, s.kind, keys.data, header);
        check(opened.has_value() == (s.encoding <= 1));
        check(!opened ||
              (static_cast<std::uint8_t>(opened->encoding) == s.encoding &&
               std::equal(opened->body.begin(), opened->body.end(), s.body.begin(), s.body.end())));
        const FrameKind other = s.kind == FrameKind::chunk ? FrameKind::record : FrameKind::chunk;
        check(!open_frame(at_frame, s.at, other, keys.data, header));
        check(!open_frame(at_frame, s.at - 1, s.kind, keys.data, header));
        check(!open_frame(at_frame, s.at, s.kind, keys.commit, header));
    }
    const auto latest = find_latest_commit(read, image.size(), keys, header);
    check(latest.has_value() == expected.has_value());
    check(!latest || (latest->at == expected->at && latest->body.encode() == expected->body));
    // Seen from a cut end, the latest is the last valid commit that ends before the cut.
    if (!sealed.empty() && in.size() > 0) {
        const std::uint64_t cut = HEADER_SIZE + in[0] * (image.size() - HEADER_SIZE) / 255;
        std::optional<std::uint64_t> before_cut;
        for (const Sealed& s : sealed) {
            if (s.kind == FrameKind::commit && s.at + COMMIT_FRAME <= cut &&
                valid_commit(*CommitBody::decode(s.body), s.at)) {
                before_cut = s.at;
            }
        }
        const auto found = find_latest_commit(read, cut, keys, header);
        check(found.has_value() == before_cut.has_value() && (!found || found->at == *before_cut));
    }
}

// Each file's chunks within the bounds a record at `before` keeps.
void check_files(const Record& record, std::uint64_t before) {
    for (std::size_t f = 0; f < record.files.size(); ++f) {
        const FileRecord& file = record.files[f];
        if (!record.checkpoint && record.removes[f]) {
            check(file.chunks.empty());
            continue;
        }
        std::uint64_t total = 0;
        for (const ChunkRef& c : file.chunks) {
            check(c.at >= HEADER_SIZE && c.at < before &&
                  frame_size(FrameKind::chunk, c.sealed) <= before - c.at);
            check(c.plain > 0 && c.plain <= CHUNK_PLAIN_MAX && c.sealed > 0 &&
                  c.sealed <= CHUNK_SEALED_MAX);
            total += c.plain;
        }
        const IndexJson entry = codec::unpack_entry(file.entry);
        const auto size = entry.is_object() ? entry.find("size") : entry.end();
        if (size != entry.end() && size->is_number_unsigned()) {
            check(total == size->get<std::uint64_t>());
        } else if (size == entry.end() || !size->is_number_integer()) {
            check(file.chunks.empty());
        }
    }
}

// A checkpoint's state encoded, decoded and encoded again gives the same text.
SecureBytes checkpoint_text(std::uint64_t seq, const IndexState& state, std::uint64_t before) {
    const SecureBytes text = encode_checkpoint(seq, state);
    const Record again = decode_record(text, before);
    check(again.checkpoint && again.seq == seq);
    check(encode_checkpoint(seq, state_of_checkpoint(again)) == text);
    return text;
}

void fuzz_record(ByteView in) {
    if (in.size() < 8) {
        return;
    }
    const std::uint64_t before = get_u64(in.data());
    const ByteView text = in.subspan(8);
    Record record;
    try {
        record = decode_record(text, before);
    } catch (const RecordError&) {
        return;
    }
    check(record.removes.size() == (record.checkpoint ? 0 : record.files.size()));
    check_files(record, before);
    if (!record.checkpoint) {
        check(record.prev >= HEADER_SIZE && record.prev < before && record.prev_length > 0 &&
              frame_size(FrameKind::record, record.prev_length) <= before - record.prev);
        return;
    }
    check(record.top.has_value());
    const std::uint64_t seq = record.seq;
    (void)checkpoint_text(seq, state_of_checkpoint(std::move(record)), before);
}

void fuzz_chain(ByteView in) {
    constexpr std::uint64_t before = CONTENT_LIMIT;
    std::vector<ByteView> texts;
    for (std::size_t start = 0; start <= in.size();) {
        const auto end = std::find(in.begin() + start, in.end(), 0xFF);
        texts.push_back(in.subspan(start, static_cast<std::size_t>(end - in.begin()) - start));
        start = static_cast<std::size_t>(end - in.begin()) + 1;
    }
    IndexState start;
    std::uint64_t seq = 0;
    try {
        Record first = decode_record(texts[0], before);
        if (!first.checkpoint) {
            return;
        }
        seq = first.seq;
        start = state_of_checkpoint(std::move(first));
    } catch (const RecordError&) {
        return;
    }
    IndexState one_by_one = start;
    ChainState chain{IndexState(start)};
    bool damaged_alone = false, damaged_in_chain = false;
    for (std::size_t t = 1; t < texts.size() && !damaged_alone; ++t) {
        Record delta;
        try {
            delta = decode_record(texts[t], before);
        } catch (const RecordError&) {
            return;
        }
        if (delta.checkpoint) {
            return;
        }
        check_files(delta, before);
        try {
            apply_delta(one_by_one, delta);
        } catch (const RecordError&) {
            damaged_alone = true;
        }
        try {
            chain.apply(delta);
        } catch (const RecordError&) {
            damaged_in_chain = true;
        }
        check(damaged_alone == damaged_in_chain);
    }
    if (damaged_alone) {
        return;
    }
    const IndexState replayed = chain.take();
    const SecureBytes text = checkpoint_text(seq, one_by_one, before);
    check(encode_checkpoint(seq, replayed) == text);
    // The delta the writer would write from the first state to the last one reaches it too.
    const auto delta_text = encode_delta(seq + 1, HEADER_SIZE, 1, start, replayed);
    if (delta_text) {
        const Record delta = decode_record(*delta_text, before);
        check(!delta.checkpoint && delta.seq == seq + 1);
        IndexState reached = start;
        apply_delta(reached, delta);
        check(encode_checkpoint(seq, reached) == text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const ByteView in(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            fuzz_header(in);
            break;
        case 1:
            fuzz_frames(in);
            break;
        case 2:
            fuzz_record(in);
            break;
        case 3:
            fuzz_chain(in);
            break;
    }
    return 0;
}
