#pragma once
// Runs the built dolbrix-cli as a child process, and a fixture with a fast-mode vault for it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/format/container.h"
#include "core/vfs/vfs.h"
#include "support/temp_dir.h"

namespace dolbrix::testing {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A dolbrix-cli process under way: in a new session (no controlling terminal), stdin from
// /dev/null, standard output and error captured. With `unprivileged`, a test running as root
// runs it as the unprivileged user of support/vfs_unprivileged.h, so that mode bits count.
class CliProcess {
  public:
    CliProcess(const std::vector<std::string>& args, bool unprivileged);
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;
    ~CliProcess();

    pid_t pid() const { return pid_; }

    // Waits for the process; its outputs, read whole, and its exit status.
    CliRun finish();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Runs the CLI to its end (see CliProcess).
CliRun run_cli(const std::vector<std::string>& args, bool unprivileged = false);

// A new fast-mode vault v.vault with the password "pw-cli", and files holding the password and
// a wrong one.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vault_ = (dir_ / "v.vault").string();
        (void)VirtualFileSystem::create(vault_, "pw-cli", {NewVaultTarget::new_file, true});
        pw_file_ = dir_.write("pw.txt", "pw-cli\n").string();
        wrong_file_ = dir_.write("wrong.txt", "not-it\n").string();
    }

    // Loads the vault with the engine, as a second opinion on what the CLI wrote. Read-only
    // unless asked otherwise, so that it can stay open beside reading commands.
    std::shared_ptr<VirtualFileSystem> engine_view(OpenIntent intent = OpenIntent::read) const {
        return VirtualFileSystem::open(vault_, "pw-cli", intent);
    }

    std::vector<std::string> with_pw(std::vector<std::string> args) const {
        args.push_back("--password-file");
        args.push_back(pw_file_);
        return args;
    }

    TempDir dir_;
    std::string vault_;
    std::string pw_file_;
    std::string wrong_file_;
};

}  // namespace dolbrix::testing
