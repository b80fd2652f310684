// The window and a vault file with several names (hard links): while its session holds the
// vault, dolbrix-cli is refused through every name; before the first save, which would leave the
// other names with the old file, a warning question is asked, "Avbryt" by default; and nothing of
// the lock stays beside the vault once the session has ended.
#include <gtest/gtest.h>
#include <QTest>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/vfs/vfs.h"
#include "support/cli_runner.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::VaultAppDriver;

const char* const PASSWORD = "länkat lösen";
const QString TITLE = QStringLiteral("Valvfilen har flera namn");

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class VaultAppLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(vault_folder);
        testing::create_fast_vault_file(vault, PASSWORD);
        fs::create_directories(other.parent_path());
        fs::create_hard_link(vault, other);
        pw_file = dir.write("pw.txt", std::string(PASSWORD) + "\n");
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        ui.start_open(vault, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui.wait_for_file_view());
    }

    std::vector<std::string> on_disk(const fs::path& name) const {
        return testing::peek_vault_file(name, PASSWORD)->list_files();
    }

    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    fs::path vault_folder = dir / "valv";
    fs::path vault = vault_folder / "länkat.vault";
    fs::path other = dir / "annan" / "andra.vault";
    fs::path pw_file;
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
};

TEST_F(VaultAppLinks, TheCliIsRefusedThroughEveryNameWhileTheWindowHoldsTheVault) {
    const fs::path soft = dir / "genväg.vault";
    fs::create_symlink(vault, soft);
    const fs::path file = dir.write("src/c.txt", "C");
    for (const fs::path& name : {vault, other, soft}) {
        SCOPED_TRACE(name.filename().string());
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"add", name.string(), file.string(), "--split-links"},
              std::vector<std::string>{"ls", name.string()}}) {
            std::vector<std::string> with_pw = args;
            with_pw.insert(with_pw.end(), {"--password-file", pw_file.string()});
            const testing::CliRun r = testing::run_cli(with_pw);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "dolbrix-cli: Vault is in use by another program\n");
        }
    }
    EXPECT_EQ(on_disk(other), std::vector<std::string>{});

    ui.logout();
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(names_in(vault_folder), std::set<std::string>{"länkat.vault"});
    const testing::CliRun after =
        testing::run_cli({"ls", other.string(), "--password-file", pw_file.string()});
    EXPECT_EQ(after.status, 0) << after.err;
}

TEST_F(VaultAppLinks, TheFirstChangeAsksBeforeASaveSplitsTheNames) {
    const std::string image = testing::read_file(vault);
    const fs::path a = dir.write("src/a.txt", "A");

    // Unanswered, the question takes its default: "Avbryt". Nothing is added or saved.
    ui.add({a});
    ASSERT_TRUE(ui.wait_idle());
    ASSERT_EQ(dialogs->choice_calls.size(), 1);
    const auto asked = dialogs->calls_of(QStringLiteral("ask_choice"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, TITLE);
    EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("Valvfilen har 2 namn (hårda länkar).")))
        << asked[0].text.toStdString();
    EXPECT_EQ(dialogs->choice_calls[0].buttons,
              (QStringList{QStringLiteral("Ändra ändå"), QStringLiteral("Avbryt")}));
    EXPECT_EQ(dialogs->choice_calls[0].default_index, 1);
    EXPECT_EQ(ui.history.back().text, QStringLiteral("Ingen ändring gjordes"));
    EXPECT_EQ(ui.history.back().colour, VaultAppDriver::colour("red"));
    EXPECT_FALSE(app.vfs()->is_dirty());
    EXPECT_EQ(app.vfs()->get_file_count(), 0u);
    EXPECT_EQ(testing::read_file(vault), image);
    EXPECT_EQ(inode_of(vault), inode_of(other));

    // "Ändra ändå": added and saved under this name; the other keeps the old file.
    dialogs->choice_answers.push_back(0);
    ui.add({a});
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(on_disk(vault), std::vector<std::string>{"/a.txt"});
    EXPECT_EQ(testing::read_file(other), image);
    EXPECT_NE(inode_of(vault), inode_of(other));

    // One name now: the next change asks nothing.
    ui.add({dir.write("src2/b.txt", "B")});
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(dialogs->choice_calls.size(), 2);
    EXPECT_EQ(on_disk(vault), (std::vector<std::string>{"/a.txt", "/b.txt"}));
}

}  // namespace
}  // namespace dolbrix
