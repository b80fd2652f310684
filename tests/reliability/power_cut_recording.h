#pragma once
// The recording side of the power-cut tests: a FileOps that makes the real calls and records
// each one that succeeded, for the disk model of power_cut_model.h to replay.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/io/atomic_file.h"
#include "power_cut_model.h"

namespace dolbrix::testing {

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
            created(fd);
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
            created(fd);
            events.push_back({FileEvent::Kind::Create, fd, 0, {}, 0, name_of(path_template), {}});
        }
        return fd;
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        attach(fd);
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
        attach(fd);
        return record(FileOps::fchmod(fd, mode),
                      {FileEvent::Kind::Fchmod, fd, 0, {}, mode, {}, {}});
    }
    int fsync(int fd) override {
        attach(fd);
        return record(FileOps::fsync(fd), {FileEvent::Kind::Fsync, fd, 0, {}, 0, {}, {}});
    }
    ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
        attach(fd);
        const ssize_t w = FileOps::pwrite(fd, data, size, offset);
        if (w > 0) {
            const int saved = errno;
            events.push_back(
                {FileEvent::Kind::Pwrite,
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
    int ftruncate(int fd, off_t length) override {
        attach(fd);
        return record(FileOps::ftruncate(fd, length),
                      {FileEvent::Kind::Ftruncate, fd, length, {}, 0, {}, {}});
    }
    int fdatasync(int fd) override {
        attach(fd);
        return record(FileOps::fdatasync(fd), {FileEvent::Kind::Fdatasync, fd, 0, {}, 0, {}, {}});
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
    static std::pair<dev_t, ino_t> identity(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return {0, 0};
        }
        return {st.st_dev, st.st_ino};
    }
    void created(int fd) {
        const int saved = errno;
        files_[fd] = identity(fd);
        errno = saved;
    }
    // The name of the file open as `fd` in its folder. /proc names a file made unnamed by a
    // placeholder even once it has been linked, so the folder is searched for its inode.
    static std::string name_in_folder(int fd, std::pair<dev_t, ino_t> file) {
        char path[PATH_MAX + 1];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), path, PATH_MAX);
        if (n <= 0) {
            return {};
        }
        const std::filesystem::path shown(std::string(path, static_cast<std::size_t>(n)));
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(shown.parent_path(), error)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0 && st.st_dev == file.first &&
                st.st_ino == file.second) {
                return entry.path().filename().string();
            }
        }
        return shown.filename().string();
    }
    // A descriptor that is not the one last made or attached under its number (opened before
    // the recording, or a number used again) is named by its file's name once.
    void attach(int fd) {
        const int saved = errno;
        const auto file = identity(fd);
        const auto it = files_.find(fd);
        if (it == files_.end() || it->second != file) {
            const std::string name = name_in_folder(fd, file);
            if (!name.empty()) {
                files_[fd] = file;
                events.push_back({FileEvent::Kind::Attach, fd, 0, {}, 0, name, {}});
            }
        }
        errno = saved;
    }
    std::map<int, std::pair<dev_t, ino_t>> files_;  // descriptor -> the file it was seen with

    int record(int rc, FileEvent event) {
        if (rc == 0) {
            events.push_back(std::move(event));
        }
        return rc;
    }
};

}  // namespace dolbrix::testing
