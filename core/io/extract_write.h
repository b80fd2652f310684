#pragma once
// Writing an extracted file so that it lands exactly where it is named: the folder is opened
// once and everything after goes relative to that handle, and the bytes go to a new file there
// that has no name until it is complete and synced (a hidden, locked temporary name where the
// file system cannot make unnamed files). A link or hard link found at the name is replaced,
// never written through; a failure leaves whatever was at the name as it was. The first write
// into a folder removes the temporary files that killed extractions left there (part_files.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/io/extract_folder.h"
#include "core/memory/secure_buffer.h"
#include "core/progress.h"

namespace dolbrix::io {

// What a write does when its name already holds an entry at the moment the file takes it.
enum class ExistingEntry {
    replace,  // the new file takes the name, whatever held it
    keep,     // the entry stays and the write fails ("... already exists")
};

// Writes `bytes` as the file `name` in `folder` (the current folder when empty), with mode 0600.
// `within`, the folder the user chose, is opened as the caller named it, links included; each
// folder of `folder` below it, existing or missing, is entered without following a link (made,
// mode 0700, where missing), so a link there, whenever it appears, makes the write fail instead
// of going elsewhere. `folder` must be `within` followed by plain names (else "Unsafe extraction
// path: "). With no `within`, the part of `folder` that exists is the caller's choice and only
// the folders made here are entered so. `name` must be a single file name (see
// file_name_problem). With ExistingEntry::keep the name is taken only if it is still free then,
// in one step, so an entry made there after the caller looked is never lost. The length of each
// step written is told to `written`. Throws std::runtime_error.
void write_extracted_file(const std::filesystem::path& folder, const std::string& name,
                          ByteView bytes, ExistingEntry existing = ExistingEntry::replace,
                          const BytesDone& written = {}, const std::filesystem::path& within = {});

// Hands the file's bytes, in order and in spans of any length, to the writer it is given; a
// failure it throws leaves the destination as it was, like any failure of the write.
using ByteSource = std::function<void(const std::function<void(ByteView)>&)>;
// The same, for bytes that `produce` hands over as they come.
void write_extracted_file(const std::filesystem::path& folder, const std::string& name,
                          const ByteSource& produce,
                          ExistingEntry existing = ExistingEntry::replace,
                          const BytesDone& written = {}, const std::filesystem::path& within = {});

// A file whose bytes are all written in its destination's folder, not yet synced and not yet
// named: write_extracted_file in two halves, so that one file can go to disk
// and take its name on another thread while the next one is written. Dropped without place(),
// or after place() failed, the temporary file is removed and the destination is as it was.
class PendingFile {
  public:
    PendingFile(PendingFile&&) noexcept;
    PendingFile& operator=(PendingFile&&) noexcept;
    ~PendingFile();

    // Syncs the bytes and gives the file its name, as write_extracted_file does (with its
    // errors). Once only; touches nothing but this file and its folder.
    void place();

    // place() in its steps, for many files placed together (extract_batch.h): the bytes synced
    // ("cannot write ..."), then the name taken, which leaves syncing the folder to the caller.
    // Each once, in that order; a failed step leaves the destination as it was.
    // `file_system_synced`: the caller synced the whole file system (syncfs, with its errors
    // reported) after the bytes were written, which leaves nothing to sync here.
    void sync_bytes(bool file_system_synced = false);
    void take_name();
    // The folder the file goes to, open for as long as this is.
    int folder() const;
    // The bytes written.
    std::uint64_t size() const;

  private:
    friend PendingFile write_pending_file(const std::filesystem::path&, const std::string&,
                                          const ByteSource&, ExistingEntry, const BytesDone&,
                                          const std::filesystem::path&);
    struct State;
    explicit PendingFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The first half: the folder opened (and made) as write_extracted_file does, and every byte
// written to the temporary file there.
PendingFile write_pending_file(const std::filesystem::path& folder, const std::string& name,
                               const ByteSource& produce,
                               ExistingEntry existing = ExistingEntry::replace,
                               const BytesDone& written = {},
                               const std::filesystem::path& within = {});

// Syncs the folder `dir_fd`, so that the names given in it last. Returns 0 or the errno; a file
// system that cannot sync folders has nothing more to make durable (0).
int sync_folder(int dir_fd);

// For tests: asked just before a file's bytes are synced, with its destination; an errno it
// returns fails that sync as the system would (0: the sync goes ahead). Empty by default.
void set_sync_fault_hook(std::function<int(const std::filesystem::path&)> hook);

}  // namespace dolbrix::io
