// What the window does after an open beyond listing the files: a large format-1 vault opened for
// change is offered the upgrade to format 2, once per vault file; "Uppgradera" rewrites it and
// the files still list, "Inte nu" leaves the file as it was; a vault that lost its latest
// changes says so once, in Swedish. The size above which the upgrade is offered is lowered for
// the tests, so that a vault of a few kilobytes stands for a large one.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/vfs/vfs.h"
#include "support/container_access.h"
#include "support/event_loop.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/dialogs.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/upgrade_offer.h"
#include "ui/gui/vault_app.h"
#include "ui/gui/vault_format_settings.h"
#include "ui/size_text.h"
#include "upgrade_offer_access.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using testing::VaultAppDriver;

const char* const PASSWORD = "uppgraderingens lösen";
const QString TITLE = QStringLiteral("Uppgradera valvet?");
const QString DAMAGED_TITLE = QStringLiteral("Valvet var skadat");
const QString DAMAGED_TEXT = QStringLiteral(
    "Valvets senaste ändringar gick inte att läsa. Valvet öppnades som det var före dem; det som "
    "ändrades efter det är förlorat.");

QString offer_text(std::uint64_t bytes) {
    return QStringLiteral(
               "Valvet är i format 1: varje ändring skriver om hela filen (%1). I format 2 kostar "
               "en ändring bara det som ändras, och valvet öppnas snabbare.\n\nProgram som bara "
               "läser format 1 kan inte längre öppna filen efter uppgraderingen.")
        .arg(size_text(bytes));
}

// The two bytes of the version field that both formats begin with.
std::string version_bytes(const fs::path& vault) {
    return testing::read_file(vault).substr(8, 2);
}

class UpgradeOfferTest : public ::testing::Test {
  protected:
    UpgradeOfferTest() {
        // A format-1 vault of two files, its lock let go again.
        testing::make_fast_vault(dir, PASSWORD, {{"/a.txt", "A"}, {"/mapp/b.txt", "BB"}});
        vault_bytes = fs::file_size(vault);
        // At its smallest, where every text the window writes must still be whole.
        app.show();
        app.resize(app.minimumSize());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app));
    }
    // The file view's status line as it is drawn: the whole text when nothing is cut off.
    QString status_drawn() const {
        testing::drain_events();
        return app.main_interface->shown_status();
    }

    // Opens the vault in the window and waits until the chain that follows has ended.
    void open(const fs::path& path) {
        // After a log-out the login screen waits for the same vault's password: back first.
        if (app.login_screen->in_password_input()) {
            QTest::mouseClick(app.login_screen->back_button, Qt::LeftButton);
        }
        ui.start_open(path, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui.wait_for_file_view()) << ui.texts().join('|').toStdString();
    }
    void log_out() {
        ui.logout();
        ASSERT_TRUE(ui.wait_idle());
        ASSERT_EQ(app.vfs(), nullptr);
    }
    qsizetype offers() const { return dialogs->calls_of(QStringLiteral("ask_choice")).size(); }

    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    const fs::path vault = dir / "test.vault";
    std::uint64_t vault_bytes = 0;
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
};

TEST(UpgradeOfferRule, OnlyAFormat1VaultThatMayChangeAndIsLargerThanTheLimit) {
    EXPECT_EQ(UpgradeOffer::MIN_FILE_BYTES, std::uint64_t{256} * 1024 * 1024);
    const std::uint64_t limit = UpgradeOffer::MIN_FILE_BYTES;
    struct Case {
        int format;
        bool read_only;
        std::uint64_t bytes;
        bool offered;
    };
    for (const Case& c : std::vector<Case>{
             {1, false, limit + 1, true},
             {1, false, std::uint64_t{40} << 30, true},
             {1, false, limit, false},
             {1, false, 0, false},
             {1, true, limit + 1, false},
             {2, false, limit + 1, false},
             {0, false, limit + 1, false},
         }) {
        EXPECT_EQ(UpgradeOffer::worth_offering(c.format, c.read_only, c.bytes), c.offered)
            << c.format << " " << c.read_only << " " << c.bytes;
    }
    EXPECT_TRUE(UpgradeOffer::worth_offering(1, false, 11, 10));
    EXPECT_FALSE(UpgradeOffer::worth_offering(1, false, 10, 10));
}

