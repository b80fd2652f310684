// Secrets at rest: after log-out nothing that the program still holds carries the password or a
// stored file's bytes.
//
// What the test shows: every object that the program keeps and a test can reach, namely the
// controller's password, the file system that the file view may still hold (its blob and its
// index), and the login screen's field with its undo history, is free of both. What it cannot
// show: bytes left in memory that was freed without being wiped (by Qt's text handling, the
// C library or a dependency), or copies in another encoding; those are no longer held by the
// program, and the core-dump switch (test_core_dumps) keeps them out of any core file.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/secure_buffer.h"
#include "core/vfs.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

// Stored-file bytes that occur nowhere else: made from a seed, written with one system call
// from a buffer that is wiped afterwards.
SecureBytes file_bytes() {
    std::mt19937 random(0x5EC2E7);
    SecureBytes bytes(3000);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

TEST(SecretsAtRest, AfterLogOutNothingTheProgramHoldsCarriesThePasswordOrFileBytes) {
    testing::TempDir dir;
    // Spelled out in pieces, so that the whole password lies in no read-only data either.
    SecureBytes password_utf8;
    for (const char* piece : {"Lösen-", "ord ", "för ", "minnes", "test 7"}) {
        password_utf8.insert(password_utf8.end(), piece, piece + std::strlen(piece));
    }
    const std::string_view password(reinterpret_cast<const char*>(password_utf8.data()),
                                    password_utf8.size());
    const auto vault = dir / "minne.vault";
    testing::create_fast_vault_file(vault, password);
    const auto source = dir / "hemlig.bin";
    {
        SecureBytes bytes = file_bytes();
        std::FILE* out = std::fopen(source.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::setvbuf(out, nullptr, _IONBF, 0);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
    }

    std::weak_ptr<VirtualFileSystem> seen_vfs;
    {
        testing::ScopedScriptedDialogs dialogs;
        VaultApp app([] { return QSize(1920, 1080); });
        testing::VaultAppDriver ui(app, *dialogs);
        app.show();
        ui.start_open(vault, QString::fromUtf8(password.data(), static_cast<int>(password.size())));
        ASSERT_TRUE(ui.wait_for_file_view());
        dialogs->yes_no_answers.push_back(false);  // keep the original
        ui.add({source});
        ASSERT_TRUE(ui.wait_idle());
        seen_vfs = app.vfs();
        ASSERT_TRUE(app.has_password());
        ASSERT_EQ(app.vfs()->list_files(), std::vector<std::string>{"/hemlig.bin"});

        ui.logout();
        ASSERT_TRUE(ui.wait_idle());
        ASSERT_TRUE(ui.wait_for_status("Utloggad"));

        // The objects that the program still holds.
        EXPECT_FALSE(app.has_password());
        EXPECT_EQ(app.vfs(), nullptr);
        QLineEdit* field = app.login_screen->password_entry;
        EXPECT_TRUE(field->text().isEmpty());
        field->undo();  // typed text must not come back from the undo history
        EXPECT_TRUE(field->text().isEmpty());
        const SecureBytes stored = file_bytes();
        const ByteView piece = ByteView(stored).subspan(1000, 64);
        if (const auto vfs = seen_vfs.lock()) {  // the file view may keep it until next open
            EXPECT_EQ(std::search(vfs->file_data.begin(), vfs->file_data.end(), piece.begin(),
                                  piece.end()),
                      vfs->file_data.end());
            EXPECT_EQ(vfs->metadata.dump().find(password), std::string::npos);
        }
    }
    secure_wipe(password_utf8);
}

}  // namespace
}  // namespace dolbrix
