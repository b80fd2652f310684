// The reason an engine failure carries to the window: set where the cause is found, kept by every
// error that wraps another, and taken from the errno of a failed system call. Each case makes the
// engine fail for real and checks the reason of what reaches the caller, with its English message
// as it always was.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "core/error.h"
#include "core/format/container.h"
#include "core/format/vault_header.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;

// Provokes failures of vault files, saves and system calls, and compares what comes out with an
// expected reason and message. An action goes through failure_of, which turns the exception it
// throws into a Failure. The vault tests work on the fixture's fresh vault, which vfs keeps open,
// so a test that opens the same file again must let go of vfs first. For a failing save,
// fail_saves_with has to run before save: it leaves a change to write and puts in the file
// operations that break.
constexpr const char* kPassword = "orsak-lösen";

// The defaults are what failure_of returns when nothing was thrown.
struct Failure {
    ErrorReason reason = ErrorReason::unknown;
    std::string message;
};

// ADD_FAILURE marks the test as failed but lets it go on, so the remaining cases of a table still
// run. The text is copied into the Failure because what() points into the exception, which is gone
// after the handler.
Failure failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return {reason_of(e), e.what()};
    }
    ADD_FAILURE() << "nothing failed";
    return {};
}

// Gives the vault file in `dir` the format version `version` in its header.
void write_version(const testing::TempDir& dir, const fs::path& name, std::uint16_t version) {
    std::string image = testing::read_file(dir / name);
    // High byte first: version 7 is stored as 0 and then 7. The image must reach at least two
    // bytes past the offset.
    image[VaultHeader::VERSION_OFFSET] = static_cast<char>(version >> 8);
    image[VaultHeader::VERSION_OFFSET + 1] = static_cast<char>(version & 0xff);
    dir.write(name, image);
}

class ErrorReasonTest : public ::testing::Test {
  protected:
    void SetUp() override { vfs = testing::make_fast_vault(dir, kPassword, {{"/a.txt", "alfa"}}); }

    // An unsaved change, and saves that fail at `step` with `error`.
    void fail_saves_with(testing::FileStep step, int error) {
        // A new name at each call (unsaved-1.txt, then unsaved-2.txt), because adding a name the
        // vault already holds fails as name_taken, before any save is tried.
        const std::string name = "unsaved-" + std::to_string(++changes_) + ".txt";
        vfs->add_file(dir.write("sources/" + name, "bravo"), "/" + name);
        // Set after the file is added and left in place: later saves of this vfs use these
        // operations until another call replaces them.
        VaultContainerTestAccess::set_file_ops(
            VirtualFileSystemTestAccess::container(*vfs),
            std::make_shared<testing::FailingFileOps>(step, error));
    }

    // Declared first, since the initializer of vault reads it, and so destroyed last, after vfs
    // has let go of the file inside.
    testing::TempDir dir;
    std::shared_ptr<VirtualFileSystem> vfs;
    fs::path vault = dir / "test.vault";

  private:
    int changes_ = 0;
};