// What the window asks of the vault it opened: its format, whether it may change, its file's
// size and whether the file was asked about before.
TEST_F(UpgradeOfferTest, DueOnlyForAVaultOpenedForChangeAndNotAskedAbout) {
    const UpgradeOfferTestAccess::Threshold limit(0);
    const QString path = QString::fromStdString(vault.string());
    {
        auto reader = VirtualFileSystem::open(vault, PASSWORD, OpenIntent::read);
        ASSERT_TRUE(reader->is_read_only());
        EXPECT_EQ(UpgradeOffer::due(*reader, path), std::nullopt);
    }
    {
        auto writer = VirtualFileSystem::open(vault, PASSWORD, OpenIntent::change);
        EXPECT_EQ(UpgradeOffer::due(*writer, path), std::optional<std::uint64_t>(vault_bytes));
        const UpgradeOfferTestAccess::Threshold exact(vault_bytes);
        EXPECT_EQ(UpgradeOffer::due(*writer, path), std::nullopt);
    }
    const fs::path other = dir / "annat.vault";
    fs::copy_file(vault, other);
    vault_format_settings::remember_upgrade_offered(path);
    auto writer = VirtualFileSystem::open(vault, PASSWORD, OpenIntent::change);
    EXPECT_EQ(UpgradeOffer::due(*writer, path), std::nullopt);
    writer.reset();
    auto copy = VirtualFileSystem::open(other, PASSWORD, OpenIntent::change);
    EXPECT_TRUE(UpgradeOffer::due(*copy, QString::fromStdString(other.string())))
        << "the copy is a file of its own";
}

TEST_F(UpgradeOfferTest, AskedOnceAndInteNuLeavesTheFileAsItWas) {
    const UpgradeOfferTestAccess::Threshold limit(vault_bytes - 1);
    const std::string image = testing::read_file(vault);
    dialogs->choice_answers.push_back(1);  // "Inte nu"
    open(vault);
    ASSERT_EQ(offers(), 1);
    const testing::DialogCall call = dialogs->calls_of(QStringLiteral("ask_choice"))[0];
    EXPECT_EQ(call.title, TITLE);
    EXPECT_EQ(call.text, offer_text(vault_bytes));
    EXPECT_EQ(dialogs->choice_calls[0].buttons,
              QStringList({QStringLiteral("Uppgradera"), QStringLiteral("Inte nu")}));
    EXPECT_EQ(dialogs->choice_calls[0].default_index, 1) << "Escape must not rewrite the vault";
    EXPECT_EQ(app.vfs()->format_version(), 1);
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 2);
    EXPECT_EQ(testing::read_file(vault), image);

    // Never again for this file: not after a log-out, not by another spelling of its path.
    log_out();
    open(vault);
    log_out();
    open(dir / "." / "test.vault");
    EXPECT_EQ(offers(), 1);
    log_out();
    EXPECT_EQ(testing::read_file(vault), image);
    EXPECT_TRUE(dialogs->calls_of(QStringLiteral("warning")).isEmpty());
}

TEST_F(UpgradeOfferTest, NotAskedForAVaultNoLargerThanTheLimitNorRememberedForIt) {
    {
        const UpgradeOfferTestAccess::Threshold limit(vault_bytes);
        open(vault);
        EXPECT_EQ(offers(), 0);
        log_out();
    }
    // Grown past the limit (here: the limit lowered), the same file is asked about after all.
    const UpgradeOfferTestAccess::Threshold limit(vault_bytes - 1);
    open(vault);
    EXPECT_EQ(offers(), 1);
}

