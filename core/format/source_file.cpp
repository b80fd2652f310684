/*
 * Fingerprints a file once and later serves ranges of it only while they still match. `read_from`
 * records identity, size, modification time and the chunk tags; `read` reopens the path, compares
 * the metadata, then checks each chunk it touches before passing on the part asked for. The
 * metadata comparison is cheap and comes first; the tags catch changed bytes that left it the
 * same. `read` alters no member, so reads may overlap each other, but `wipe` must not overlap a
 * read.
 */
#include "core/format/source_file.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <stdexcept>
#include <string>

#include <fcntl.h>

#include "core/error.h"
#include "core/format/container_error.h"
#include "core/io/fd_io.h"
#include "core/io/regular_file.h"

namespace dolbrix {
namespace {

bool same_time(const struct timespec& a, const struct timespec& b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

[[noreturn]] void changed_while_read(const std::filesystem::path& path) {
    throw std::runtime_error(path.string() + " changed while it was read");
}

}  // namespace

std::shared_ptr<SourceFile> SourceFile::read_from(const std::filesystem::path& path,
                                                  const BytesDone& read) {
    struct stat info {};
    const UniqueFd fd = io::open_regular_file(path, info);
    std::shared_ptr<SourceFile> file(new SourceFile());
    file->path_ = SecureString(path.c_str());
    file->device_ = info.st_dev;
    file->inode_ = info.st_ino;
    file->size_ = static_cast<std::uint64_t>(info.st_size);
    file->modified_ = info.st_mtim;
    // Rounded up: 2.5 MiB needs 3 tags, an empty file none.
    file->tags_.reserve(static_cast<std::size_t>((file->size_ + CHUNK - 1) / CHUNK));
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    SecureBytes chunk(static_cast<std::size_t>(std::min(CHUNK, file->size_)));
    for (std::uint64_t at = 0; at < file->size_; at += CHUNK) {
        const auto n = static_cast<std::size_t>(std::min(CHUNK, file->size_ - at));
        const ssize_t got = io::pread_full(fd.get(), chunk.data(), n, at);
        if (got < 0) {
            // Saved before the message is built, since the calls that build it may overwrite
            // errno.
            const int error = errno;
            throw SystemCallError("cannot read " + path.string() + ": " + system_text(error),
                                  error);
        }
        // Fewer bytes than the size seen at the open: the file has shrunk.
        if (static_cast<std::size_t>(got) < n) {
            changed_while_read(path);
        }
        file->tags_.push_back(piece_tag(ByteView(chunk.data(), n)));
        if (read) {
            read(n);
        }
    }
    // A file written meanwhile would be stored as no state it ever had.
    std::uint8_t probe = 0;
    struct stat after {};
    // Reading one byte at the recorded size must give end of file, which shows growth; the second
    // `fstat` shows a rewrite that kept the length but moved the modification time.
    if (io::pread_full(fd.get(), &probe, 1, file->size_) != 0 || ::fstat(fd.get(), &after) != 0 ||
        static_cast<std::uint64_t>(after.st_size) != file->size_ ||
        !same_time(after.st_mtim, file->modified_)) {
        changed_while_read(path);
    }
    return file;
}

SourceFile::~SourceFile() {
    wipe();
}

void SourceFile::wipe() noexcept {
    // Overwritten before `clear`, which by itself only drops the length and leaves the characters
    // in place.
    secure_wipe(path_.data(), path_.size());
    path_.clear();
    secure_wipe(tags_.data(), tags_.size() * sizeof(PieceTag));
    tags_.clear();
    size_ = 0;
}

void SourceFile::changed() const {
    throw ContainerError(std::string(path_.data(), path_.size()) + " changed since it was added",
                         ErrorReason::source_changed);
}

void SourceFile::read(std::uint64_t at, std::uint64_t size,
                      const std::function<void(ByteView)>& sink) const {
    // Written as a subtraction so that a huge `size` cannot wrap the sum; `at + size` below relies
    // on it.
    assert(at <= size_ && size <= size_ - at);
    if (size == 0) {
        return;
    }
    // Opened again for each read: a vault of thousands of added files never holds a descriptor
    // for each. Whatever lies at the path now must be the very file read, unchanged.
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // `O_NONBLOCK` keeps the open from hanging on a FIFO now at the path, and `S_ISREG` then
    // rejects it. The checks use the descriptor, so they concern the same file the bytes come
    // from.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != device_ ||
        info.st_ino != inode_ || static_cast<std::uint64_t>(info.st_size) != size_ ||
        !same_time(info.st_mtim, modified_)) {
        changed();
    }
    const std::uint64_t end = at + size;
    SecureBytes chunk;
    // For `at` 1.5 MiB and `size` 1 MiB, chunks 1 and 2 are read: the sink gets the second half of
    // chunk 1, then the first half of chunk 2.
    for (std::uint64_t c = at / CHUNK; c * CHUNK < end; ++c) {
        const std::uint64_t begin = c * CHUNK;
        // Runs to the chunk's or file's end, not to `end`, because the tag covers the whole chunk.
        const auto n = static_cast<std::size_t>(std::min(CHUNK, size_ - begin));
        chunk.resize(n);
        // A failed or short read counts as a change, and is tested first so that the tag check
        // sees only a fully read chunk.
        if (io::pread_full(fd.get(), chunk.data(), n, begin) != static_cast<ssize_t>(n) ||
            !piece_tag_matches(tags_[static_cast<std::size_t>(c)], chunk)) {
            changed();
        }
        const std::uint64_t from = std::max(at, begin);
        const std::uint64_t to = std::min(end, begin + n);
        sink(ByteView(chunk).subspan(static_cast<std::size_t>(from - begin),
                                     static_cast<std::size_t>(to - from)));
    }
}

}  // namespace dolbrix
