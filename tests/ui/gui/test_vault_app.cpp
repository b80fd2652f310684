// The controller's paths beside the main session, on fast-mode vaults prepared on disk and
// opened through the login screen: failures of create and open, the secure-deletion offer and
// its outcomes, the unsaved-changes questions of log-out and close, a close or an interrupt
// while a save runs, refused requests while work runs, and the window's placement.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <map>

#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "ui/gui/file_list_model.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

using testing::StatusEntry;
using testing::VaultAppDriver;

const QColor CYAN = VaultAppDriver::colour("#00CED1");
const QColor GREEN = VaultAppDriver::colour("green");
const QColor RED = VaultAppDriver::colour("red");
const QColor ORANGE = VaultAppDriver::colour("orange");
// The password holds a non-ASCII letter in UTF-8, so it has to reach Qt through QString::fromUtf8;
// a Latin-1 conversion would give another password.
const char* const PASSWORD = "rätt lösen";
const QString WAITING = QStringLiteral("Väntar på att pågående åtgärd ska slutföras...");

// Gives each test a window of its own, scripted dialogs and a temporary folder. A test usually
// lets open_vault() put a vault on disk and open it, queues the dialog answers, starts an action
// through the driver and waits until the window is idle before it looks at the status history, the
// dialog calls and the file on disk.
class VaultAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    }

    // A fast-mode vault at `vault` holding `files` (vault path, content). Each distinct
    // content is built once per run and copied, since every build costs key derivations.
    void make_vault(const std::vector<testing::StoredFile>& files = {}) {
        // Both statics outlive the single test: the folder keeps the seed files that the map
        // points to, and later tests copy from them.
        static testing::TempDir seeds;
        static std::map<std::vector<testing::StoredFile>, std::filesystem::path> built;
        auto it = built.find(files);
        if (it == built.end()) {
            // The entry is added only after the build, so the map's size is the number of seeds
            // before this one: seed0.vault, then seed1.vault.
            const auto seed = seeds / ("seed" + std::to_string(built.size()) + ".vault");
            // The new vault's index is the empty one, so it is filled without loading it.
            auto container = std::make_unique<VaultContainer>(seed);
            container->open();
            container->create_new(PASSWORD, true);
            // The file system takes over the container. Both are gone at the end of this block,
            // before the seed is copied.
            auto vfs = std::make_unique<VirtualFileSystem>(std::move(container));
            VirtualFileSystemTestAccess::metadata(*vfs) = VirtualFileSystem::create_empty();
            if (!files.empty()) {
                for (const auto& [path, content] : files) {
                    // The vault path brings its own slash, so "/a.txt" in the first seed is
                    // written to src0/a.txt.
                    vfs->add_file(seeds.write("src" + std::to_string(built.size()) + path, content),
                                  path);
                }
                // Without files there is nothing to save, and the seed stays as create_new() left
                // it.
                vfs->save(PASSWORD);
            }
            it = built.emplace(files, seed).first;
        }
        std::filesystem::create_directories(vault.parent_path());
        // copy_file throws when the target exists, so a test that prepares its vault more than
        // once must remove the old file first.
        std::filesystem::copy_file(it->second, vault);
    }

    // Prepares the vault and opens it through the login screen.
    void open_vault(const std::vector<testing::StoredFile>& files = {}) {
        make_vault(files);
        ui.start_open(vault, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui.wait_for_file_view());
    }

    // Read from the file's bytes: the window holds the vault's lock meanwhile.
    std::vector<std::string> on_disk() const {
        return testing::peek_vault_file(vault, PASSWORD)->list_files();
    }

    // An unsaved change in the open vault.
    void make_dirty() {
        // The file goes straight into the file system, past the window's own add path, so no save
        // and no deletion offer follow and the change stays unsaved. A vault must be open, since
        // vfs() is null otherwise. expect_stayed() looks for this "/ny.txt" by name.
        app.vfs()->add_file(dir.write("ny.txt", "osparat"), "/ny.txt");
        ASSERT_TRUE(app.vfs()->is_dirty());
    }

    // The next save fails: the folder that must take the new vault file is gone.
    void break_saving() { std::filesystem::remove_all(vault.parent_path()); }

    // Files are numbered from 1 and grow by ten bytes each: fil1.dat holds 10 bytes, fil2.dat 20,
    // fil3.dat 30. They lie outside the vault's folder, so break_saving() leaves them alone.
    std::vector<std::filesystem::path> sources(int count, const std::string& prefix = "fil") {
        std::vector<std::filesystem::path> out;
        for (int i = 1; i <= count; ++i) {
            out.push_back(dir.write("källa/" + prefix + std::to_string(i) + ".dat",
                                    std::string(static_cast<std::size_t>(i) * 10, 'x')));
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse: the window goes before the dialogs
    // it asks and before the folder its vault lies in.
    testing::TempDir dir;
    testing::ScopedScriptedDialogs dialogs;
    // The screen size is handed in, so the window's placement does not depend on the display the
    // tests run on.
    VaultApp app{[] { return QSize(1920, 1080); }};
    VaultAppDriver ui{app, *dialogs};
    // The vault has a subfolder to itself, which break_saving() can remove without touching the
    // other files in the temporary folder.
    std::filesystem::path vault = dir / "valv" / "test.vault";
};

// ---- Opening and creating ----

TEST_F(VaultAppTest, FailedOpenEmptiesThePasswordFieldAndKeepsTheVaultFile) {
    make_vault({{"/a.txt", "A"}});
    ui.start_open(vault, QStringLiteral("fel lösen"), /*press_return=*/true);
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(ui.texts(),
              QStringList({"Öppnar valv...", "Öppnar valvfil...", "Skapar filsystem...",
                           "Dekrypterar data...",
                           "Fel lösenord, eller så är valvfilen skadad.\nKunde inte öppna valv: "
                           "fel lösenord eller skadad valvfil"}));
    EXPECT_EQ(ui.history.back().colour, RED);
    LoginScreen& login = *app.login_screen;
    EXPECT_TRUE(login.password_entry->text().isEmpty());
    EXPECT_EQ(app.current_screen(), &login);
    EXPECT_TRUE(login.in_password_input());
    EXPECT_EQ(login.vault_action(), LoginScreen::VaultAction::Open);
    EXPECT_EQ(login.selected_vault_path(), QString::fromStdString(vault.string()));
    EXPECT_TRUE(login.confirm_button->isEnabled());
    EXPECT_FALSE(app.vfs());
    EXPECT_TRUE(app.vault_path().has_value());
    EXPECT_TRUE(app.has_password());

    // The same screen opens the vault with the right password.
    QTest::keyClicks(login.password_entry, "x");
    login.password_entry->clear();
    ui.history.clear();
    dialogs->open_file_answers.clear();
    app.open_vault_at_path(QString::fromStdString(vault.string()), QString::fromUtf8(PASSWORD));
    ASSERT_TRUE(ui.wait_for_file_view());
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 1);
}