TEST_F(UpgradeOfferTest, UpgradaRewritesTheVaultInFormat2AndItsFilesStillList) {
    const UpgradeOfferTestAccess::Threshold limit(0);
    dialogs->choice_answers.push_back(0);  // "Uppgradera"
    open(vault);
    ASSERT_EQ(offers(), 1);
    EXPECT_EQ(app.vfs()->format_version(), 2);
    EXPECT_EQ(version_bytes(vault), std::string("\x00\x02", 2));
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 2);
    const testing::StatusEntry& done = ui.history.back();
    EXPECT_EQ(done.text, QStringLiteral("Valvet är uppgraderat till format 2"));
    EXPECT_EQ(done.colour, VaultAppDriver::colour("green"));
    EXPECT_EQ(status_drawn(), done.text);
    EXPECT_TRUE(dialogs->calls_of(QStringLiteral("error")).isEmpty());
    log_out();

    auto reopened = testing::open_vault_file(vault, PASSWORD);
    EXPECT_EQ(reopened->format_version(), 2);
    EXPECT_EQ(reopened->list_files(), (std::vector<std::string>{"/a.txt", "/mapp/b.txt"}));
    const fs::path out = dir / "b.out";
    reopened->extract_file("/mapp/b.txt", out);
    EXPECT_EQ(testing::read_file(out), "BB");
    reopened.reset();

    // A format-2 vault is never offered anything, however large.
    open(vault);
    EXPECT_EQ(offers(), 1);
}

TEST_F(UpgradeOfferTest, AFailedUpgradeIsWordedInSwedishAndChangesNothing) {
    // An index that says more bytes than the vault holds: the engine refuses to convert it.
    const fs::path crafted = dir / "kort.vault";
    const testing::ImageSealer sealer(PASSWORD);
    const std::string index =
        R"({"files":{"/kort.txt":{"offset":0,"size":40,"created":"t","modified":"t",)"
        R"("mime_type":"text/plain"}}})";
    testing::write_bytes(crafted, sealer.seal_payload(testing::make_payload(index, "fem b")));
    const std::string image = testing::read_file(crafted);

    const UpgradeOfferTestAccess::Threshold limit(0);
    dialogs->choice_answers.push_back(0);
    open(crafted);
    ASSERT_EQ(offers(), 1);
    const testing::StatusEntry& failed = ui.history.back();
    EXPECT_EQ(failed.text, QStringLiteral("Valvfilen är skadad.\nKunde inte uppgradera valvet: "
                                          "Failed to convert vault: Invalid vault index: a file's "
                                          "bytes lie outside the stored data"));
    EXPECT_EQ(failed.colour, VaultAppDriver::colour("red"));
    EXPECT_EQ(status_drawn(), failed.text);
    EXPECT_EQ(app.vfs()->format_version(), 1);
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 1);
    EXPECT_EQ(testing::read_file(crafted), image);
}

TEST_F(UpgradeOfferTest, AVaultOfSeveralNamesIsAskedAboutThemBeforeTheRewrite) {
    const fs::path other = dir / "andra.vault";
    fs::create_hard_link(vault, other);
    const std::string image = testing::read_file(vault);
    const UpgradeOfferTestAccess::Threshold limit(0);
    dialogs->choice_answers = {0, 1};  // "Uppgradera", then "Avbryt" to separating the names
    open(vault);
    const QList<testing::DialogCall> asked = dialogs->calls_of(QStringLiteral("ask_choice"));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].title, TITLE);
    EXPECT_EQ(asked[1].title, QStringLiteral("Valvfilen har flera namn"));
    EXPECT_EQ(ui.history.back().text, QStringLiteral("Ingen ändring gjordes"));
    EXPECT_EQ(app.vfs()->format_version(), 1);
    EXPECT_EQ(testing::read_file(vault), image);
    EXPECT_TRUE(fs::equivalent(vault, other));
}

// Runs `during_choice` inside every ask_choice, before answering it from the script.
class DialogsWithAnInterruption : public testing::ScriptedDialogs {
  public:
    std::function<void()> during_choice;
    int ask_choice(QWidget* parent, const QString& title, const QString& text,
                   const QStringList& buttons, int default_index) override {
        if (during_choice) {
            during_choice();
        }
        return ScriptedDialogs::ask_choice(parent, title, text, buttons, default_index);
    }
};

