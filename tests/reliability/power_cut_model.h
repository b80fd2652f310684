#pragma once
// What a power cut may leave of a folder, given the calls made on it.
//
// A killed process loses nothing the kernel has accepted, so it can never show a save that
// syncs too little or in the wrong order. Here the calls a save makes are recorded through the
// file-writing seam (RecordingFileOps in power_cut_recording.h, which makes the real calls) and
// replayed on a small model of a disk (FolderModel), which lists every state of the folder that a
// power cut at that moment may leave behind.
//
// The model, deliberately simple and pessimistic:
//  - A file's bytes and permission bits are durable once fsync returns on it (fdatasync: its
//    bytes and length, not its permission bits). Bytes written since may be lost from any 4 KiB
//    boundary on (the page cache is written back in pages, in no order we may rely on, so we
//    only assume a prefix survives); a cut at 0 loses them all. A cut of the file's length
//    (ftruncate) since the last sync may be lost or kept, each on its own. A permission change
//    since the last fsync may be lost or kept.
//  - Writes in place (pwrite) into a file that was there before the recording (a vault changed
//    in place) reach it through a descriptor opened before; the recording names that file the
//    first time it sees the descriptor.
//  - A file made unnamed has no place in the folder until it is linked to a name; the link is a
//    change of the folder like any other.
//  - A change of the folder (a file created, a link, a rename) is durable once the folder itself is
//    synced. Before that, any prefix of the folder's changes since its last sync may survive
//    (the journal keeps them in order): a rename may be undone, and a file created since may
//    not exist at all.
// Everything in the folder before the first recorded call counts as durable.

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dolbrix::testing {

// One call of a save, as made.
struct FileEvent {
    enum class Kind {
        Create,
        CreateUnnamed,
        Write,
        Fchmod,
        Fsync,
        Link,
        Rename,
        FsyncDir,
        // A descriptor opened before the recording, first seen here: `name` is its file.
        Attach,
        Pwrite,
        Ftruncate,
        Fdatasync,
    };
    Kind kind;
    int fd = -1;
    off_t offset = 0;   // Write, Pwrite: where the bytes went; Ftruncate: the new length
    std::string bytes;  // Write: the bytes written
    mode_t mode = 0;    // Fchmod
    std::string name;   // Create, Link: the new name; Rename: the old name (within the folder);
                        // Attach: the descriptor's file
    std::string to;     // Rename: the new name
};

// A file of a possible state: its bytes and permission bits.
struct FileState {
    std::string bytes;
    mode_t mode = 0;
    bool operator<(const FileState& o) const {
        return mode != o.mode ? mode < o.mode : bytes < o.bytes;
    }
    bool operator==(const FileState& o) const { return mode == o.mode && bytes == o.bytes; }
};
// A possible state of the folder after a power cut: name -> file.
using FolderState = std::map<std::string, FileState>;

class FolderModel {
  public:
    static constexpr std::size_t kPage = 4096;

    // Starts from `files`, all durable.
    explicit FolderModel(const FolderState& files) {
        for (const auto& [name, file] : files) {
            names_[name] = static_cast<int>(inodes_.size());
            inodes_.push_back({file, file, {}});
        }
    }

    void apply(const FileEvent& e) {
        switch (e.kind) {
            case FileEvent::Kind::Create:
                // mkstemp's file: empty, mode 0600.
                fds_[e.fd] = new_inode();
                pending_.push_back({e.name, {}, fds_[e.fd]});
                break;
            case FileEvent::Kind::CreateUnnamed:
                // The same file, in no folder yet.
                fds_[e.fd] = new_inode();
                break;
            case FileEvent::Kind::Attach: {
                const auto names = with_changes(pending_.size());
                const auto it = names.find(e.name);
                if (it == names.end()) {
                    throw std::logic_error("a descriptor of a file the model does not know: " +
                                           e.name);
                }
                fds_[e.fd] = it->second;
                break;
            }
            case FileEvent::Kind::Link:
                inode_of(e.fd);  // a descriptor the model saw created
                pending_.push_back({e.name, {}, fds_.at(e.fd)});
                break;
            case FileEvent::Kind::Write:
            case FileEvent::Kind::Pwrite: {
                Inode& inode = inode_of(e.fd);
                write_into(inode.current.bytes, static_cast<std::size_t>(e.offset), e.bytes);
                inode.unsynced.push_back({false, static_cast<std::size_t>(e.offset), e.bytes});
                break;
            }
            case FileEvent::Kind::Ftruncate: {
                Inode& inode = inode_of(e.fd);
                inode.current.bytes.resize(static_cast<std::size_t>(e.offset));
                inode.unsynced.push_back({true, static_cast<std::size_t>(e.offset), {}});
                break;
            }
            case FileEvent::Kind::Fchmod:
                inode_of(e.fd).current.mode = e.mode;
                break;
            case FileEvent::Kind::Fsync: {
                Inode& inode = inode_of(e.fd);
                inode.durable = inode.current;
                inode.unsynced.clear();
                break;
            }
            case FileEvent::Kind::Fdatasync: {
                Inode& inode = inode_of(e.fd);
                inode.durable.bytes = inode.current.bytes;
                inode.unsynced.clear();
                break;
            }
            case FileEvent::Kind::Rename:
                pending_.push_back({e.name, e.to, -1});
                break;
            case FileEvent::Kind::FsyncDir:
                names_ = with_changes(pending_.size());
                pending_.clear();
                break;
        }
    }

    // The folder as the running system sees it (no power cut).
    FolderState current() const {
        FolderState state;
        for (const auto& [name, inode] : with_changes(pending_.size())) {
            state[name] = inodes_[static_cast<std::size_t>(inode)].current;
        }
        return state;
    }

    // Every state a power cut now may leave: for each prefix of the folder's unsynced changes,
    // every combination of what survives of each named file.
    std::vector<FolderState> power_cut_states() const {
        std::vector<FolderState> states;
        for (std::size_t kept = 0; kept <= pending_.size(); ++kept) {
            std::vector<FolderState> partial{FolderState{}};
            for (const auto& [name, inode] : with_changes(kept)) {
                std::vector<FolderState> next;
                for (const FileState& file : survivors(inodes_[static_cast<std::size_t>(inode)])) {
                    for (FolderState state : partial) {
                        state[name] = file;
                        next.push_back(std::move(state));
                    }
                }
                partial = std::move(next);
            }
            states.insert(states.end(), partial.begin(), partial.end());
        }
        return states;
    }

  private:
    // A change of a file's bytes since its last sync: bytes written at `offset`, or the file cut
    // (or lengthened with zeros) to `offset` bytes.
    struct Unsynced {
        bool truncate = false;
        std::size_t offset = 0;
        std::string bytes;
    };
    struct Inode {
        FileState durable;
        FileState current;
        std::vector<Unsynced> unsynced;  // in the order made
    };
    // More cuts of a file's length between two syncs than any save makes: each doubles the
    // states a power cut may leave.
    static constexpr std::size_t kMaxUnsyncedCuts = 4;

    int new_inode() {
        inodes_.push_back({{{}, 0600}, {{}, 0600}, {}});
        return static_cast<int>(inodes_.size() - 1);
    }
    static void write_into(std::string& bytes, std::size_t offset, const std::string& data) {
        if (bytes.size() < offset + data.size()) {
            bytes.resize(offset + data.size());
        }
        bytes.replace(offset, data.size(), data);
    }
    // A folder change: a file created (inode >= 0) or `name` renamed to `to`.
    struct Change {
        std::string name;
        std::string to;
        int inode;
    };

    Inode& inode_of(int fd) {
        const auto it = fds_.find(fd);
        if (it == fds_.end()) {
            throw std::logic_error("a call on a descriptor the model did not see created");
        }
        return inodes_[static_cast<std::size_t>(it->second)];
    }

    // The durable names with the first `count` unsynced changes made.
    std::map<std::string, int> with_changes(std::size_t count) const {
        std::map<std::string, int> names = names_;
        for (std::size_t i = 0; i < count; ++i) {
            const Change& c = pending_[i];
            if (c.inode >= 0) {
                names[c.name] = c.inode;
            } else {
                const auto it = names.find(c.name);
                if (it == names.end()) {
                    throw std::logic_error("a rename of a name the model does not know");
                }
                const int inode = it->second;
                names.erase(it);
                names[c.to] = inode;
            }
        }
        return names;
    }

    // What may survive of one file: its durable bytes with each unsynced write kept only below a
    // 4 KiB boundary (the same for all of them), or only from it on (the pages before it never
    // reached the disk: a file that grew holds zeros there), or kept whole, and each unsynced cut
    // of its length kept or lost; each with the durable or the new permission bits.
    static std::vector<FileState> survivors(const Inode& inode) {
        if (inode.unsynced.empty() && inode.durable.mode == inode.current.mode) {
            return {inode.durable};
        }
        std::size_t cuts = 0;
        std::size_t end = 0;
        for (const Unsynced& change : inode.unsynced) {
            cuts += change.truncate ? 1 : 0;
            if (!change.truncate) {
                end = std::max(end, change.offset + change.bytes.size());
            }
        }
        if (cuts > kMaxUnsyncedCuts) {
            throw std::logic_error("more cuts of a file's length between two syncs than modelled");
        }
        std::set<std::string> contents;
        for (unsigned kept = 0; kept < (1U << cuts); ++kept) {
            for (const bool below : {true, false}) {
                for (std::size_t cut = 0;; cut += kPage) {
                    std::string bytes = inode.durable.bytes;
                    unsigned which = 0;
                    for (const Unsynced& change : inode.unsynced) {
                        if (change.truncate) {
                            if ((kept >> which++) & 1U) {
                                bytes.resize(change.offset);
                            }
                            continue;
                        }
                        const std::size_t change_end = change.offset + change.bytes.size();
                        const std::size_t from =
                            below ? change.offset : std::max(change.offset, cut);
                        const std::size_t to = below ? std::min(change_end, cut) : change_end;
                        if (from < to) {
                            // Past the end, the pages never written read as zeros.
                            write_into(bytes, from,
                                       change.bytes.substr(from - change.offset, to - from));
                        }
                    }
                    contents.insert(std::move(bytes));
                    if (cut >= end) {
                        break;
                    }
                }
            }
        }
        std::vector<FileState> files;
        for (const std::string& bytes : contents) {
            files.push_back({bytes, inode.durable.mode});
            if (inode.current.mode != inode.durable.mode) {
                files.push_back({bytes, inode.current.mode});
            }
        }
        return files;
    }

    std::vector<Inode> inodes_;
    std::map<int, int> fds_;            // open descriptor -> inode
    std::map<std::string, int> names_;  // durable names -> inode
    std::vector<Change> pending_;       // folder changes since its last sync, in order
};

}  // namespace dolbrix::testing
