#pragma once
// Searching the whole memory of another process for pieces of secrets, as someone who can read
// it would: every readable mapping that /proc/<pid>/maps lists (heap, thread stacks alive or
// dead, libraries' data, file mappings), read through /proc/<pid>/mem.
//
// A piece is a window of `kPieceBytes` bytes of a sentinel. A hit in a mapping of a file whose
// bytes on disk at that place are the same is the file's own content (a library's text that
// happens to hold the bytes), not a copy the process made, and does not count.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory/secure_buffer.h"

namespace dolbrix::testing {

inline constexpr std::size_t kPieceBytes = 6;

// Where a piece of a sentinel was found.
struct MemoryHit {
    std::string sentinel;  // which one
    std::size_t offset = 0;
    std::uint64_t address = 0;
    std::string mapping;  // its line of /proc/<pid>/maps
};

// The sentinels searched for, each as every window of kPieceBytes bytes.
class Sentinels {
  public:
    void add(std::string label, ByteView bytes) {
        for (std::size_t at = 0; at + kPieceBytes <= bytes.size(); ++at) {
            windows_.push_back({key_of(bytes.data() + at), labels_.size(), at});
            starts_[two_of(bytes.data() + at)] = true;
        }
        labels_.push_back(std::move(label));
        std::sort(windows_.begin(), windows_.end(),
                  [](const Window& a, const Window& b) { return a.key < b.key; });
    }
    bool empty() const noexcept { return windows_.empty(); }

    // Every window found in `data`, reported with `base` as the address of data[0].
    template <class Found>
    void scan(const std::uint8_t* data, std::size_t size, Found found) const {
        if (size < kPieceBytes) {
            return;
        }
        for (std::size_t p = 0; p + kPieceBytes <= size; ++p) {
            if (!starts_[two_of(data + p)]) {
                continue;
            }
            const std::uint64_t key = key_of(data + p);
            auto it = std::lower_bound(windows_.begin(), windows_.end(), key,
                                       [](const Window& w, std::uint64_t k) { return w.key < k; });
            for (; it != windows_.end() && it->key == key; ++it) {
                found(p, labels_[it->label], it->offset);
            }
        }
    }

  private:
    struct Window {
        std::uint64_t key = 0;
        std::size_t label = 0;
        std::size_t offset = 0;
    };
    static std::uint64_t key_of(const std::uint8_t* p) noexcept {
        std::uint64_t key = 0;
        std::memcpy(&key, p, kPieceBytes);
        return key;
    }
    static std::size_t two_of(const std::uint8_t* p) noexcept {
        return (std::size_t{p[0]} << 8) | p[1];
    }

    std::vector<Window> windows_;
    std::vector<std::string> labels_;
    std::vector<bool> starts_ = std::vector<bool>(std::size_t{1} << 16, false);
};

namespace detail {

struct Mapping {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    std::string path;  // empty for anonymous memory and for [heap], [stack] and the like
    std::string line;
};

inline std::vector<Mapping> readable_mappings(pid_t pid) {
    std::vector<Mapping> out;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        fields >> range >> perms >> offset >> dev >> inode;
        std::getline(fields >> std::ws, path);
        if (perms.empty() || perms[0] != 'r') {
            continue;
        }
        const auto dash = range.find('-');
        Mapping m;
        m.begin = std::stoull(range.substr(0, dash), nullptr, 16);
        m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        m.offset = std::stoull(offset, nullptr, 16);
        if (inode != "0" && !path.empty() && path.front() == '/') {
            m.path = path;
        }
        m.line = line;
        out.push_back(std::move(m));
    }
    return out;
}

// Whether the file's bytes at `at` are `bytes`: the mapping shows the file, not a copy.
inline bool file_holds(const std::string& path, std::uint64_t at, const std::uint8_t* bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::uint8_t on_disk[kPieceBytes];
    const bool same = ::pread(fd, on_disk, kPieceBytes, static_cast<off_t>(at)) ==
                          static_cast<ssize_t>(kPieceBytes) &&
                      std::memcmp(on_disk, bytes, kPieceBytes) == 0;
    ::close(fd);
    return same;
}

}  // namespace detail

// Every piece of the sentinels in the memory of process `pid`, which must stand still meanwhile
// (stopped, or blocked waiting for the caller). None when /proc/<pid>/mem cannot be opened:
// `opened` says so.
inline std::vector<MemoryHit> find_in_process(pid_t pid, const Sentinels& sentinels,
                                              bool* opened = nullptr) {
    std::vector<MemoryHit> hits;
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (opened != nullptr) {
        *opened = mem >= 0;
    }
    if (mem < 0) {
        return hits;
    }
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    SecureBytes buffer(kChunk);  // the caller's process may hold secrets of its own
    for (const detail::Mapping& m : detail::readable_mappings(pid)) {
        for (std::uint64_t at = m.begin; at < m.end;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, m.end - at));
            const ssize_t got = ::pread(mem, buffer.data(), want, static_cast<off_t>(at));
            if (got < static_cast<ssize_t>(kPieceBytes)) {
                break;  // [vvar] and the like cannot be read
            }
            const auto size = static_cast<std::size_t>(got);
            sentinels.scan(buffer.data(), size,
                           [&](std::size_t p, const std::string& label, std::size_t offset) {
                               const std::uint64_t address = at + p;
                               if (!m.path.empty() &&
                                   detail::file_holds(m.path, m.offset + (address - m.begin),
                                                      buffer.data() + p)) {
                                   return;
                               }
                               hits.push_back({label, offset, address, m.line});
                           });
            if (at + size >= m.end) {
                break;
            }
            at += size - (kPieceBytes - 1);  // windows across the chunks' seams
        }
    }
    ::close(mem);
    return hits;
}

// The hits in words, for a failure message: per sentinel and mapping, how many pieces, which
// part of the sentinel they cover and the first address.
inline std::string describe(const std::vector<MemoryHit>& hits) {
    struct Group {
        std::string sentinel;
        std::string mapping;
        std::size_t count = 0;
        std::size_t low = SIZE_MAX;
        std::size_t high = 0;
        std::uint64_t first = UINT64_MAX;
    };
    std::vector<Group> groups;
    for (const MemoryHit& hit : hits) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.sentinel == hit.sentinel && g.mapping == hit.mapping;
        });
        if (it == groups.end()) {
            groups.push_back({hit.sentinel, hit.mapping});
            it = groups.end() - 1;
        }
        ++it->count;
        it->low = std::min(it->low, hit.offset);
        it->high = std::max(it->high, hit.offset + kPieceBytes);
        it->first = std::min(it->first, hit.address);
    }
    std::ostringstream text;
    for (const Group& g : groups) {
        text << "\n  " << g.sentinel << ": " << g.count << " pieces within [" << g.low << ", "
             << g.high << "), first at 0x" << std::hex << g.first << std::dec << " in "
             << g.mapping;
    }
    return text.str();
}

}  // namespace dolbrix::testing
