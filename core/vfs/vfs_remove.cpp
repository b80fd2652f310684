// Removing stored files: their bytes are cut out of the blob and the offsets behind them move
// down, once for any number of files.

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/codec/packed_entry.h"
#include "core/format/index_schema.h"
#include "core/vfs/vfs.h"

namespace dolbrix {
namespace {

using Members = IndexJson::object_t;

Members::iterator member_at(Members& members, std::size_t pos) {
    return members.begin() + static_cast<std::ptrdiff_t>(pos);
}

// One entry's byte range and its place in the map.
struct Span {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::size_t pos = 0;
};

}  // namespace

void VirtualFileSystem::remove_file(const std::string& vault_path) {
    const std::string key = _normalize_path(vault_path);
    _files();
    if (!_index_matches()) {
        _reindex();
    }
    const std::size_t pos = _find(key);
    if (pos == codec::KeyIndex::npos) {
        throw VfsError("File not found in vault: " + key);
    }
    _remove_at(pos, key);
}

void VirtualFileSystem::_remove_at(std::size_t pos, const std::string& key) {
    Members& members = _files().get_ref<Members&>();
    const auto found = member_at(members, pos);
    try {
        const std::uint64_t offset = index_schema::entry_integer(found->second, key, "offset");
        const std::uint64_t size = index_schema::entry_integer(found->second, key, "size");

        // Every entry is read and every new offset worked out before anything changes, so a
        // bad entry anywhere leaves the model as it was.
        std::vector<std::pair<IndexJson*, std::uint64_t>> moves;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (it == found) {
                continue;
            }
            const std::uint64_t other =
                index_schema::entry_integer(it->second, it->first, "offset");
            if (other <= offset) {
                continue;
            }
            if (other < size) {
                throw std::runtime_error("file entry " + std::string(it->first) +
                                         ": 'offset' lies inside " + key);
            }
            moves.emplace_back(&it->second, other - size);
        }

        // Cut the range; its bytes held in memory are wiped at once.
        const index_schema::BlobRange cut =
            index_schema::clamp_range(offset, size, static_cast<std::size_t>(_file_data.size()));
        _file_data.cut(cut.begin, cut.end - cut.begin);
        for (auto& [entry, value] : moves) {
            codec::set_entry_offset(*entry, value);
        }
        members.erase(found);
    } catch (const std::exception& e) {
        throw VfsError(std::string("Failed to remove file: ") + e.what(), reason_of(e));
    }
    _dirty = true;
    _reindex();
}

void VirtualFileSystem::remove_files(const std::vector<std::string>& vault_paths) {
    const std::size_t count = _files().size();
    if (!_index_matches()) {
        _reindex();
    }
    // The names that one removal after another would remove before the first failure; a name
    // given twice fails the second time, as its entry is gone by then.
    std::vector<bool> doomed(count, false);
    std::vector<std::string> keys;
    std::optional<std::string> missing;
    for (const std::string& vault_path : vault_paths) {
        std::string key = _normalize_path(vault_path);
        const std::size_t pos = _find(key);
        if (pos == codec::KeyIndex::npos || doomed[pos]) {
            missing = std::move(key);
            break;
        }
        doomed[pos] = true;
        keys.push_back(std::move(key));
    }
    if (!keys.empty() && !_cut_all(doomed)) {
        for (const std::string& key : keys) {
            _remove_at(_find(key), key);
        }
    }
    if (missing) {
        throw VfsError("File not found in vault: " + *missing);
    }
}

bool VirtualFileSystem::_cut_all(const std::vector<bool>& doomed) {
    Members& members = _files().get_ref<Members&>();
    const std::uint64_t blob = _file_data.size();
    std::vector<Span> spans;
    std::vector<std::uint64_t> new_offsets;
    Members kept;
    try {
        spans.reserve(members.size());
        for (std::size_t pos = 0; pos < members.size(); ++pos) {
            const IndexJson& entry = member_at(members, pos)->second;
            const auto offset = index_schema::entry_count(entry, "offset");
            const auto size = index_schema::entry_count(entry, "size");
            if (!offset || !size || *offset > blob || *size > blob - *offset) {
                return false;
            }
            spans.push_back({*offset, *size, pos});
        }
        // Ordered by place, empty files first where several start at one offset. A vault
        // written here already has them in this order.
        const auto before = [](const Span& a, const Span& b) {
            return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
        };
        if (!std::is_sorted(spans.begin(), spans.end(), before)) {
            std::stable_sort(spans.begin(), spans.end(), before);
        }
        // Ranges that do not overlap (an empty file counts as inside a range that it splits):
        // then each removal moves every later entry down by the same amount, whatever the
        // order of removal, and cutting them all at once gives what one after another gives.
        std::uint64_t covered = 0;
        for (const Span& span : spans) {
            if (span.offset < covered) {
                return false;
            }
            covered = span.offset + span.size;
        }

        // Each entry moves down by the sizes of the removed entries that start before it; the
        // entries that move at all get their offset written, as one removal at a time does.
        new_offsets.assign(members.size(), 0);
        std::vector<bool> moves(members.size(), false);
        std::uint64_t removed_before = 0;
        bool any_before = false;
        std::size_t next = 0;  // the first span not yet known to start before the current one
        for (const Span& span : spans) {
            for (; next < spans.size() && spans[next].offset < span.offset; ++next) {
                if (doomed[spans[next].pos]) {
                    removed_before += spans[next].size;
                    any_before = true;
                }
            }
            new_offsets[span.pos] = span.offset - removed_before;
            moves[span.pos] = any_before;
        }
        kept.reserve(members.size());
        for (std::size_t pos = 0; pos < members.size(); ++pos) {
            if (!doomed[pos]) {
                kept.emplace_back(member_at(members, pos)->first, nullptr);
            }
        }
        std::vector<StoredBlob::Range> cuts;
        for (const Span& span : spans) {
            if (doomed[span.pos] && span.size > 0) {
                cuts.push_back({span.offset, span.size});
            }
        }
        // The blob changes all at once or not at all, before the entries move.
        _file_data.cut_all(cuts);

        // Nothing below allocates: the model changes all at once or not at all.
        std::size_t out = 0;
        for (std::size_t pos = 0; pos < members.size(); ++pos) {
            if (doomed[pos]) {
                continue;
            }
            IndexJson& entry = member_at(kept, out++)->second;
            entry = std::move(member_at(members, pos)->second);
            if (moves[pos]) {
                codec::set_entry_offset(entry, new_offsets[pos]);
            }
        }
        members.swap(kept);
    } catch (const std::exception& e) {
        throw VfsError(std::string("Failed to remove file: ") + e.what(), reason_of(e));
    }
    _dirty = true;
    _reindex();
    return true;
}

}  // namespace dolbrix