// A failed tag check has no message of its own; the login line names both of its causes. A
// broken header is another failure: explained as such, with the engine's own words after.
TEST_F(VaultAppTest, OpenFailuresAreWordedForTheUser) {
    struct Case {
        const char* what;
        const char* password;
        std::size_t flipped_byte;  // counted from the end of the file, 0 for none
        QString shown;
    };
    const QString wrong = QStringLiteral(
        "Fel lösenord, eller så är valvfilen skadad.\nKunde inte öppna valv: fel "
        "lösenord eller skadad valvfil");
    for (const Case& c : {
             Case{"wrong password", "fel lösen", 0, wrong},
             Case{"changed ciphertext", PASSWORD, 20, wrong},
             Case{"changed tag", PASSWORD, 1, wrong},
         }) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(vault);
        make_vault({{"/a.txt", "innehåll"}});
        if (c.flipped_byte != 0) {
            std::string bytes = testing::read_file(vault);
            bytes[bytes.size() - c.flipped_byte] ^= 0x01;
            dir.write("valv/test.vault", bytes);
        }
        ui.history.clear();
        app.open_vault_at_path(QString::fromStdString(vault.string()),
                               QString::fromUtf8(c.password));
        ASSERT_TRUE(ui.wait_idle());
        EXPECT_EQ(ui.history.back().text, c.shown);
        EXPECT_EQ(ui.history.back().colour, RED);
        EXPECT_FALSE(app.vfs());
    }

    // Not a vault at all: the engine's own message stays after the colon.
    dir.write("valv/test.vault", std::string(100, 'x'));
    ui.history.clear();
    app.open_vault_at_path(QString::fromStdString(vault.string()), QString::fromUtf8(PASSWORD));
    ASSERT_TRUE(ui.wait_idle());
    EXPECT_EQ(ui.history.back().text,
              QStringLiteral("Filen är inte ett Dolbrix-valv.\nKunde inte öppna valv: Failed to "
                             "load vault: Invalid vault file: wrong magic bytes"));
}

