// How the window words an add or a save refused because the vault would pass the most one seal
// holds: the plain Swedish explanation first, then the step's frame with the engine's message.
// The limit is lowered for the test, so a few KiB stand for 64 GiB.
#include <gtest/gtest.h>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include "core/crypto/seal_limit.h"
#include "core/vfs/vfs.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "ui/async_ops/async_worker.h"
#include "ui/gui/failure_text.h"

namespace dolbrix {
namespace {

TEST(FailureTextTooLarge, AnAddAndASavePastTheLimitAreExplainedAsAVaultTooLarge) {
    testing::TempDir dir;
    auto vfs = testing::make_fast_vault(dir, "gräns", {{"/a.txt", "alfa"}});
    vfs->add_file(dir.write("sources/b.bin", std::string(1000, 'b')), "/b.bin");
    lower_seal_limit(1100);
    const struct {
        const char* what;
        QString frame;
        std::function<void()> fail;
        const char* step_line;
    } cases[] = {
        {"add", QStringLiteral("Fel vid tillägg: %1"),
         [&] { vfs->add_file(dir.write("sources/c.bin", std::string(2000, 'c')), "/c.bin"); },
         "Fel vid tillägg: Failed to add file: Vault would exceed the largest size one seal "
         "holds (64 GiB)"},
        {"save", QStringLiteral("Fel vid sparande: %1"), [&] { vfs->save(); },
         "Fel vid sparande: Failed to save vault: Vault would exceed the largest size one seal "
         "holds (64 GiB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString text;
        try {
            c.fail();
            ADD_FAILURE() << "nothing failed";
        } catch (...) {
            text = failure_message(c.frame, failure_from_current_exception());
        }
        EXPECT_EQ(text.split(QLatin1Char('\n')),
                  (QStringList{QStringLiteral("Valvet skulle bli större än 64 GiB, det största "
                                              "ett valv kan vara."),
                               QString::fromUtf8(c.step_line)}));
    }
    lower_seal_limit(0);
}

}  // namespace
}  // namespace dolbrix
