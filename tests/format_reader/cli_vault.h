#pragma once
// What the format-2 reader tests share: temporary folders, the built dolbrix-cli run as a child
// process, test bytes, and a fast-mode vault made and changed by the CLI.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "reader2.h"

namespace reader2 {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p);
void write_all(const fs::path& p, std::string_view bytes);
std::string text_of(const Secret& s);
// Deterministic bytes: noise that deflate cannot shrink, or text that it can.
std::string noise(std::size_t n, std::uint64_t seed);
std::string text(std::size_t n);
const Json& member(const Json& object, std::string_view name);

// An empty fast-mode format-1 vault, written from sections 1 to 3 of docs/format.md, for
// `upgrade` to turn into format 2: dolbrix-cli itself only creates standard-mode vaults, whose
// derivation (512 MiB) every run of a test would pay.
std::string fast_format1_vault(std::string_view password, std::string_view index_text);

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built dolbrix-cli with stdin from /dev/null and its outputs in files of `dir`.
CliRun run_cli(const TempDir& dir, const std::vector<std::string>& args);

// A fast-mode format-2 vault made by dolbrix-cli (an empty format-1 vault upgraded), changed
// through the CLI, with the bytes of every file added so far in the vault's order.
class CliVault : public ::testing::Test {
  protected:
    static constexpr const char* kSeedIndex = R"({"timestamp":1767225600.25,"files":{}})";

    void SetUp() override;
    void add(const std::string& vault_path, const std::string& bytes);
    void rm(const std::string& vault_path);
    Vault2 open(std::string_view password) const { return Vault2::open(vault_, password); }

    // The reader's index against the program's listing and the files added: the same names in
    // the same order, each entry with the members of section 4, offsets one after the other,
    // the commit's live bytes, and every file's bytes read back from its chunks.
    void expect_agrees_with_cli_and_originals(const Vault2& v) const;
    const std::vector<ChunkRef>& chunks_of(const Vault2& v, std::string_view key) const;
    void flip_byte(std::uint64_t offset) const;

    TempDir dir_;
    std::string vault_;
    std::string pw_;
    std::string new_pw_;
    std::string_view password_ = "lösen ord 1";
    std::string_view new_password_ = "nytt-lösen-2";
    int sources_ = 0;
    std::map<std::string, std::string> originals_;
    std::vector<std::string> order_;
};

}  // namespace reader2