TEST(UpgradeOfferInterrupted, AnInterruptWhileAskedEndsTheWindowWithoutTheRewrite) {
    testing::TempDir dir;
    testing::make_fast_vault(dir, PASSWORD, {{"/a.txt", "A"}});
    const fs::path vault = dir / "test.vault";
    const std::string image = testing::read_file(vault);
    auto owned = std::make_unique<DialogsWithAnInterruption>();
    DialogsWithAnInterruption& dialogs = *owned;
    Dialogs::install(std::move(owned));
    struct Uninstall {
        ~Uninstall() { Dialogs::install(nullptr); }
    } uninstall;
    {
        VaultApp app{[] { return QSize(1920, 1080); }};
        VaultAppDriver ui{app, dialogs};
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
        const UpgradeOfferTestAccess::Threshold limit(0);
        dialogs.choice_answers.push_back(0);  // "Uppgradera", as the interrupt comes in
        dialogs.during_choice = [&app] { app.request_interrupt(); };
        ui.start_open(vault, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(testing::spin_until([&app] { return app.ended(); }));
        EXPECT_EQ(dialogs.calls_of(QStringLiteral("ask_choice")).size(), 1);
        EXPECT_EQ(app.vfs(), nullptr);
    }
    EXPECT_EQ(testing::read_file(vault), image);
}

// A format-2 vault of two saves whose latest commit no longer authenticates.
fs::path damaged_format2_vault(const testing::TempDir& dir) {
    const fs::path path = dir / "skadat.vault";
    {
        auto vfs =
            VirtualFileSystem::create(path, PASSWORD, NewVault{NewVaultTarget::new_file, true, 2});
        vfs->load();
        vfs->add_file(dir.write("src/ett.txt", "1"), "/ett.txt");
        vfs->save();
        vfs->add_file(dir.write("src/två.txt", "2"), "/två.txt");
        vfs->save();
    }
    std::string image = testing::read_file(path);
    image[image.size() - 20] ^= 1;  // inside the last commit's sealed body
    return dir.write("skadat.vault", image);
}

TEST_F(UpgradeOfferTest, AVaultThatLostItsLatestChangesSaysSoOnceInSwedish) {
    const fs::path damaged = damaged_format2_vault(dir);
    const UpgradeOfferTestAccess::Threshold limit(0);
    open(damaged);
    ASSERT_FALSE(app.vfs()->load_warnings().empty());
    const QList<testing::DialogCall> warnings = dialogs->calls_of(QStringLiteral("warning"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].title, DAMAGED_TITLE);
    EXPECT_EQ(warnings[0].text, DAMAGED_TEXT);
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 1);
    EXPECT_EQ(offers(), 0) << "a format-2 vault is not offered the upgrade";
    log_out();

    // An intact vault says nothing.
    open(vault);
    EXPECT_EQ(dialogs->calls_of(QStringLiteral("warning")).size(), 1);
}

// The question and the warning as the real message boxes show them, over the window at its
// smallest: neither may be larger than the window.
TEST(UpgradeOfferBoxes, FitTheWindowAtItsMinimumSize) {
    VaultApp app{[] { return QSize(1920, 1080); }};
    app.show();
    app.resize(app.minimumSize());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    ASSERT_EQ(app.size(), QSize(VaultApp::MIN_WIDTH, VaultApp::MIN_HEIGHT));
    QtDialogs qt;
    auto measure = [](QSize& size) {
        QTimer::singleShot(0, [&size] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
            size = box->size();
            box->reject();
        });
    };
    QSize question;
    measure(question);
    qt.ask_choice(&app, TITLE, offer_text(std::uint64_t{40} << 30),
                  {QStringLiteral("Uppgradera"), QStringLiteral("Inte nu")}, 1);
    QSize warning;
    measure(warning);
    qt.warning(&app, DAMAGED_TITLE, DAMAGED_TEXT);
    for (const QSize& size : {question, warning}) {
        EXPECT_GT(size.width(), 0);
        EXPECT_LE(size.width(), VaultApp::MIN_WIDTH);
        EXPECT_LE(size.height(), VaultApp::MIN_HEIGHT);
    }
}

}  // namespace
}  // namespace dolbrix
