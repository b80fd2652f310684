// The window extracting from a crafted index: a file whose index says more bytes than the vault
// holds is written with the bytes there are, and the extraction is reported in red as a failure,
// never as done.
#include <gtest/gtest.h>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <string>

#include "support/container_access.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::VaultAppDriver;

TEST(VaultAppHostile, AFileShorterThanItsIndexSaysIsReportedAsAFailedExtraction) {
    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    const fs::path vault = dir / "kort.vault";
    const testing::ImageSealer sealer("kort lösen");
    const std::string index =
        R"({"files":{"/kort.txt":{"offset":0,"size":40,"created":"t","modified":"t",)"
        R"("mime_type":"text/plain"}}})";
    testing::write_bytes(vault, sealer.seal_payload(testing::make_payload(index, "fem b")));

    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    ui.start_open(vault, QStringLiteral("kort lösen"));
    ASSERT_TRUE(ui.wait_for_file_view());

    QTest::mouseClick(app.main_interface->select_all_button, Qt::LeftButton);
    const fs::path out = dir / "ut";
    fs::create_directories(out);
    ui.extract(out);
    ASSERT_TRUE(ui.wait_idle());
    const auto& last = ui.history.back();
    EXPECT_TRUE(last.text.startsWith(QStringLiteral("Fel vid extrahering")))
        << last.text.toStdString();
    EXPECT_EQ(last.colour, VaultAppDriver::colour("red"));
    for (const auto& entry : ui.history) {
        EXPECT_FALSE(entry.text.contains(QStringLiteral("extraherade")))
            << entry.text.toStdString();
    }
    EXPECT_EQ(testing::read_file(out / "kort.txt"), "fem b");
}

}  // namespace
}  // namespace dolbrix