// The cases share one vault and run in table order. The two that break saving stand last, so no
// case after them meets the failing file operations by accident.
TEST_F(ErrorReasonTest, EachFailureAUserCanMeetCarriesItsReason) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        ErrorReason reason;
        // Only the start is compared, as several messages go on with a path that differs from run
        // to run. An empty start matches any text, which leaves the wrong password case to its
        // reason alone.
        const char* message_start;
    };
    const Case cases[] = {
        {"not a vault",
         [&] {
             // A hundred bytes are enough to get past the size check and fail on the magic bytes;
             // the seven bytes of the "too small" case are not.
             VirtualFileSystem::check_vault_file(dir.write("text.vault", std::string(100, 'x')));
         },
         ErrorReason::not_a_vault, "Failed to load vault: Invalid vault file: wrong magic bytes"},
        {"a folder",
         [&] {
             fs::create_directory(dir / "mapp.vault");
             VirtualFileSystem::check_vault_file(dir / "mapp.vault");
         },
         ErrorReason::not_a_vault, "Failed to open vault file: "},
        {"too small",
         [&] { VirtualFileSystem::check_vault_file(dir.write("short.vault", "DOLBRIX")); },
         ErrorReason::truncated, "Failed to load vault: Invalid vault file: too small"},
        {"unsupported version",
         [&] {
             testing::create_fast_vault_file(dir / "other.vault", kPassword);
             write_version(dir, "other.vault", 7);
             VirtualFileSystem::check_vault_file(dir / "other.vault");
         },
         ErrorReason::unsupported_version, "Failed to load vault: Unsupported vault version: 7"},
        {"wrong password",
         [&] {
             // A second vault, because the fixture's own is already open and opening it again is
             // the "in use" case.
             const fs::path other = dir / "other2.vault";
             testing::create_fast_vault_file(other, kPassword);
             (void)testing::open_vault_file(other, "fel");
         },
         ErrorReason::wrong_key, ""},
        {"in use", [&] { (void)testing::open_vault_file(vault, kPassword); },
         ErrorReason::vault_in_use, "Vault is in use by another program"},
        {"name taken", [&] { vfs->add_file(dir.write("sources/c.txt", "c"), "/a.txt"); },
         ErrorReason::name_taken, "File already exists in vault: /a.txt"},
        {"source gone", [&] { vfs->add_file(dir / "sources" / "gone.txt", "/gone.txt"); },
         ErrorReason::source_unreadable, "Source file does not exist: "},
        {"source is a folder", [&] { vfs->add_file(dir / "sources", "/sources"); },
         ErrorReason::source_unreadable, "Source path is not a file: "},
        {"wrong current password", [&] { vfs->change_password("fel", "nytt"); },
         ErrorReason::wrong_current_password, "The current password is not the vault's"},
        {"disk full",
         [&] {
             fail_saves_with(testing::FileStep::Write, ENOSPC);
             vfs->save(kPassword);
         },
         ErrorReason::disk_full, "Failed to save vault: Failed to write vault file: "},
        {"no permission",
         [&] {
             fail_saves_with(testing::FileStep::CreateTemp, EACCES);
             vfs->save(kPassword);
         },
         ErrorReason::no_permission, "Failed to save vault: Failed to write vault file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Failure failure = failure_of(c.fail);
        EXPECT_EQ(failure.reason, c.reason);
        // rfind from position 0 can match only at the very start, so 0 means that the message
        // begins with the expected text.
        EXPECT_EQ(failure.message.rfind(c.message_start, 0), 0u) << failure.message;
    }
}

TEST_F(ErrorReasonTest, ASaveOverAVaultRewrittenMeanwhileIsChangedOnDisk) {
    vfs->add_file(dir.write("sources/b.txt", "bravo"), "/b.txt");
    // Someone else replaces the file at the vault's name (here by a copy of itself).
    const std::string image = testing::read_file(vault);
    // Removed first, so that the write makes a new file under the old name. Its bytes are the
    // same, so the save cannot notice the change by comparing content.
    fs::remove(vault);
    dir.write("test.vault", image);
    const Failure failure = failure_of([&] { vfs->save(kPassword); });
    EXPECT_EQ(failure.reason, ErrorReason::changed_on_disk);
    EXPECT_EQ(failure.message,
              std::string("Failed to save vault: ") + ContainerError::CHANGED_ON_DISK);
}

TEST_F(ErrorReasonTest, AReadOnlyVaultRefusesSavesAsReadOnly) {
    // Gives up the fixture's hold on the vault, which would otherwise stand in the way of opening
    // it again.
    vfs.reset();
    auto container = std::make_unique<VaultContainer>(vault);
    container->open(OpenMode::read_only);
    VirtualFileSystem reader(std::move(container));
    reader.load(kPassword);
    // Outside failure_of on purpose: adding to a read-only vault has to succeed, and only the save
    // may be refused.
    reader.add_file(dir.write("sources/b.txt", "bravo"), "/b.txt");
    const Failure failure = failure_of([&] { reader.save(kPassword); });
    EXPECT_EQ(failure.reason, ErrorReason::vault_read_only);
    EXPECT_EQ(failure.message, "Failed to save vault: Vault was opened read-only");
}

TEST(ErrorReason, SystemCallsGiveTheirReasonByErrno) {
    struct Case {
        int errnum;
        ErrorReason reason;
    };
    // Each number takes three ways to a reason: bare, in a SystemCallError and in a
    // std::system_error. ENOSPC, for one, must give disk_full in all three, while EIO and 0 stay
    // unknown.
    for (const Case& c :
         {Case{ENOSPC, ErrorReason::disk_full}, Case{EDQUOT, ErrorReason::disk_full},
          Case{EACCES, ErrorReason::no_permission}, Case{EPERM, ErrorReason::no_permission},
          Case{EIO, ErrorReason::unknown}, Case{0, ErrorReason::unknown}}) {
        SCOPED_TRACE(c.errnum);
        EXPECT_EQ(reason_of_errno(c.errnum), c.reason);
        EXPECT_EQ(reason_of(SystemCallError("cannot read x", c.errnum)), c.reason);
        // The generic category is the one whose codes are errno values.
        EXPECT_EQ(reason_of(std::system_error(c.errnum, std::generic_category(), "read")),
                  c.reason);
    }
    // An exception without an errno says nothing, whatever its text.
    EXPECT_EQ(reason_of(std::runtime_error("No space left on device")), ErrorReason::unknown);
}

}  // namespace
}  // namespace dolbrix
