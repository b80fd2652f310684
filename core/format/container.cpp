#include "core/format/container.h"

#include "core/crypto/gcm_stream.h"
#include "core/error.h"
#include "core/format/piece_table.h"
#include "core/format/seal_stage.h"
#include "core/format/sealed_reader.h"
#include "core/format/stream_bound.h"
#include "core/format/stream_reader.h"
#include "core/format/stream_writer.h"
#include "core/format/v2/store.h"
#include "core/io/extraction_target.h"
#include "core/io/fd_io.h"
#include "core/io/file_read.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dolbrix {
namespace {

constexpr std::size_t kNonceOffset = VaultHeader::NONCE_OFFSET;
constexpr std::size_t kPayloadOffset = VaultHeader::PAYLOAD_OFFSET;

[[noreturn]] void decrypt_failed(const CryptoError& e) {
    throw ContainerError(std::string("Failed to decrypt vault: ") + e.what());
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

VaultContainer::VaultContainer(std::filesystem::path file_path_)
    : file_path(std::move(file_path_)) {}

VaultContainer::~VaultContainer() {
    close();
}

// At most `max_bytes` from the file's start: fewer where the file is shorter.
Bytes VaultContainer::_read_from_start(std::size_t max_bytes) const {
    Bytes out(max_bytes);
    const ssize_t n = io::pread_full(_file_handle.get(), out.data(), max_bytes, 0);
    if (n < 0) {
        throw_read_failure(errno);
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

void VaultContainer::create_new(std::string_view password, bool fast_mode, int format) {
    _require_open();
    _require_writable();
    const KdfCost cost = fast_mode ? KdfCost::fast : KdfCost::standard;
    if (format == 2) {
        _key.reset();
        std::unique_ptr<v2::Store> store = v2::Store::make_new(password, cost);
        IndexJson metadata = IndexJson::object();
        metadata["timestamp"] = now_seconds();
        metadata["files"] = IndexJson::object();
        _write_image_v2(*store, metadata, StoredBlob(), /*refuse_if_changed=*/false);
        _adopt_v2(std::move(store));
        return;
    }
    const VaultHeader fields = VaultHeader::for_new_vault(CryptoManager::generate_salt(), cost);
    DerivedKey made = _key_for(password, fields, nullptr);
    _key.reset();
    const SecureBytes& key = made.key;

    IndexJson metadata = IndexJson::object();
    metadata["timestamp"] = now_seconds();
    metadata["files"] = IndexJson::object();

    // A new vault replaces whatever the file held, changed on disk or not.
    (void)_save(fields.serialize(), key, metadata, StoredBlob(), /*refuse_if_changed=*/false);
    _key = std::move(made);
    _v2.reset();
    _format = 1;
}

VaultHeader VaultContainer::read_header() const {
    _require_open();
    if (_format_at_start() == 2) {
        return _header_v2();
    }
    return VaultHeader::parse_start(_read_from_start(kPayloadOffset));
}

DerivedKey VaultContainer::_key_for(std::string_view password, const VaultHeader& fields,
                                    const DerivedKey* known) const {
    const KdfCost cost = fields.kdf_cost();
    // When the known key fits the salt and costs, the password is not looked at. A key that is
    // wrong for the file then shows up as a tag mismatch during decryption.
    if (known != nullptr && known->belongs_to(fields.salt, cost)) {
        return DerivedKey{fields.salt, cost, known->key};
    }
    return DerivedKey{fields.salt, cost, crypto.derive_key(password, fields.salt, cost)};
}

std::optional<pieces::Inflated> VaultContainer::_read_streamed(ByteView header, ByteView key,
                                                               ByteView nonce) {
    // Read and decrypted once, in one pass, without holding the image.
    struct stat st {};
    if (::fstat(_file_handle.get(), &st) != 0) {
        throw_read_failure(errno);
    }
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    if (file_size < kPayloadOffset + CryptoManager::TAG_SIZE) {
        return std::nullopt;
    }
    const std::uint64_t data_len = file_size - kPayloadOffset - CryptoManager::TAG_SIZE;
    std::optional<pieces::Inflated> inflated;
    SealedReader::Result read;
    ProgressCounter progress(_progress, data_len);
    bool mismatch = false;
    try {
        SealedReader reader(_file_handle.get(), kPayloadOffset, data_len, nonce, key, header);
        TaskPool pool(pieces::helper_threads());
        try {
            inflated = pieces::read_stream(
                data_len,
                [&reader, &progress] {
                    const ByteView span = reader.next();
                    progress.add(span.size());
                    return span;
                },
                _max_payload_size, nonce, pool);
        } catch (const pieces::TableMismatch&) {
            mismatch = true;
        }
        read = reader.finish();
    } catch (const CryptoError& e) {
        decrypt_failed(e);
    }
    switch (read.outcome) {
        case SealedReader::Outcome::read_error:
            throw_read_failure(read.error);
        case SealedReader::Outcome::tag_mismatch:
            throw TagMismatch();
        case SealedReader::Outcome::authentic:
            // A table of this write that lies was made by someone holding the password: refused.
            if (mismatch) {
                throw ContainerError(pieces::TABLE_MISMATCH, ErrorReason::damaged);
            }
            // None: a damaged stream, or one that cannot be read back in spans.
            return inflated;
        case SealedReader::Outcome::short_file:
            break;  // the file changed while it was read
    }
    return std::nullopt;
}

std::pair<IndexJson, StoredBlob> VaultContainer::load(std::string_view password,
                                                      const DerivedKey* known_key) {
    _require_open();
    if (_format_at_start() == 2) {
        return _load_v2(password, known_key);
    }
    _key.reset();
    _v2.reset();
    _warnings.clear();
    const Bytes start = _read_from_start(kPayloadOffset);
    const VaultHeader fields = VaultHeader::parse_start(start);
    const ByteView header = ByteView(start).first(HEADER_SIZE);
    DerivedKey derived = _key_for(password, fields, known_key);
    const Bytes nonce(start.begin() + kNonceOffset, start.end());
    std::pair<IndexJson, StoredBlob> loaded;
    if (auto located = _read_streamed(header, derived.key, nonce)) {
        loaded = {std::move(located->metadata),
                  _blob_in_file(derived.key, nonce, std::move(located->locations),
                                std::move(located->points))};
        _repeated_members = std::move(located->repeated);
    } else {
        // Read again, whole, only to say what is wrong with it (or to hold a stream that cannot
        // be read back in spans).
        auto whole = _load_image(header, derived.key);
        loaded = {std::move(whole.first), StoredBlob(std::move(whole.second))};
    }
    _key = std::move(derived);
    _format = 1;
    // The file as loaded is the one a later save may replace; a file someone put in its place
    // or changed since is not.
    _identity = FileIdentity::of_fd(_file_handle.get());
    return loaded;
}

StoredBlob VaultContainer::_blob_in_file(ByteView key, ByteView nonce,
                                         std::vector<pieces::Location> locations,
                                         std::vector<pieces::AccessPoint> points) {
    // A descriptor of its own: the pieces are read from this very file even after a later save
    // has renamed another over its name.
    UniqueFd fd = _own_descriptor();
    auto file = std::make_shared<const PieceFile>(std::move(fd), key, nonce, std::move(points));
    return StoredBlob(std::move(file), std::move(locations));
}

// The whole file, in a buffer that is cleansed when it goes: it is decrypted in place. The
// buffer is allocated once, at the file's size, so the image is never held twice; a file whose
// size changes meanwhile (another program rewriting it in place) is refused rather than read
// as a mix of two states.
SecureBytes VaultContainer::_read_image() const {
    io::SizedRead read = io::read_at_current_size(_file_handle.get());
    if (read.outcome == io::SizedRead::Outcome::failed) {
        throw_read_failure(read.error);
    }
    if (read.outcome != io::SizedRead::Outcome::complete) {
        throw ContainerError("Vault file changed while it was read", ErrorReason::changed_on_disk);
    }
    return std::move(read.bytes);
}

// The whole image read, decrypted in place and inflated the ordinary way.
std::pair<IndexJson, SecureBytes> VaultContainer::_load_image(ByteView header, ByteView key) {
    SecureBytes image = _read_image();
    if (image.size() < kPayloadOffset) {
        throw ContainerError("Invalid vault file: too small", ErrorReason::truncated);
    }
    const Bytes nonce(image.begin() + kNonceOffset, image.begin() + kPayloadOffset);
    const std::size_t sealed = image.size() - kPayloadOffset;
    try {
        if (sealed < CryptoManager::TAG_SIZE) {
            (void)crypto.decrypt(nonce, ByteView(image).subspan(kPayloadOffset), key, header);
        }
        const std::size_t data_len = sealed - CryptoManager::TAG_SIZE;
        gcm_open_in_place(nonce, std::span(image.data() + kPayloadOffset, data_len),
                          ByteView(image).last(CryptoManager::TAG_SIZE), key, header);
    } catch (const CryptoError& e) {
        decrypt_failed(e);
    }
    const ByteView compressed(image.data() + kPayloadOffset, sealed - CryptoManager::TAG_SIZE);
    SecureBytes payload = codec::decompress(compressed, _max_payload_size);
    SecureBytes().swap(image);
    std::vector<codec::RepeatedMember> repeated;
    auto result = _deserialize_payload(std::move(payload), &repeated);
    (void)pieces::take_table(result.first, nonce);
    _repeated_members = std::move(repeated);
    return result;
}

std::pair<Bytes, DerivedKey> VaultContainer::_prepare_save(const std::string_view* password) const {
    _require_open();
    _require_writable();
    if (password == nullptr) {
        _require_key();
    }
    // Checked first to spare the key derivation, and again just before the rename.
    _check_unchanged();
    Bytes header = _read_from_start(HEADER_SIZE);
    const VaultHeader fields = VaultHeader::parse(header);
    if (password != nullptr) {
        DerivedKey derived = _key_for(*password, fields, nullptr);
        return {std::move(header), std::move(derived)};
    }
    // The header is the one the key was derived for unless the file was replaced, which the
    // check above refuses; a header rewritten in place is refused the same way.
    if (!_key->belongs_to(fields.salt, fields.kdf_cost())) {
        throw ContainerError(CHANGED_ON_DISK, ErrorReason::changed_on_disk);
    }
    return {std::move(header), *_key};
}

StoredBlob VaultContainer::save(std::string_view password, const IndexJson& metadata,
                                const StoredBlob& blob) {
    if (_v2) {
        return _save_v2(&password, metadata, blob);
    }
    auto [header, key] = _prepare_save(&password);
    StoredBlob saved = _save(header, key.key, metadata, blob);
    _key = std::move(key);
    return saved;
}

StoredBlob VaultContainer::save(const IndexJson& metadata, const StoredBlob& blob) {
    if (_v2) {
        return _save_v2(nullptr, metadata, blob);
    }
    const auto [header, key] = _prepare_save(nullptr);
    return _save(header, key.key, metadata, blob);
}

StoredBlob VaultContainer::_save(const Bytes& header, ByteView key, const IndexJson& metadata,
                                 const StoredBlob& blob, bool refuse_if_changed) {
    SecureBytes head = _serialize_head(metadata);
    const auto cuts = pieces::blob_cuts(index_schema::entry_ranges(metadata),
                                        static_cast<std::size_t>(blob.size()));
    pieces::require_sealable(pieces::stream_bound(head.size(), blob, cuts));
    ProgressCounter progress(_progress, head.size() + blob.size());
    // The nonce is drawn before the head is written: the table in it names the write.
    GcmSealer sealer(key, header);
    TaskPool pool(pieces::helper_threads());
    pieces::StreamWriter writer(blob, cuts, pool, progress.step());
    pieces::add_table(head, sealer.nonce(), blob.size(), writer.deflated_sizes());
    pieces::require_sealable(writer.stream_size(pieces::stored_size(head.size())));
    std::vector<pieces::Location> locations;
    _write_sealed(
        header, sealer,
        [&](const ContentWriter& emit) { locations = writer.write(head, emit, progress.step()); },
        refuse_if_changed);
    // Everything is in the new file now, read back from there.
    return _blob_in_file(key, sealer.nonce(), std::move(locations));
}

SecureBytes VaultContainer::_serialize_head(const IndexJson& metadata) {
    // A table in the index given is an old one: each save writes its own.
    if (metadata.is_object() && metadata.contains(pieces::TABLE_MEMBER)) {
        IndexJson without = metadata;
        without.erase(pieces::TABLE_MEMBER);
        return _serialize_head(without);
    }
    SecureBytes head(4, 0);  // room for metadata_len
    head.reserve(4 + 4096);
    codec::append_json(metadata, head);
    const std::size_t metadata_len = head.size() - 4;
    // A metadata text of 2^32 bytes or more is refused here by the coder (out_of_range).
    const Bytes len = pack_uint32(static_cast<std::int64_t>(metadata_len));
    std::copy(len.begin(), len.end(), head.begin());
    return head;
}

std::pair<IndexJson, SecureBytes> VaultContainer::_deserialize_payload(
    SecureBytes payload, std::vector<codec::RepeatedMember>* repeated) {
    if (payload.size() < 4) {
        throw ContainerError("Invalid payload: too small", ErrorReason::damaged);
    }
    const std::uint32_t metadata_len = unpack_uint32(ByteView(payload).first(4));
    if (payload.size() - 4 < metadata_len) {
        throw ContainerError("Invalid payload: metadata size mismatch", ErrorReason::damaged);
    }
    const ByteView text = ByteView(payload).subspan(4, metadata_len);
    codec::check_utf8(text);
    IndexJson metadata =
        codec::parse_json(text, repeated, codec::MAX_INDEX_MEMORY, codec::Entries::packed);
    // The file blob is the rest: moved to the front of the same buffer, which is cleansed whole
    // when it is released.
    payload.erase(payload.begin(), payload.begin() + 4 + static_cast<std::ptrdiff_t>(metadata_len));
    return {std::move(metadata), std::move(payload)};
}

void VaultContainer::_write_sealed(ByteView header, GcmSealer& sealer,
                                   const std::function<void(const ContentWriter&)>& produce,
                                   bool refuse_if_changed) {
    // The two buffers of the sealed image: 4 MiB together.
    constexpr std::size_t kBuffer = std::size_t{4} << 20;
    _replace_with(
        [&](const ContentWriter& write) {
            pieces::write_sealed_image(header, sealer, produce, write, kBuffer / 2);
        },
        refuse_if_changed);
}

void VaultContainer::_replace_with(const std::function<void(const ContentWriter&)>& produce,
                                   bool refuse_if_changed) {
    _require_open();
    _require_writable();
    struct stat st {};
    if (::fstat(_file_handle.get(), &st) != 0) {
        throw_write_failure(errno);
    }
    remove_stale_temp_files(_target_path);
    // The new file is locked from its creation on, so the vault's name never leads to a file
    // that another writer could lock; the old file's lock goes with its descriptor after the
    // rename.
    LockingTempOps ops(*_file_ops);
    const int old_fd = _file_handle.get();
    try {
        replace_file_streamed(_target_path, produce, st.st_mode & 07777, ops, _file_handle,
                              [this, refuse_if_changed] {
                                  if (refuse_if_changed) {
                                      _check_unchanged();
                                  }
                              });
    } catch (const AtomicWriteError& e) {
        _adopt_new_file(old_fd);
        throw ContainerError(std::string("Failed to write vault file: ") + e.what(), reason_of(e));
    }
    _adopt_new_file(old_fd);
}

bool VaultContainer::validate_extraction_path(const std::string& file_path,
                                              const std::filesystem::path& extract_dir) {
    return stays_inside_after_links(file_path, extract_dir);
}

}  // namespace dolbrix
