#pragma once
// A fresh temporary folder per test, removed with everything in it when the test ends.

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace dolbrix::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }
    // Writes a file (creating parent folders) and returns its path.
    std::filesystem::path write(const std::filesystem::path& name, std::string_view content) const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// The permission bits of the file at `path`, links followed. A path that cannot be looked at
// fails the test and gives a value no file has.
mode_t mode_of(const std::filesystem::path& path);

}  // namespace dolbrix::testing
