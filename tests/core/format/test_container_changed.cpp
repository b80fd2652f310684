// A save never replaces a vault that changed on disk since it was loaded: another program's
// save, a restored backup, a deletion. The unsaved changes stay in memory and the disk stays as
// the other program left it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/format/container.h"
#include "core/io/atomic_file.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_memory.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr const char* kPw = "ändrad-lösen";
constexpr const char* kRefused =
    "Failed to save vault: Vault file changed on disk since it was opened";

void put_file(const fs::path& path, const std::string& bytes) {
    testing::write_bytes(path, as_bytes(bytes));
}

// Makes the real calls; once the temporary file is synced, just before the rename, it lets
// `interloper` run, as another program that ignores the lock might at that very moment.
class InterruptedOps : public FileOps {
  public:
    std::function<void()> interloper;
    int fsync(int fd) override {
        const int rc = FileOps::fsync(fd);
        if (interloper) {
            std::exchange(interloper, nullptr)();
        }
        return rc;
    }
};

class VaultChanged : public ::testing::Test {
  protected:
    // The vault holds /a.txt; `older` is its image before that file was added (a backup).
    void SetUp() override {
        testing::create_fast_vault_file(vault, kPw);
        older = read_file(vault);
        vfs = testing::open_vault_file(vault, kPw);
        vfs->add_file(dir.write("src/a.txt", "A"), "/a.txt");
        vfs->save(kPw);
        vfs->add_file(dir.write("src/b.txt", "unsaved"), "/b.txt");
    }

    // The names beside the vault other than the vault itself: no temporary file (nor anything of
    // the lock) may be left.
    std::set<std::string> strays() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "v.vault" && name != "src") {
                names.insert(name);
            }
        }
        return names;
    }

    void expect_refused_and_unsaved() {
        EXPECT_EQ(testing::vfs_error_of([&] { vfs->save(kPw); }), kRefused);
        EXPECT_TRUE(vfs->is_dirty());
        EXPECT_EQ(vfs->list_files(), (std::vector<std::string>{"/a.txt", "/b.txt"}));
        EXPECT_EQ(strays(), std::set<std::string>{});
    }

    TempDir dir;
    fs::path vault = dir / "v.vault";
    std::string older;
    std::shared_ptr<VirtualFileSystem> vfs;
};

// What counts is the file as last loaded or saved here: our own saves follow each other, and a
// load of what another program wrote in place takes that for ours; anything else is refused.
TEST_F(VaultChanged, ASaveRefusesAVaultThatIsNoLongerTheOneItLoadedOrSaved) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&, const std::string&)> change;
    };
    const Case cases[] = {
        {"a backup renamed over it",
         [](const fs::path& v, const std::string& older) {
             put_file(v.parent_path() / "backup", older);
             fs::rename(v.parent_path() / "backup", v);
         }},
        {"rewritten in place",
         [](const fs::path& v, const std::string& older) { put_file(v, older); }},
        {"only its time changed",
         [](const fs::path& v, const std::string&) {
             struct stat st {};
             ::stat(v.c_str(), &st);
             timespec times[2] = {st.st_atim, st.st_mtim};
             times[1].tv_sec += 1;
             ::utimensat(AT_FDCWD, v.c_str(), times, 0);
         }},
    };
    const std::string ours = read_file(vault);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(vault, older);
        const std::string theirs = read_file(vault);
        expect_refused_and_unsaved();
        EXPECT_EQ(read_file(vault), theirs);  // the disk as the other program left it
        // For the next case: our content back, and the container reopened, which takes the
        // file as it is now for its own.
        put_file(vault, ours);
        VirtualFileSystemTestAccess::container(*vfs).close();
        VirtualFileSystemTestAccess::container(*vfs).open();
    }

    vfs->save(kPw);  // after our own rename, a second save in a row
    vfs->add_file(dir.write("src/c.txt", "C"), "/c.txt");
    vfs->save(kPw);
    put_file(vault, older);  // in place: the handle reads the file at the path
    vfs->load(kPw);
    EXPECT_EQ(vfs->get_file_count(), 0U);
    vfs->add_file(dir.write("src/d.txt", "D"), "/d.txt");
    EXPECT_NO_THROW(vfs->save(kPw));
    vfs.reset();
    EXPECT_EQ(testing::open_vault_file(vault, kPw)->list_files(),
              std::vector<std::string>{"/d.txt"});
}

TEST_F(VaultChanged, ASaveRefusesAVaultThatWasDeleted) {
    fs::remove(vault);
    expect_refused_and_unsaved();
    EXPECT_FALSE(fs::exists(vault));
}

// The check is made again just before the rename: a change that comes while the new vault is
// being written still stops it, and the temporary file goes.
TEST_F(VaultChanged, AChangeDuringTheSaveStopsItBeforeTheRename) {
    auto ops = std::make_shared<InterruptedOps>();
    ops->interloper = [this] {
        put_file(dir / "backup", older);
        fs::rename(dir / "backup", vault);
    };
    VaultContainerTestAccess::set_file_ops(VirtualFileSystemTestAccess::container(*vfs), ops);
    expect_refused_and_unsaved();
    EXPECT_EQ(read_file(vault), older);
}

}  // namespace
}  // namespace dolbrix
