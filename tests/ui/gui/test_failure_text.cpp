// How the window words a failure: a plain Swedish explanation of its cause first, then the step's
// frame with the engine's message exactly as before. The table makes the engine fail for real
// (a fast-mode vault, files that are no vault, faults injected beneath a save), hands the failure
// on as a background operation does, and checks both lines of the text the user reads.
#include <gtest/gtest.h>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/format/vault_header.h"
#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "ui/async_ops/async_worker.h"
#include "ui/gui/failure_text.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;

// Each table case pairs a frame with a lambda that must throw, and text_of_failure turns what it
// throws into the text to compare. The cases share one open vault and run in table order, so
// unsaved files and injected file operations from one case are still there in the next. The two
// tests after the table cover a vault opened read-only, which needs a container of its own, and a
// failure with no known cause, which gets one line instead of two.
constexpr const char* kPassword = "förklaring";

// What the user reads when `action` fails in the step framed by `frame`.
QString text_of_failure(const QString& frame, const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        // The conversion has to happen inside the handler, because the exception is current only
        // until the handler ends.
        return failure_message(frame, failure_from_current_exception());
    }
    // Reached when the action did not throw. ADD_FAILURE lets the function go on, and the empty
    // text then splits into one line, so the table's check for two lines stops the test.
    ADD_FAILURE() << "nothing failed";
    return {};
}

class FailureTextTest : public ::testing::Test {
  protected:
    // The open vault and its /a.txt are both needed by the table: one case opens the same file a
    // second time, another adds a second /a.txt.
    void SetUp() override { vfs = testing::make_fast_vault(dir, kPassword, {{"/a.txt", "alfa"}}); }

    // An unsaved change, and saves that fail at `step` with `error`.
    void fail_saves_with(testing::FileStep step, int error) {
        // A failed save leaves the added file in the vault's list, so each call needs a new name:
        // first unsaved-1.txt, then unsaved-2.txt. A repeated name would fail as a clash before
        // the save was reached.
        const std::string name = "unsaved-" + std::to_string(++changes_) + ".txt";
        vfs->add_file(dir.write("sources/" + name, "bravo"), "/" + name);
        VaultContainerTestAccess::set_file_ops(
            VirtualFileSystemTestAccess::container(*vfs),
            std::make_shared<testing::FailingFileOps>(step, error));
    }

    fs::path other_vault(std::uint16_t version) const {
        const fs::path path = dir / "annat.vault";
        testing::create_fast_vault_file(path, kPassword);
        std::string image = testing::read_file(path);
        // The version is stored high byte first, so 9 is written as the bytes 0 and 9.
        image[VaultHeader::VERSION_OFFSET] = static_cast<char>(version >> 8);
        image[VaultHeader::VERSION_OFFSET + 1] = static_cast<char>(version & 0xff);
        return dir.write("annat.vault", image);
    }

    // Declared before the vault and the path: the path is built from it, and members are destroyed
    // in reverse, so the vault is let go before its folder.
    testing::TempDir dir;
    std::shared_ptr<VirtualFileSystem> vfs;
    fs::path vault = dir / "test.vault";

  private:
    int changes_ = 0;
};

