// The lock on a vault file: tried once on an open file, shared or exclusive, whatever name led to
// it; a save's new file locked from its creation; and the lock file earlier versions left beside
// a vault, removed by a writer only when it is safe to.

#include "core/io/vault_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/format/container.h"
#include "support/temp_dir.h"
#include "support/test_text.h"
#include "support/vault_fixture.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

UniqueFd open_file(const fs::path& path, int flags = O_RDONLY) {
    return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC));
}

TEST(TryLock, ConflictsFollowTheFileNotTheName) {
    testing::TempDir dir;
    const fs::path file = dir.write("v.vault", "x");
    const fs::path link = dir / "w.vault";
    fs::create_hard_link(file, link);
    struct Case {
        LockKind first;
        LockKind second;
        LockOutcome outcome;
    };
    const Case cases[] = {
        {LockKind::exclusive, LockKind::exclusive, LockOutcome::busy},
        {LockKind::exclusive, LockKind::shared, LockOutcome::busy},
        {LockKind::shared, LockKind::exclusive, LockOutcome::busy},
        {LockKind::shared, LockKind::shared, LockOutcome::locked},
    };
    for (const Case& c : cases) {
        for (const fs::path& second_name : {file, link}) {
            SCOPED_TRACE(second_name.filename().string());
            const UniqueFd a = open_file(file);
            const UniqueFd b = open_file(second_name);
            ASSERT_EQ(try_lock(a.get(), c.first), LockOutcome::locked);
            EXPECT_EQ(try_lock(b.get(), c.second), c.outcome);
        }
    }
    // Closing the holder's descriptor is the release.
    UniqueFd a = open_file(file);
    const UniqueFd b = open_file(link);
    ASSERT_EQ(try_lock(a.get(), LockKind::exclusive), LockOutcome::locked);
    a.reset();
    EXPECT_EQ(try_lock(b.get(), LockKind::exclusive), LockOutcome::locked);
}

// A temporary file made through the locking operations is held before anyone can know its
// name; a creation that fails stays a failure.
TEST(LockingTempOps, ANewFileIsLockedFromItsCreation) {
    testing::TempDir dir;
    FileOps& real = *default_file_ops();
    LockingTempOps ops(real);

    std::string tmpl = (dir / ".v.vault.tmp-XXXXXX").string();
    const UniqueFd temp(ops.create_temp(tmpl));
    ASSERT_TRUE(temp);
    const UniqueFd other = open_file(tmpl);
    EXPECT_EQ(try_lock(other.get(), LockKind::shared), LockOutcome::busy);

    const UniqueFd unnamed(ops.create_unnamed(dir.path().string()));
    if (unnamed) {  // file systems without O_TMPFILE fall back to the named file above
        const std::string named = (dir / "named").string();
        ASSERT_EQ(ops.link_unnamed(unnamed.get(), named), 0);
        const UniqueFd seen = open_file(named);
        EXPECT_EQ(try_lock(seen.get(), LockKind::shared), LockOutcome::busy);
    }

    std::string missing = (dir / "no-such-folder" / "x.tmp-XXXXXX").string();
    EXPECT_EQ(ops.create_temp(missing), -1);
    EXPECT_EQ(errno, ENOENT);
}

class LegacyLockFile : public ::testing::Test {
  protected:
    void SetUp() override { testing::create_fast_vault_file(vault, "pw"); }

    testing::TempDir dir;
    fs::path vault = dir / "gammal.vault";
    fs::path legacy = dir / ".gammal.vault.lock";
};

TEST_F(LegacyLockFile, AWriterRemovesItAReaderLeavesIt) {
    dir.write(".gammal.vault.lock", "");
    {
        VaultContainer reader(vault);
        reader.open(OpenMode::read_only);
        EXPECT_TRUE(fs::exists(legacy));
    }
    VaultContainer writer(vault);
    writer.open(OpenMode::read_write);
    EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(LegacyLockFile, OneHeldOrNotAFileOfOursIsLeftAlone) {
    // Held by an older copy of the program.
    dir.write(".gammal.vault.lock", "");
    {
        const UniqueFd held = open_file(legacy);
        ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);
        EXPECT_FALSE(remove_legacy_lock_file(vault));
        EXPECT_TRUE(fs::exists(legacy));
    }
    EXPECT_TRUE(remove_legacy_lock_file(vault));
    EXPECT_FALSE(fs::exists(legacy));

    // A link in its place, and a folder: neither nor what the link leads to is touched.
    const fs::path target = dir.write("mål.txt", "kvar");
    fs::create_symlink(target, legacy);
    EXPECT_FALSE(remove_legacy_lock_file(vault));
    EXPECT_TRUE(fs::is_symlink(legacy));
    EXPECT_EQ(read_file(target), "kvar");
    fs::remove(legacy);
    fs::create_directory(legacy);
    EXPECT_FALSE(remove_legacy_lock_file(vault));
    EXPECT_TRUE(fs::is_directory(legacy));
}

}  // namespace
}  // namespace dolbrix
