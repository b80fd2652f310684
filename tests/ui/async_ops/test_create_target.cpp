// What the window's create does with the file at its path: a vault there is never replaced,
// neither one that was there from the start nor one that appeared after the user's answer; a file
// that is no vault is replaced, crash-safely, only when the user agreed to it; a new file that
// fails is removed again. (What the header check makes of a file: tests/core/vfs/test_vfs_open.)
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <string>

#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "ui/async_ops/async_operations.h"

namespace dolbrix {
namespace {

using testing::ResultCatcher;

constexpr const char* PASSWORD = "korrekt häst batteri";

class CreateTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        app = std::make_unique<QWidget>();
        app->show();
        ops = std::make_unique<AsyncOperations>(app.get());
    }

    CreateResult create(const std::filesystem::path& path, NewVaultTarget target) {
        ResultCatcher<CreateResult> catcher;
        ops->create_vault(path, PASSWORD, catcher.callback(), target);
        EXPECT_TRUE(catcher.wait());
        return catcher.result();
    }

    testing::TempDir dir;
    std::unique_ptr<QWidget> app;
    std::unique_ptr<AsyncOperations> ops;
};

TEST_F(CreateTarget, AVaultIsNeverReplacedWhateverTheUserAgreedTo) {
    const auto vault = dir / "huvud.vault";
    testing::create_fast_vault_file(vault, "det gamla");
    const std::string image = testing::read_file(vault);
    for (const NewVaultTarget target :
         {NewVaultTarget::new_file, NewVaultTarget::replace_other_file}) {
        const CreateResult result = create(vault, target);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(testing::read_file(vault), image);
        EXPECT_TRUE(testing::vault_opens_with(vault, "det gamla"));
    }
}

TEST_F(CreateTarget, AFileThatAppearedAfterTheAnswerIsLeftAsItIs) {
    // The user chose a free name; meanwhile another program put a file there.
    const auto path = dir.write("nytt.vault", "någon annans fil");
    const CreateResult result = create(path, NewVaultTarget::new_file);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(testing::read_file(path), "någon annans fil");
}

TEST_F(CreateTarget, AFileTheUserAgreedToReplaceBecomesTheNewVault) {
    const auto path = dir.write("anteckningar.vault", "inköpslista");
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    const CreateResult result = create(path, NewVaultTarget::replace_other_file);
    ASSERT_TRUE(result.success) << result.error.value_or("");
    ASSERT_TRUE(result.value);
    EXPECT_EQ(testing::mode_of(path) & 0777, 0600u) << "for its owner only, as a new vault";
    EXPECT_TRUE(testing::vault_opens_with(path, PASSWORD));
    result.value->load();
    EXPECT_EQ(result.value->get_file_count(), 0u);
}

TEST_F(CreateTarget, ANewFileThatCannotBeWrittenLeavesNothing) {
    const auto path = dir / "saknas" / "nytt.vault";
    const CreateResult result = create(path, NewVaultTarget::new_file);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace dolbrix