TEST_F(VaultAppTest, OpeningAMissingFileStartsNothingAndStoresNothing) {
    // Told when the file is chosen, before any password is asked.
    dialogs->open_file_answers.push_back(QString::fromStdString((dir / "saknas.vault").string()));
    QTest::mouseClick(app.login_screen->open_vault_button, Qt::LeftButton);
    EXPECT_FALSE(app.busy());
    EXPECT_EQ(ui.texts(), QStringList({"Valvfilen finns inte: saknas.vault"}));
    EXPECT_EQ(ui.history.back().colour, RED);
    EXPECT_FALSE(app.login_screen->in_password_input());
    EXPECT_FALSE(app.vault_path().has_value());
    EXPECT_FALSE(app.has_password());
}

// The folder in the chosen path does not exist, which makes the creation fail. Unlike after a
// failed open, the password field keeps its text, and the missing folder must not be made along
// the way.
TEST_F(VaultAppTest, FailedCreateKeepsThePasswordField) {
    ui.start_create(dir / "finns-inte" / "nytt", QStringLiteral("lösen"));
    ASSERT_TRUE(ui.wait_idle());
    // The error must be the only line written; the assertion also guards the indexing below.
    ASSERT_EQ(ui.history.size(), 1u);
    EXPECT_TRUE(ui.history[0].text.startsWith("Kunde inte skapa valv: "));
    EXPECT_GT(ui.history[0].text.size(), QStringLiteral("Kunde inte skapa valv: ").size());
    EXPECT_EQ(ui.history[0].colour, RED);
    EXPECT_EQ(app.login_screen->password_entry->text(), "lösen");
    EXPECT_EQ(app.login_screen->vault_action(), LoginScreen::VaultAction::Create);
    EXPECT_TRUE(app.vault_path().has_value());
    EXPECT_TRUE(app.has_password());
    EXPECT_FALSE(std::filesystem::exists(dir / "finns-inte"));
}

// ---- Add: failures, the offer and secure deletion ----

struct AddFailureCase {
    const char* name;
    bool missing_file;   // one of the chosen files does not exist
    bool break_saving;   // the save after the add fails
    const char* prefix;  // of the red status text
};

