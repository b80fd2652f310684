#pragma once
// What a power cut may leave of a folder, given the calls made on it.
//
// A killed process loses nothing the kernel has accepted, so it can never show a save that
// syncs too little or in the wrong order. Here the calls a save makes are recorded through the
// file-writing seam (RecordingFileOps, which makes the real calls) and replayed on a small model
// of a disk (FolderModel), which lists every state of the folder that a power cut at that moment
// may leave behind.
//
// The model, deliberately simple and pessimistic:
//  - A file's bytes and permission bits are durable once fsync returns on it. Bytes written
//    since may be lost from any 4 KiB boundary on (the page cache is written back in pages, in
//    no order we may rely on, so we only assume a prefix survives); a cut at 0 loses them all. A
//    permission change since the last fsync may be lost or kept.
//  - A file made unnamed has no place in the folder until it is linked to a name; the link is a
//    change of the folder like any other.
//  - A change of the folder (a file created, a link, a rename) is durable once the folder itself is
//    synced. Before that, any prefix of the folder's changes since its last sync may survive
//    (the journal keeps them in order): a rename may be undone, and a file created since may
//    not exist at all.
// Everything in the folder before the first recorded call counts as durable.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/io/atomic_file.h"

namespace dolbrix::testing {

// One call of a save, as made.
struct FileEvent {
    enum class Kind { Create, CreateUnnamed, Write, Fchmod, Fsync, Link, Rename, FsyncDir };
    Kind kind;
    int fd = -1;
    off_t offset = 0;   // Write: where the bytes went
    std::string bytes;  // Write: the bytes written
    mode_t mode = 0;    // Fchmod
    std::string name;   // Create, Link: the new name; Rename: the old name (within the folder)
    std::string to;     // Rename: the new name
};

// Makes the real calls and records each one that succeeded. With `unnamed` false, the folder
// seems unable to make unnamed files, and the save takes the named temporary file.
class RecordingFileOps : public FileOps {
  public:
    std::vector<FileEvent> events;
    bool unnamed = true;

    int create_unnamed(const std::string& dir) override {
        if (!unnamed) {
            errno = EOPNOTSUPP;
            return -1;
        }
        const int fd = FileOps::create_unnamed(dir);
        if (fd >= 0) {
            events.push_back({FileEvent::Kind::CreateUnnamed, fd, 0, {}, 0, {}, {}});
        }
        return fd;
    }
    int link_unnamed(int fd, const std::string& path) override {
        return record(FileOps::link_unnamed(fd, path),
                      {FileEvent::Kind::Link, fd, 0, {}, 0, name_of(path), {}});
    }

    int create_temp(std::string& path_template) override {
        const int fd = FileOps::create_temp(path_template);
        if (fd >= 0) {
            events.push_back({FileEvent::Kind::Create, fd, 0, {}, 0, name_of(path_template), {}});
        }
        return fd;
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        const off_t offset = ::lseek(fd, 0, SEEK_CUR);
        const ssize_t w = FileOps::write(fd, data, size);
        if (w > 0) {
            const int saved = errno;
            events.push_back(
                {FileEvent::Kind::Write,
                 fd,
                 offset,
                 std::string(static_cast<const char*>(data), static_cast<std::size_t>(w)),
                 0,
                 {},
                 {}});
            errno = saved;
        }
        return w;
    }
    int fchmod(int fd, mode_t mode) override {
        return record(FileOps::fchmod(fd, mode),
                      {FileEvent::Kind::Fchmod, fd, 0, {}, mode, {}, {}});
    }
    int fsync(int fd) override {
        return record(FileOps::fsync(fd), {FileEvent::Kind::Fsync, fd, 0, {}, 0, {}, {}});
    }
    int rename(const std::string& from, const std::string& to) override {
        return record(FileOps::rename(from, to),
                      {FileEvent::Kind::Rename, -1, 0, {}, 0, name_of(from), name_of(to)});
    }
    int fsync_dir(const std::string& dir) override {
        return record(FileOps::fsync_dir(dir), {FileEvent::Kind::FsyncDir, -1, 0, {}, 0, {}, {}});
    }

  private:
    static std::string name_of(const std::string& path) {
        return std::filesystem::path(path).filename().string();
    }
    int record(int rc, FileEvent event) {
        if (rc == 0) {
            events.push_back(std::move(event));
        }
        return rc;
    }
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
            inodes_.push_back({file, file});
        }
    }

    void apply(const FileEvent& e) {
        switch (e.kind) {
            case FileEvent::Kind::Create:
                // mkstemp's file: empty, mode 0600.
                fds_[e.fd] = static_cast<int>(inodes_.size());
                inodes_.push_back({{{}, 0600}, {{}, 0600}});
                pending_.push_back({e.name, {}, fds_[e.fd]});
                break;
            case FileEvent::Kind::CreateUnnamed:
                // The same file, in no folder yet.
                fds_[e.fd] = static_cast<int>(inodes_.size());
                inodes_.push_back({{{}, 0600}, {{}, 0600}});
                break;
            case FileEvent::Kind::Link:
                inode_of(e.fd);  // a descriptor the model saw created
                pending_.push_back({e.name, {}, fds_.at(e.fd)});
                break;
            case FileEvent::Kind::Write: {
                std::string& bytes = inode_of(e.fd).current.bytes;
                const auto end = static_cast<std::size_t>(e.offset) + e.bytes.size();
                if (bytes.size() < end) {
                    bytes.resize(end);
                }
                bytes.replace(static_cast<std::size_t>(e.offset), e.bytes.size(), e.bytes);
                break;
            }
            case FileEvent::Kind::Fchmod:
                inode_of(e.fd).current.mode = e.mode;
                break;
            case FileEvent::Kind::Fsync:
                inode_of(e.fd).durable = inode_of(e.fd).current;
                break;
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
    struct Inode {
        FileState durable;
        FileState current;
    };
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

    // What may survive of one file: its durable bytes overlaid with its unsynced bytes below
    // each 4 KiB boundary, or all of them, each with the durable or the new permission bits.
    static std::vector<FileState> survivors(const Inode& inode) {
        if (inode.durable == inode.current) {
            return {inode.durable};
        }
        const std::string& now = inode.current.bytes;
        std::vector<std::string> contents;
        if (inode.durable.bytes != now) {
            for (std::size_t cut = 0; cut < now.size(); cut += kPage) {
                std::string bytes = now.substr(0, cut);
                if (inode.durable.bytes.size() > cut) {
                    bytes += inode.durable.bytes.substr(cut);
                }
                contents.push_back(std::move(bytes));
            }
        }
        contents.push_back(now);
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
