/*
 * Seals chunks, index records and commits with AES-256-GCM and adds them to the end of an existing
 * format 2 vault. The constructor unwraps the master key and derives two keys from it, one for
 * chunks and records and one for commits. Each frame's offset is part of its authenticated data,
 * so it is taken from the file's end just before the append, and nothing else may write to the
 * file in between. A change is normally its chunks, then the record that lists them, then the
 * commit that points to the record; this order is left to the caller.
 */
#include "appender2.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace reader2 {
namespace {

// Writes the low width bytes, highest first: 0x0102 with width 4 becomes 00 00 01 02. Higher bytes
// are dropped silently.
void put_be(Bytes& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

std::uint64_t be(const unsigned char* p, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | p[i];
    return v;
}

// A range that runs past the end of the file throws, so callers can index the result without
// checking its size.
Bytes read_range(const std::string& path, std::uint64_t offset, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes out(n);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    if (!in)
        throw std::runtime_error("short read of " + path);
    return out;
}

}  // namespace

Bytes deflate_body(std::string_view bytes, int flush) {
    z_stream z{};
    // Negative window bits select raw deflate, without zlib header or checksum.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    // deflateBound reckons with a finished stream; the 16 extra bytes leave room for the empty
    // block that a flush adds. The single deflate call below relies on this room to take all the
    // input.
    Bytes out(deflateBound(&z, bytes.size()) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    // A flush ends with Z_OK, Z_FINISH with Z_STREAM_END; both count as success.
    if (rc != Z_OK && rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

Appender::Appender(std::string path, std::string_view password) : path_(std::move(path)) {
    page0_ = read_range(path_, 0, 4096);
    // Slot 0 is tried in two places, at 4096 and 8192. A cell whose first byte is not 1, or whose
    // tag fails, is passed over, so one damaged cell does not keep the vault from opening.
    for (std::uint64_t cell_at : {4096u, 8192u}) {
        const Bytes cell = read_range(path_, cell_at, 256);
        if (cell[0] != 1)
            continue;
        // The cell holds the salt at 8, the derivation cost at 24, the nonce at 36, the wrapped
        // 32-byte key at 48 and its tag at 80.
        const Secret slot_key =
            derive_password_key(password, std::span(cell.data() + 8, 16), be(cell.data() + 24, 4));
        // Page 0 and the cell's first 36 bytes are authenticated with the wrapped key, so a change
        // to either makes the unwrapping fail.
        Bytes aad(page0_);
        aad.insert(aad.end(), cell.begin(), cell.begin() + 36);
        auto master =
            gcm_open(slot_key, std::span(cell.data() + 36, 12), std::span(cell.data() + 48, 32),
                     std::span(cell.data() + 80, 16), aad);
        if (!master)
            continue;
        data_key_ = derive_subkey(*master, "dolbrix vault format 2 data");
        commit_key_ = derive_subkey(*master, "dolbrix vault format 2 commit");
        return;
    }
    throw std::runtime_error("slot 0 does not open with that password");
}

std::uint64_t Appender::end() const {
    return std::filesystem::file_size(path_);
}

// The frame is nonce, ciphertext and tag, 28 bytes longer than plain. Each call draws a new random
// nonce, since GCM breaks down when one repeats under the same key.
Bytes Appender::seal(const Secret& key, std::span<const unsigned char> plain,
                     std::span<const unsigned char> aad) const {
    Bytes frame(12 + plain.size() + 16);
    RAND_bytes(frame.data(), 12);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int len = 0;
    // The update without an output buffer feeds in the authenticated data and must come before the
    // plaintext. The final step writes no bytes in GCM, so the tag can go to the same place.
    bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), frame.data()) &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) &&
        EVP_EncryptUpdate(ctx.get(), frame.data() + 12, &len, plain.data(),
                          static_cast<int>(plain.size())) &&
        EVP_EncryptFinal_ex(ctx.get(), frame.data() + 12 + plain.size(), &len) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, frame.data() + 12 + plain.size());
    if (!ok)
        throw std::runtime_error("AES-GCM sealing failed");
    return frame;
}

void Appender::append(const Bytes& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("could not append to " + path_);
}

ChunkRef Appender::append_chunk(std::string_view bytes, bool deflate) {
    Bytes plain{static_cast<unsigned char>(deflate ? 1 : 0)};
    if (deflate) {
        const Bytes body = deflate_body(bytes, Z_FULL_FLUSH);
        plain.insert(plain.end(), body.begin(), body.end());
    } else {
        plain.insert(plain.end(), bytes.begin(), bytes.end());
    }
    // length counts the flag byte but not the nonce and tag: 5 bytes stored raw give length 6 and
    // a frame of 34 bytes.
    ChunkRef ref{end(), static_cast<std::uint32_t>(plain.size()),
                 static_cast<std::uint32_t>(bytes.size())};
    Bytes aad(page0_.begin() + 16, page0_.begin() + 32);
    aad.push_back(1);
    put_be(aad, ref.offset, 8);
    put_be(aad, ref.length, 4);
    append(seal(data_key_, plain, aad));
    return ref;
}

std::pair<std::uint64_t, std::uint32_t> Appender::append_record(std::string_view text,
                                                                bool deflate) {
    Bytes plain{static_cast<unsigned char>(deflate ? 1 : 0)};
    // The text's own length comes before the body, so the returned length is 5 more than the body:
    // 100 bytes stored raw give 105.
    put_be(plain, text.size(), 4);
    if (deflate) {
        const Bytes body = deflate_body(text, Z_FULL_FLUSH);
        plain.insert(plain.end(), body.begin(), body.end());
    } else {
        plain.insert(plain.end(), text.begin(), text.end());
    }
    const std::uint64_t offset = end();
    const auto length = static_cast<std::uint32_t>(plain.size());
    Bytes aad(page0_.begin() + 16, page0_.begin() + 32);
    // Chunks carry 1 here, records 2 and commits 3, so a frame of one kind does not verify as
    // another, even under the same key.
    aad.push_back(2);
    put_be(aad, offset, 8);
    put_be(aad, length, 4);
    append(seal(data_key_, plain, aad));
    return {offset, length};
}

std::uint64_t Appender::append_commit(const CommitInfo& c) {
    Bytes body;
    for (const std::uint64_t field :
         {c.seq, c.record_offset, c.record_length, c.prev, c.live_bytes, c.seals})
        put_be(body, field, 8);
    const std::uint64_t offset = end();
    // A commit authenticates the whole of page 0, where chunks and records take 16 bytes of it.
    Bytes aad(page0_);
    aad.push_back(3);
    put_be(aad, offset, 8);
    // The body is six fields of 8 bytes. With the 8-byte marker, nonce and tag the frame is 8 + 12
    // + 48 + 16 = 84 bytes.
    put_be(aad, 48, 4);
    Bytes frame{'Z', 'Q', 'C', 'O', 'M', 'M', 'I', 'T'};
    const Bytes sealed = seal(commit_key_, body, aad);
    frame.insert(frame.end(), sealed.begin(), sealed.end());
    append(frame);
    return offset;
}

}  // namespace reader2