// Readable case names in test listings.
void PrintTo(const AddFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AddFailure : public VaultAppTest, public ::testing::WithParamInterface<AddFailureCase> {};

TEST_P(AddFailure, ShowsTheErrorMakesNoOfferAndLeavesTheVaultDirty) {
    const AddFailureCase& c = GetParam();
    open_vault();
    std::vector<std::filesystem::path> files = sources(2);
    if (c.missing_file) {
        files.insert(files.begin() + 1, dir / "borta.dat");
    }
    if (c.break_saving) {
        break_saving();
    }
    ui.add(files);
    ASSERT_TRUE(ui.wait_idle());
    const StatusEntry& last = ui.history.back();
    // Under the explanation, when the cause is known, the step and the engine's message.
    const QString step = last.text.section(QLatin1Char('\n'), -1);
    EXPECT_TRUE(step.startsWith(c.prefix)) << last.text.toStdString();
    EXPECT_GT(step.size(), QString(c.prefix).size()) << "the engine's message follows";
    if (c.missing_file) {
        EXPECT_TRUE(last.text.startsWith(QStringLiteral(
            "En fil som skulle läggas till går inte att läsa eller finns inte längre.\n")))
            << last.text.toStdString();
    }
    EXPECT_EQ(last.colour, RED);
    EXPECT_TRUE(dialogs->calls_of("ask_yes_no").isEmpty()) << "no offer after a failure";
    EXPECT_TRUE(app.vfs()->is_dirty());
    for (const auto& f : sources(2)) {
        EXPECT_TRUE(std::filesystem::exists(f));
    }
    // A failed save keeps the originals for a later offer; a failed add has none to offer.
    EXPECT_EQ(app.added_file_paths().size(), c.break_saving ? 2u : 0u);
    EXPECT_TRUE(app.main_interface->add_button->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddFailure,
    ::testing::Values(AddFailureCase{"MissingFile", true, false, "Fel vid tillägg: "},
                      AddFailureCase{"SaveFails", false, true, "Fel vid sparande: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultAppTest, DecliningTheOfferOfFiveKeepsTheOriginalsAndALaterOfferListsOnlyItsOwn) {
    open_vault();
    const auto five = sources(5);
    dialogs->yes_no_answers.push_back(false);
    ui.add(five);
    ASSERT_TRUE(ui.wait_idle());
    ASSERT_EQ(dialogs->calls_of("ask_yes_no").size(), 1);
    EXPECT_EQ(dialogs->calls_of("ask_yes_no")[0].text,
              QString::fromStdString(std::string(
                  "Filerna har lagts till i valvet.\n\n"
                  "Vill du säkerhetsradera de 5 originalfilerna från systemet?\n\n"
                  "Filer:\n" +
                  (dir / "källa/fil1.dat").string() + "\n" + (dir / "källa/fil2.dat").string() +
                  "\n" + (dir / "källa/fil3.dat").string() + "\n" +
                  (dir / "källa/fil4.dat").string() + "\n" + (dir / "källa/fil5.dat").string() +
                  "\n\n"
                  "⚠️ VARNING:\n"
                  "- Filerna kommer att skrivas över med nollor innan de raderas\n"
                  "- Detta kan INTE ångras!\n"
                  "- Säkerhetsradering på SSD kan INTE garanteras på grund av wear leveling!")));
    EXPECT_EQ(ui.history.back().text, "Filer tillagda och sparade!");
    EXPECT_EQ(ui.history.back().colour, GREEN);
    EXPECT_TRUE(app.added_file_paths().empty());
    for (const auto& f : five) {
        EXPECT_TRUE(std::filesystem::exists(f));
    }
    EXPECT_EQ(on_disk().size(), 5u);

    dialogs->yes_no_answers.push_back(false);
    ui.add({dir.write("annan/senare.bin", "s")});
    ASSERT_TRUE(ui.wait_idle());
    ASSERT_EQ(dialogs->calls_of("ask_yes_no").size(), 2);
    const QString second = dialogs->calls_of("ask_yes_no")[1].text;
    EXPECT_TRUE(second.contains("Vill du säkerhetsradera originalfilen från systemet?"))
        << second.toStdString();
    EXPECT_TRUE(second.contains(
        QString::fromStdString("Filer:\n" + (dir / "annan/senare.bin").string() + "\n\n")))
        << second.toStdString();
    EXPECT_EQ(app.main_interface->file_model->rowCount(), 6);
}

// The four files are added, and then the third original, fil3.dat, is removed behind the window's
// back. Its deletion fails while the other three succeed, which gives the counts 3 and 1 in both
// the box and the status line.
TEST_F(VaultAppTest, PartlyFailedDeletionShowsTheBoxThenTheOrangeLine) {
    open_vault();
    const auto files = sources(4);
    // One original disappears while the save runs, so its deletion fails.
    ui.on_status = [&](const StatusEntry& e) {
        if (e.text == "✓ 4 fil(er) tillagda, sparar...") {
            std::filesystem::remove(files[2]);
        }
    };
    dialogs->yes_no_answers.push_back(true);
    ui.add(files);
    ASSERT_TRUE(ui.wait_idle());
    const QList<testing::DialogCall> warnings = dialogs->calls_of("warning");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].title, "Delvis lyckad radering");
    EXPECT_EQ(warnings[0].text, "3 fil(er) raderade.\n1 fil(er) kunde inte raderas.");
    const StatusEntry& last = ui.history.back();
    EXPECT_EQ(last.text, "3 fil(er) raderade, 1 misslyckades");
    EXPECT_EQ(last.colour, ORANGE);
    // Each status entry records how many dialog calls had been made when it was written. Equality
    // with the final number means that no dialog came after the line.
    EXPECT_EQ(last.dialog_calls, dialogs->calls.size()) << "written after the box";
    EXPECT_EQ(ui.entry("Säkerhetsraderar 4 fil(er)...").colour, ORANGE);
    EXPECT_TRUE(app.added_file_paths().empty());
    // All four are gone: three deleted by the window and one by the hook above.
    for (const auto& f : files) {
        EXPECT_FALSE(std::filesystem::exists(f));
    }
}

// From inside the first progress line of an add, the test asks for log-out, deletion, another add,
// extraction and opening. None may take effect, and the running add must still finish as if
// nothing had happened.
TEST_F(VaultAppTest, RequestsDuringRunningWorkAreRefused) {
    open_vault({{"/gammal.txt", "G"}});
    const auto files = sources(3);
    bool tried = false;
    ui.on_status = [&](const StatusEntry& e) {
        if (e.text == "Lägger till fil 1/3..." && !tried) {
            // Set before the requests are made, so they are sent once even if the same line is
            // written again.
            tried = true;
            EXPECT_TRUE(app.busy());
            app._logout();
            app.delete_files_from_vault({"/gammal.txt"});
            app.add_files_to_vault({dir.write("extra.dat", "e")});
            app.extract_files_from_vault({"/gammal.txt"}, QString::fromStdString(dir.path()));
            app.open_vault_at_path(QString::fromStdString(vault.string()), "x");
        }
    };
    dialogs->yes_no_answers.push_back(false);
    ui.add(files);
    ASSERT_TRUE(ui.wait_idle());
    ASSERT_TRUE(tried);
    EXPECT_EQ(app.current_screen(), app.main_interface);
    EXPECT_EQ(ui.history.back().text, "Filer tillagda och sparade!");
    // The old file and the three new ones: neither the deletion nor the extra add got through.
    EXPECT_EQ(on_disk().size(), 4u);
    // A successful extraction would have put the file here.
    EXPECT_FALSE(std::filesystem::exists(dir / "gammal.txt"));
    EXPECT_EQ(dialogs->calls.size(), 3) << "chooser, open files, offer only";
}

// ---- Log-out and close with unsaved changes ----

struct UnsavedCase {
    const char* name;
    bool dirty;
    Dialogs::Answer answer;  // to "save before leaving?"
    bool save_fails;
    bool leave_anyway;  // the answer to "leave all the same?" after a failed save
};

// Readable case names in test listings.
void PrintTo(const UnsavedCase& c, std::ostream* os) {
    *os << c.name;
}

using Answer = Dialogs::Answer;
// "Clean" carries the answer Cancel on purpose: if the question were asked by mistake, the window
// would stay open and the test would fail. leave_anyway matters only where the save fails.
const UnsavedCase UNSAVED_CASES[] = {
    {"Clean", false, Answer::Cancel, false, false},
    {"DirtyNo", true, Answer::No, false, false},
    {"DirtyYes", true, Answer::Yes, false, false},
    {"DirtyCancel", true, Answer::Cancel, false, false},
    {"DirtyYesSaveFailsLeave", true, Answer::Yes, true, true},
    {"DirtyYesSaveFailsStay", true, Answer::Yes, true, false},
};

class UnsavedChanges : public VaultAppTest, public ::testing::WithParamInterface<UnsavedCase> {
  protected:
    // The order counts: the vault must be open before it can be changed, and its folder can go
    // only after that. Both kinds of answer are queued in each case, also where no question is
    // expected to use them.
    void prepare() {
        const UnsavedCase& c = GetParam();
        open_vault({{"/a.txt", "A"}});
        if (c.dirty) {
            make_dirty();
        }
        dialogs->yes_no_cancel_answers.push_back(c.answer);
        dialogs->yes_no_answers.push_back(c.leave_anyway);
        if (c.save_fails) {
            break_saving();
        }
    }

    // Whether the user leaves: no changes, or an answer that does not keep the vault open.
    bool leaves() const {
        const UnsavedCase& c = GetParam();
        // For DirtyYesSaveFailsStay the terms are all false: there are changes, the answer is not
        // No, the save fails and the user declines to leave. DirtyYesSaveFailsLeave gets through
        // on the last term alone.
        return !c.dirty || c.answer == Answer::No || (c.answer == Answer::Yes && !c.save_fails) ||
               (c.save_fails && c.leave_anyway);
    }

    // The questions and messages of leaving: the save question, then for a failed save the
    // error and "leave all the same?".
    void expect_dialogs(const QString& save_question, const QString& anyway_question) {
        const UnsavedCase& c = GetParam();
        const QList<testing::DialogCall> questions = dialogs->calls_of("ask_yes_no_cancel");
        ASSERT_EQ(questions.size(), c.dirty ? 1 : 0);
        if (c.dirty) {
            EXPECT_EQ(questions[0].title, "Osparade ändringar");
            EXPECT_EQ(questions[0].text, save_question);
        }
        const QList<testing::DialogCall> errors = dialogs->calls_of("error");
        const QList<testing::DialogCall> anyway = dialogs->calls_of("ask_yes_no");
        ASSERT_EQ(errors.size(), c.save_fails ? 1 : 0);
        ASSERT_EQ(anyway.size(), c.save_fails ? 1 : 0);
        if (c.save_fails) {
            EXPECT_EQ(errors[0].title, "Sparfel");
            // The vault's folder is gone: the explanation, then the step with the engine's words.
            const QString step = errors[0].text.section(QLatin1Char('\n'), -1);
            EXPECT_TRUE(step.startsWith("Kunde inte spara ändringar: "))
                << errors[0].text.toStdString();
            EXPECT_GT(step.size(), QStringLiteral("Kunde inte spara ändringar: ").size());
            EXPECT_EQ(anyway[0].text, anyway_question);
        } else {
            EXPECT_EQ(on_disk().size(), c.answer == Answer::Yes && c.dirty ? 2u : 1u);
        }
    }

    // Still in the file view with the vault open and its changes kept in memory.
    void expect_stayed(const std::shared_ptr<VirtualFileSystem>& held) {
        EXPECT_EQ(app.current_screen(), app.main_interface);
        // The very same object must be held, not a vault loaded again from disk, which would lack
        // the unsaved file.
        EXPECT_EQ(app.vfs(), held);
        EXPECT_TRUE(app.has_password());
        EXPECT_TRUE(held->is_dirty());
        EXPECT_TRUE(held->file_exists("/ny.txt"));
        EXPECT_FALSE(app.busy());
        EXPECT_TRUE(app.main_interface->logout_button->isEnabled());
    }
};

// Runs the six cases through the log-out button's path. Those that leave end at the login screen
// with nothing secret held; the others must find the session untouched.
TEST_P(UnsavedChanges, LogOut) {
    prepare();
    // This second owner keeps the file system alive after the window lets go of it, so that the
    // wiping can be checked afterwards.
    const auto held = app.vfs();
    ui.logout();
    ASSERT_TRUE(ui.wait_idle());
    expect_dialogs("Det finns osparade ändringar. Vill du spara innan du loggar ut?",
                   "Logga ut ändå? Osparade ändringar går förlorade.");
    if (!leaves()) {
        expect_stayed(held);
        return;
    }
    // Logged out, with the secrets wiped.
    EXPECT_EQ(app.current_screen(), app.login_screen);
    EXPECT_EQ(app.login_screen->status_label->text(), "Utloggad");
    EXPECT_TRUE(app.login_screen->password_entry->text().isEmpty());
    EXPECT_FALSE(app.vfs());
    EXPECT_FALSE(app.has_password());
    EXPECT_TRUE(VirtualFileSystemTestAccess::blob_wiped(*held));
    EXPECT_TRUE(VirtualFileSystemTestAccess::metadata(*held).empty());
}

// The same six cases as for log-out, but leaving now ends the program, and a successful save ends
// it in another state than the other ways out.
TEST_P(UnsavedChanges, Close) {
    const UnsavedCase& c = GetParam();
    prepare();
    const auto held = app.vfs();
    app.close();  // as the window manager's close button does
    if (!leaves()) {
        ASSERT_TRUE(ui.wait_idle());
        EXPECT_FALSE(app.ended());
        EXPECT_TRUE(app.isVisible());
        expect_dialogs("Det finns osparade ändringar. Vill du spara innan du stänger?",
                       "Stänga ändå? Osparade ändringar går förlorade.");
        expect_stayed(held);
        return;
    }
    // The close may have to wait for a save, so the end is awaited and not expected as soon as
    // close() returns.
    ASSERT_TRUE(testing::spin_until([&] { return app.ended(); }));
    EXPECT_FALSE(app.isVisible());
    expect_dialogs("Det finns osparade ändringar. Vill du spara innan du stänger?",
                   "Stänga ändå? Osparade ändringar går förlorade.");
    if (c.answer == Answer::Yes && !c.save_fails) {
        // Closing after the save ends the program without the clean-up.
        EXPECT_TRUE(app.vfs());
        // The other ways of leaving, with a clean vault, with No or after a failed save, go
        // through the branch below, where the secrets must be wiped.
        EXPECT_FALSE(VirtualFileSystemTestAccess::blob_wiped(*held));
    } else {
        EXPECT_FALSE(app.vfs());
        EXPECT_FALSE(app.has_password());
        EXPECT_TRUE(VirtualFileSystemTestAccess::blob_wiped(*held));
        EXPECT_TRUE(VirtualFileSystemTestAccess::metadata(*held).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsavedChanges, ::testing::ValuesIn(UNSAVED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A close or an interrupt while a save runs ----

class EndWhileSaving : public VaultAppTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndWhileSaving, WaitsForTheChainThenEnds) {
    const bool interrupt = GetParam();
    open_vault();
    const auto held = app.vfs();
    bool scheduled = false;
    bool requested = false;
    bool busy_at_request = false;
    bool pending_after_request = false;
    bool ended_after_request = true;
    ui.on_status = [&](const StatusEntry& e) {
        if (e.text == "✓ 1 fil(er) tillagda, sparar..." && !scheduled) {
            scheduled = true;
            // Right after this call, while the save it starts runs. The state is read inside
            // the same call: the save may finish, and the program end, before the test's wait
            // looks again, so a pending close is only seen here.
            QTimer::singleShot(0, &app, [&] {
                busy_at_request = app.busy();
                if (interrupt) {
                    app.request_interrupt();
                } else {
                    app.close();
                }
                pending_after_request = app.close_pending();
                ended_after_request = app.ended();
                requested = true;
            });
        }
    };
    dialogs->yes_no_answers.push_back(false);  // the offer still comes: it ends the chain
    ui.add({dir.write("källa/sista.dat", "slut")});
    ASSERT_TRUE(testing::spin_until([&] { return requested; }));
    ASSERT_TRUE(busy_at_request);
    EXPECT_TRUE(pending_after_request);
    EXPECT_FALSE(ended_after_request) << "nothing ends while the save runs";
    const StatusEntry& waiting = ui.entry(WAITING);
    EXPECT_EQ(waiting.colour, CYAN);
    EXPECT_TRUE(waiting.bold);
    EXPECT_FALSE(waiting.on_login);

    ASSERT_TRUE(testing::spin_until([&] { return app.ended(); }));
    EXPECT_EQ(app.interrupted(), interrupt);
    ASSERT_EQ(dialogs->calls_of("ask_yes_no").size(), 1);
    EXPECT_EQ(dialogs->calls_of("ask_yes_no")[0].title, "Säkerhetsradera originalfiler?");
    // The save finished whole, and the clean vault was wiped at the close.
    EXPECT_EQ(on_disk().size(), 1u);
    EXPECT_TRUE(VirtualFileSystemTestAccess::blob_wiped(*held));
    EXPECT_FALSE(app.has_password());
}

// Bool() yields false and then true, so the cases are named Close and Interrupt.
INSTANTIATE_TEST_SUITE_P(Cases, EndWhileSaving, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Interrupt" : "Close"; });

TEST_F(VaultAppTest, InterruptWithUnsavedChangesAsksNothingAndWipes) {
    open_vault({{"/a.txt", "A"}});
    make_dirty();
    const auto held = app.vfs();
    // Opening the vault has already used dialogs, so the number is compared with this one and not
    // with zero.
    const auto calls_before = dialogs->calls.size();
    // No work is running, so the interrupt takes effect within the call and nothing is waited for.
    app.request_interrupt();
    EXPECT_TRUE(app.ended());
    EXPECT_FALSE(app.isVisible());
    EXPECT_EQ(dialogs->calls.size(), calls_before);
    EXPECT_TRUE(VirtualFileSystemTestAccess::blob_wiped(*held));
    // The vault on disk still holds only /a.txt: the unsaved file is given up without a save.
    EXPECT_EQ(on_disk().size(), 1u);
}

// ---- The window ----

struct PlacementCase {
    QSize screen;
    QPoint expected;
};

// The position is half of what the screen leaves over: (1920 - 900) / 2 = 510 and (1080 - 600) / 2
// = 240. Odd remainders are rounded down: (1365 - 900) / 2 = 232.5 becomes 232, and (767 - 600) /
// 2 = 83.5 becomes 83.
TEST(VaultAppWindow, IsCentredFromTheConstantsWhateverTheScreen) {
    testing::ScopedScriptedDialogs dialogs;
    for (const PlacementCase& c :
         {PlacementCase{{1920, 1080}, {510, 240}}, PlacementCase{{1366, 768}, {233, 84}},
          PlacementCase{{1365, 767}, {232, 83}}}) {
        // The lambda refers to the loop's case, which is fine because the window lives no longer
        // than its round.
        VaultApp app([&] { return c.screen; });
        EXPECT_EQ(app.pos(), c.expected) << c.screen.width() << "x" << c.screen.height();
        EXPECT_EQ(app.size(), QSize(900, 600));
        EXPECT_EQ(app.minimumSize(), QSize(800, 500));
        EXPECT_EQ(app.windowTitle(), "Dolbrix");
        EXPECT_EQ(app.current_screen(), app.login_screen);
        // The window is not shown in this test, so isVisible() would be false for any screen.
        // isVisibleTo() asks whether the screen would appear once the window is shown.
        EXPECT_FALSE(app.main_interface->isVisibleTo(&app));
        EXPECT_FALSE(app.vfs());
        EXPECT_FALSE(app.has_password());
    }
}

}  // namespace
}  // namespace dolbrix
