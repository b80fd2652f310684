// The upgrade of an open format-1 vault to format 2 as a background operation: under the
// progress dialog, under the key the vault was opened with, unsaved changes written with it.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "ui/async_ops/async_operations.h"

namespace dolbrix {
namespace {

// Starts upgrades through AsyncOperations and follows one to its end: first the progress dialog,
// then the vault object, then the bytes of the saved file. The outcome arrives through a callback,
// so each test waits on its ResultCatcher before it reads a result. The fixture owns the parent
// window and the temporary folder that the work depends on.
constexpr const char* PASSWORD = "uppgradera i bakgrunden";

class UpgradeOperation : public ::testing::Test {
  protected:
    UpgradeOperation() { app.show(); }
    // A failed ASSERT can leave a test while the worker still runs. Members are destroyed after
    // this body, so waiting here keeps ops, the window and the folder alive until the worker is
    // gone.
    ~UpgradeOperation() override {
        if (ops.current_worker()) {
            testing::spin_until([this] { return !ops.current_worker(); });
        }
    }
    testing::TempDir dir;
    QWidget app;
    AsyncOperations ops{&app};
};

TEST_F(UpgradeOperation, RewritesTheVaultInFormat2UnderTheProgressDialog) {
    auto vfs = testing::make_fast_vault(dir, PASSWORD, {{"/a.txt", "A"}, {"/b.txt", "BB"}});
    vfs->remove_file("/a.txt");  // unsaved: the upgrade writes it with the rest
    ASSERT_EQ(vfs->format_version(), 1);
    // Counted after the vault was made, so an equal count later means the upgrade itself derived
    // no key.
    const std::uint64_t derivations = CryptoManager::derivations_started();
    testing::ResultCatcher<SaveResult> upgraded;
    ops.upgrade_vault(vfs, upgraded.callback());
    ASSERT_NE(ops.progress_dialog(), nullptr);
    EXPECT_EQ(ops.progress_dialog()->window->windowTitle(), QStringLiteral("Uppgraderar valv..."));
    EXPECT_EQ(ops.progress_dialog()->message_label->text(),
              QStringLiteral("Skriver om valvet i format 2"));
    ASSERT_TRUE(upgraded.wait());
    ASSERT_TRUE(upgraded.result().success) << *upgraded.result().error;
    EXPECT_EQ(upgraded.result().value, "Valv uppgraderat");
    EXPECT_EQ(ops.progress_dialog(), nullptr);
    EXPECT_EQ(CryptoManager::derivations_started(), derivations) << "the open vault's key seals it";
    EXPECT_EQ(vfs->format_version(), 2);
    EXPECT_FALSE(vfs->is_dirty());
    EXPECT_EQ(vfs->list_files(), std::vector<std::string>{"/b.txt"});
    vfs.reset();

    const std::string image = testing::read_file(dir / "test.vault");
    ASSERT_GE(image.size(), 10u);
    // The version stands at offset 8, high byte first. The literal needs its explicit length,
    // because it starts with a zero byte and would otherwise give an empty string.
    EXPECT_EQ(image.substr(8, 2), std::string("\x00\x02", 2));
    auto reopened = testing::open_vault_file(dir / "test.vault", PASSWORD);
    EXPECT_EQ(reopened->format_version(), 2);
    EXPECT_EQ(reopened->list_files(), std::vector<std::string>{"/b.txt"});
}

TEST_F(UpgradeOperation, WithoutAnOpenVaultItFails) {
    testing::ResultCatcher<SaveResult> upgraded;
    ops.upgrade_vault(nullptr, upgraded.callback());
    ASSERT_TRUE(upgraded.wait());
    EXPECT_FALSE(upgraded.result().success);
    EXPECT_EQ(upgraded.result().error, std::optional<std::string>("No open vault"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace dolbrix
