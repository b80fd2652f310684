#pragma once
// An independent reader of vault format 2, written from docs/format.md alone, so that tests can
// check what the program writes against what the document says a reader may rely on. It opens
// a password slot, finds the latest commit, rebuilds the index from the record chain and reads
// a file's chunks, authenticating every frame at its place.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto2.h"
#include "json2.h"
#include "records2.h"

namespace reader2 {

enum class Failure {
    too_small,
    wrong_magic,
    bad_version,
    unsupported_header,
    wrong_password,  // no slot authenticates: a wrong password or a changed header or cell
    no_commit,
    damaged,  // a file's chunk
    io,
};

struct ReadError : std::runtime_error {
    ReadError(Failure f, const std::string& message) : std::runtime_error(message), failure(f) {}
    Failure failure;
};

struct CommitInfo {
    std::uint64_t offset = 0;
    std::uint64_t seq = 0;
    std::uint64_t record_offset = 0;
    std::uint64_t record_length = 0;
    std::uint64_t prev = 0;
    std::uint64_t live_bytes = 0;
    std::uint64_t seals = 0;
};

class Vault2 {
  public:
    // Opens and checks everything but the chunks; throws ReadError.
    static Vault2 open(const std::string& path, std::string_view password);

    Vault2(Vault2&&) noexcept;
    Vault2& operator=(Vault2&&) noexcept;
    ~Vault2();

    // The index as section 4 describes it, every `offset` computed for this reader's blob.
    Json index() const;
    const std::vector<Entry>& entries() const { return entries_; }
    // The key slot (0 to 15) and its copy (A or B) whose wrap gave the master key.
    int opened_slot() const { return opened_slot_; }
    char opened_copy() const { return opened_copy_; }
    const CommitInfo& commit() const { return commit_; }
    // The commit's chain was damaged and an earlier commit opened.
    bool fell_back() const { return fell_back_; }
    std::size_t chain_records() const { return chain_.size(); }
    // 12288 + the frames of the live chunks and of the record chain + the commit's 84 bytes.
    std::uint64_t computed_live_bytes() const;

    // A stored file's bytes from its chunks, each authenticated and decoded to its plain
    // length; throws ReadError(damaged) naming the first bad chunk's frame offset.
    Secret read_file(std::string_view key) const;

  private:
    struct File;
    Vault2();

    void open_slot(std::string_view password);
    bool valid_commit(std::uint64_t offset, CommitInfo& out) const;
    bool find_latest_commit(CommitInfo& out) const;
    void load_chain(const CommitInfo& c);
    Record read_record(std::uint64_t offset, std::uint64_t length) const;

    std::unique_ptr<File> file_;
    Bytes page0_;
    Bytes vault_id_;
    Secret data_key_;
    Secret commit_key_;
    int opened_slot_ = -1;
    char opened_copy_ = '?';
    CommitInfo commit_;
    bool fell_back_ = false;
    Json top_;
    std::vector<Entry> entries_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> chain_;
};

}  // namespace reader2