TEST_F(FailureTextTest, EachKindOfFailureIsExplainedFirstAndTheStepLineStaysAsItWas) {
    const QString open = QStringLiteral("Kunde inte öppna valv: %1");
    const QString add = QStringLiteral("Fel vid tillägg: %1");
    const QString save = QStringLiteral("Fel vid sparande: %1");
    const QString password = QStringLiteral("Kunde inte byta lösenord: %1");
    // The system's wording can differ between platforms, so it is asked for here rather than
    // written out. It is copied at once because a later strerror call may overwrite the returned
    // buffer.
    const std::string space = std::strerror(ENOSPC);
    const std::string access = std::strerror(EACCES);
    struct Case {
        const char* what;
        QString frame;
        // Runs only in the loop below, so a case prepares its files and faults when its turn
        // comes, not while the table is built.
        std::function<void()> fail;
        const char* explanation;
        std::string step_line;  // "…" for a part left open
    };
    const Case cases[] = {
        {"not a vault", open,
         [&] {
             // Eighty bytes are enough to get past the length check, so the magic bytes decide.
             // The seven bytes of the next case stop at the length.
             VirtualFileSystem::check_vault_file(dir.write("text.vault", std::string(80, 'x')));
         },
         "Filen är inte ett Dolbrix-valv.",
         "Kunde inte öppna valv: Failed to load vault: Invalid vault file: wrong magic bytes"},
        {"too small", open,
         [&] { VirtualFileSystem::check_vault_file(dir.write("kort.vault", "DOLBRIX")); },
         "Valvfilen är för kort: den har kapats eller är skadad.",
         "Kunde inte öppna valv: Failed to load vault: Invalid vault file: too small"},
        {"unsupported version", open, [&] { VirtualFileSystem::check_vault_file(other_vault(9)); },
         "Valvet är gjort av en annan version av Dolbrix och kan inte öppnas här.",
         "Kunde inte öppna valv: Failed to load vault: Unsupported vault version: 9"},
        {"wrong password or damaged", open,
         [&] { (void)testing::open_vault_file(other_vault(VaultHeader::VERSION), "fel"); },
         "Fel lösenord, eller så är valvfilen skadad.",
         "Kunde inte öppna valv: fel lösenord eller skadad valvfil"},
        {"in use", open, [&] { (void)testing::open_vault_file(vault, kPassword); },
         "Valvet används av ett annat program. Stäng det och försök igen.",
         "Kunde inte öppna valv: Valvet används av ett annat program"},
        {"name already in the vault", add,
         [&] { vfs->add_file(dir.write("sources/c.txt", "c"), "/a.txt"); },
         "Det finns redan en fil med det namnet i valvet.",
         "Fel vid tillägg: File already exists in vault: /a.txt"},
        {"file to add is gone", add,
         [&] { vfs->add_file(dir / "sources" / "borta.txt", "/borta.txt"); },
         "En fil som skulle läggas till går inte att läsa eller finns inte längre.",
         "Fel vid tillägg: Source file does not exist: " +
             (dir / "sources" / "borta.txt").string()},
        {"disk full", save,
         [&] {
             fail_saves_with(testing::FileStep::Write, ENOSPC);
             vfs->save(kPassword);
         },
         "Disken är full. Frigör utrymme och försök igen.",
         "Fel vid sparande: Failed to save vault: Failed to write vault file: …" + space},
        {"no permission", save,
         [&] {
             fail_saves_with(testing::FileStep::CreateTemp, EACCES);
             vfs->save(kPassword);
         },
         "Du saknar behörighet till filen eller mappen.",
         "Fel vid sparande: Failed to save vault: Failed to write vault file: …" + access},
        {"changed on disk", save,
         [&] {
             // The file operations set by the case before are not replaced here, so the expected
             // text also needs the change to be noticed before the temporary file is created.
             vfs->add_file(dir.write("sources/d.txt", "d"), "/d.txt");
             const std::string image = testing::read_file(vault);
             // Removing the file first makes the next write create a new one under the same name.
             // Its bytes are the same as before, so a comparison of contents would find no change.
             fs::remove(vault);
             dir.write("test.vault", image);
             vfs->save(kPassword);
         },
         "Valvfilen har ändrats av något annat sedan den öppnades.",
         "Fel vid sparande: Failed to save vault: Vault file changed on disk since it was opened"},
        {"wrong current password", password, [&] { vfs->change_password("fel", "nytt"); },
         "Fel nuvarande lösenord.", "Kunde inte byta lösenord: fel nuvarande lösenord"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text = text_of_failure(c.frame, c.fail);
        const QStringList lines = text.split(QLatin1Char('\n'));
        // Must be an ASSERT: with fewer than two lines, the indexing below would go out of range.
        ASSERT_EQ(lines.size(), 2) << text.toStdString();
        EXPECT_EQ(lines[0], QString::fromUtf8(c.explanation));
        // "…" stands for the step of the crash-safe write that failed.
        const std::string shown = lines[1].toStdString();
        // With a gap, only the text before it and the text after it are compared. For the full
        // disk, the line must start with the frame and the two engine messages and end with the
        // system's words for ENOSPC.
        const std::size_t gap = c.step_line.find("…");
        if (gap == std::string::npos) {
            EXPECT_EQ(shown, c.step_line);
        } else {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // test for a prefix.
            EXPECT_EQ(shown.rfind(c.step_line.substr(0, gap), 0), 0u) << shown;
            // The ellipsis takes several bytes in UTF-8, so its size is measured instead of
            // skipping one character.
            const std::string end = c.step_line.substr(gap + std::string("…").size());
            // Without the min, a shown text shorter than the ending would make the subtraction
            // wrap and substr throw. With it, the whole text is compared and the check simply
            // fails.
            EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), end.size())), end)
                << shown;
        }
    }
}

TEST_F(FailureTextTest, AReadOnlyVaultIsExplainedAsReadOnly) {
    // Lets go of the fixture's vault before it is opened again, since a vault still in use is
    // refused.
    vfs.reset();
    auto container = std::make_unique<VaultContainer>(vault);
    container->open(OpenMode::read_only);
    VirtualFileSystem reader(std::move(container));
    reader.load(kPassword);
    // Adding must succeed even though the vault is read-only: it stands outside text_of_failure,
    // and only the save is expected to fail.
    reader.add_file(dir.write("sources/b.txt", "bravo"), "/b.txt");
    EXPECT_EQ(
        text_of_failure(QStringLiteral("Fel vid sparande: %1"), [&] { reader.save(kPassword); }),
        QStringLiteral("Valvet är skrivskyddat och kan inte ändras.\nFel vid sparande: "
                       "Failed to save vault: Vault was opened read-only"));
}

TEST(FailureText, AFailureOfUnknownCauseKeepsTheStepLineAlone) {
    const QString text = text_of_failure(QStringLiteral("Fel vid extrahering: %1"),
                                         [] { throw std::runtime_error("something else"); });
    // No explanation means no empty first line either: the text begins directly with the frame.
    EXPECT_EQ(text, QStringLiteral("Fel vid extrahering: something else"));
    // A detail that looks like a placeholder stays as it is.
    OperationResult failure(false, {}, std::string("100%1 klart"));
    EXPECT_EQ(failure_message(QStringLiteral("Fel vid sparande: %1"), failure),
              QStringLiteral("Fel vid sparande: 100%1 klart"));
}

}  // namespace
}  // namespace dolbrix
