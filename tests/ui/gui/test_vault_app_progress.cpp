// The status lines of long work carry its figure: the open's decrypting step on the login screen,
// add and extract on the file view, percentages that only grow to 100, each after its step's
// own text. The meter shows from the start here instead of after a second.
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <string>

#include "core/vfs/vfs.h"
#include "support/piece_content.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/async_ops/async_operations.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

using namespace std::chrono_literals;
using testing::VaultAppDriver;

constexpr const char* PASSWORD = "siffror på statusraden";
constexpr std::size_t kSize = std::size_t{16} << 20;

std::string file_of(std::size_t size, unsigned seed) {
    return testing::as_string(testing::text_bytes(size, seed));
}

// The percentages of the texts from `from` on that are `step` followed by a figure, after
// checking that each is written as the user reads it and that they only grow to 100.
std::vector<int> figures_after(const VaultAppDriver& ui, const QString& step, std::size_t from) {
    const QRegularExpression figure(QStringLiteral("^") + QRegularExpression::escape(step) +
                                    QStringLiteral(" (\\d+) %(, cirka \\d+ (s|min) kvar)?$"));
    std::vector<int> percents;
    for (const QString& text : ui.texts(from)) {
        if (const auto match = figure.match(text); match.hasMatch()) {
            percents.push_back(match.captured(1).toInt());
        }
    }
    EXPECT_FALSE(percents.empty()) << "no figure after " << step.toStdString();
    for (std::size_t i = 1; i < percents.size(); ++i) {
        EXPECT_GE(percents[i], percents[i - 1]);
    }
    if (!percents.empty()) {
        EXPECT_EQ(percents.back(), 100);
    }
    return percents;
}

TEST(VaultAppProgress, OpenAddAndExtractShowTheirFiguresOnTheStatusLines) {
    testing::TempDir dir;
    {
        auto vfs = testing::make_fast_vault(dir, PASSWORD, {{"/stor.log", file_of(kSize, 5)}});
        vfs->wipe();
    }
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app([] { return QSize(1920, 1080); });
    VaultAppDriver ui(app, *dialogs);
    app.async_operations().set_progress_timing({0ms, 0ms, {}});  // every figure at once
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));

    ui.start_open(dir / "test.vault", QString::fromUtf8(PASSWORD));
    ASSERT_TRUE(ui.wait_for_file_view());
    figures_after(ui, QStringLiteral("Dekrypterar data..."), 0);
    EXPECT_EQ(ui.texts().back(), QStringLiteral("Laddar filer..."));

    std::size_t mark = ui.history.size();
    dialogs->yes_no_answers.push_back(false);  // keep the original
    ui.add({dir.write("källor/ny.log", file_of(kSize, 6))});
    ASSERT_TRUE(ui.wait_idle());
    figures_after(ui, QStringLiteral("Lägger till fil 1/1..."), mark);
    EXPECT_EQ(ui.texts(mark).back(), QStringLiteral("Filer tillagda och sparade!"));

    mark = ui.history.size();
    ui.tick({0, 1});
    ui.extract(dir / "ut");
    ASSERT_TRUE(ui.wait_idle());
    const std::vector<int> extracted =
        figures_after(ui, QStringLiteral("Extraherar fil 2/2..."), mark);
    // The batch's figure goes on from the first file to the second, never back to 0.
    if (!extracted.empty()) {
        EXPECT_GT(extracted.front(), 0);
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "ut" / "ny.log"), kSize);
}

}  // namespace
}  // namespace dolbrix
