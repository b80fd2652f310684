// Log-out and close with unsaved changes, answered in the real message boxes: by their
// buttons, by Enter and by Escape. Enter must keep the changes (save) and Escape must change
// nothing; after a failed save, leaving needs an explicit "Ja".
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <deque>

#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "support/window_system_close.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

// Logs out of or closes a window holding an unsaved file, and answers the message boxes with real
// clicks and key presses. The fixture opens a vault and adds a file in memory only. A test calls
// answer_boxes before leave, because a box blocks in its own event loop and a timer has to answer
// it from inside. The dialogs both record and show the questions about leaving, so the outcome is
// checked in the recorded calls, in the window's state and in the vault read back from disk.
const char* const PASSWORD = "lämna valvet";

// The first three are pressed as buttons and the last two are sent as keys.
enum class Input { Ja, Nej, Avbryt, Escape, Enter };
enum class Leaving { LogOut, Close };

// Serves as button text in answer_boxes and as part of the test names, so the first three must
// match the labels exactly.
const char* name_of(Input input) {
    switch (input) {
        case Input::Ja:
            return "Ja";
        case Input::Nej:
            return "Nej";
        case Input::Avbryt:
            return "Avbryt";
        case Input::Escape:
            return "Escape";
        case Input::Enter:
            return "Enter";
    }
    return "?";
}

// The scripted dialogs, except that the questions about leaving are real message boxes.
class RealLeavingQuestions : public testing::ScriptedDialogs {
  public:
    // The scripted answer is dropped; the calls are recorded for calls_of, and the real box
    // decides.
    Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override {
        ScriptedDialogs::ask_yes_no_cancel(parent, title, text);  // recorded
        return QtDialogs().ask_yes_no_cancel(parent, title, text);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                    bool warning_icon) override {
        const bool scripted = ScriptedDialogs::ask_yes_no(parent, title, text, warning_icon);
        // Both questions after a failed save, "Logga ut ändå?" and "Stänga ändå?", contain this
        // word. Other yes/no questions get the scripted answer and show no box, so they use up no
        // input.
        if (!text.contains(QStringLiteral("ändå?"))) {
            return scripted;
        }
        return QtDialogs().ask_yes_no(parent, title, text, warning_icon);
    }
};

class LeavingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto owned = std::make_unique<RealLeavingQuestions>();
        // install takes over ownership, so this plain pointer is valid only until TearDown
        // installs nullptr.
        dialogs = owned.get();
        Dialogs::install(std::move(owned));
        app = std::make_unique<VaultApp>([] { return QSize(1920, 1080); });
        ui = std::make_unique<testing::VaultAppDriver>(*app, *dialogs);
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));

        // The vault gets a folder of its own, which AfterFailedSave can delete without touching
        // the rest of the temporary folder.
        std::filesystem::create_directories(vault.parent_path());
        testing::create_fast_vault_file(vault, PASSWORD);
        ui->start_open(vault, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui->wait_for_file_view());
        held = app->vfs();
        // Added straight to the file system and not through the window, so no save is started: the
        // change stays unsaved and the vault on disk stays empty.
        held->add_file(dir.write("ny.txt", "osparat"), "/ny.txt");
    }

    // The driver refers to the window and both use the dialogs, so they are taken down in that
    // order.
    void TearDown() override {
        ui.reset();
        app.reset();
        Dialogs::install(nullptr);
    }

    // Answers the next message boxes that come up, one input each, in order.
    void answer_boxes(std::deque<Input> inputs) {
        // Owned by the window, so a timer with inputs left over goes away with it.
        auto* timer = new QTimer(app.get());
        timer->setInterval(10);
        // The box answered last, so that it does not get a second input while it is still closing.
        // QPointer becomes null when the box is deleted, so a new box at the same address is not
        // taken for the old one.
        auto last = std::make_shared<QPointer<QMessageBox>>();
        QObject::connect(timer, &QTimer::timeout, [timer, last, inputs]() mutable {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || box == last->data()) {
                return;
            }
            *last = box;
            const Input input = inputs.front();
            inputs.pop_front();
            // Stopping here keeps a later tick from calling front() on an empty queue.
            if (inputs.empty()) {
                timer->stop();
            }
            if (input == Input::Escape) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            if (input == Input::Enter) {
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QLatin1String(name_of(input))) {
                    button->click();
                    return;
                }
            }
            ADD_FAILURE() << "no button " << name_of(input);
            // Ends the box so that the call that opened it returns; without this the test would
            // hang instead of failing.
            box->done(-1);
        });
        timer->start();
    }

    void leave(Leaving leaving) {
        if (leaving == Leaving::LogOut) {
            ui->logout();
        } else {
            app->close();
        }
    }

    // A log-out keeps the window and shows the login screen, while a close ends it.
    bool left(Leaving leaving) const {
        return leaving == Leaving::LogOut ? app->current_screen() == app->login_screen
                                          : app->ended();
    }

    // Reads the vault file anew and not through held, so changes that exist only in memory do not
    // show.
    std::vector<std::string> on_disk() const {
        return testing::peek_vault_file(vault, PASSWORD)->list_files();
    }

    // Staying must leave the session as it was: the same file system object, not merely an equal
    // one, with the password kept and the change still unsaved.
    void expect_stayed(Leaving leaving) {
        EXPECT_FALSE(left(leaving));
        EXPECT_EQ(app->current_screen(), app->main_interface);
        EXPECT_EQ(app->vfs(), held);
        EXPECT_TRUE(app->has_password());
        EXPECT_TRUE(held->is_dirty());
        EXPECT_TRUE(held->file_exists("/ny.txt"));
    }

    testing::TempDir dir;
    std::filesystem::path vault = dir / "valv" / "l.vault";
    RealLeavingQuestions* dialogs = nullptr;
    std::unique_ptr<VaultApp> app;
    std::unique_ptr<testing::VaultAppDriver> ui;
    // A second owner, so the file system can still be inspected and compared whatever the window
    // does with its own.
    std::shared_ptr<VirtualFileSystem> held;
};

// ---- "Vill du spara innan ...?" ----

struct AnswerCase {
    Leaving leaving;
    Input input;
};

// GoogleTest finds this by its name and prints the case readably in failure messages.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << (c.leaving == Leaving::LogOut ? "LogOut" : "Close") << name_of(c.input);
}

class SaveQuestion : public LeavingTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SaveQuestion, JaAndEnterSaveNejDiscardsAvbrytAndEscapeStay) {
    const AnswerCase c = GetParam();
    answer_boxes({c.input});
    leave(c.leaving);
    ASSERT_TRUE(ui->wait_idle());

    const auto questions = dialogs->calls_of("ask_yes_no_cancel");
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0].text, c.leaving == Leaving::LogOut
                                     ? "Det finns osparade ändringar. Vill du spara innan du "
                                       "loggar ut?"
                                     : "Det finns osparade ändringar. Vill du spara innan du "
                                       "stänger?");
    switch (c.input) {
        case Input::Ja:
        case Input::Enter:
            // Leaving may follow a little after the save has ended, so it is waited for. "Nej"
            // starts no save and is checked at once.
            ASSERT_TRUE(testing::spin_until([&] { return left(c.leaving); }));
            EXPECT_EQ(on_disk(), std::vector<std::string>{"/ny.txt"});
            break;
        case Input::Nej:
            EXPECT_TRUE(left(c.leaving));
            EXPECT_TRUE(on_disk().empty());
            EXPECT_FALSE(app->vfs());
            break;
        case Input::Avbryt:
        case Input::Escape:
            expect_stayed(c.leaving);
            EXPECT_TRUE(on_disk().empty());
            break;
    }
}

// Pairs both ways of leaving with each input: five inputs give ten cases.
std::vector<AnswerCase> answer_cases(const std::vector<Input>& inputs) {
    std::vector<AnswerCase> out;
    for (Leaving leaving : {Leaving::LogOut, Leaving::Close}) {
        for (Input input : inputs) {
            out.push_back({leaving, input});
        }
    }
    return out;
}

// GoogleTest allows only letters, digits and underscores here, and names must be unique, such as
// "LogOutJa" or "CloseEnter".
std::string case_name(const ::testing::TestParamInfo<AnswerCase>& info) {
    return std::string(info.param.leaving == Leaving::LogOut ? "LogOut" : "Close") +
           name_of(info.param.input);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SaveQuestion,
                         ::testing::ValuesIn(answer_cases({Input::Ja, Input::Nej, Input::Avbryt,
                                                           Input::Escape, Input::Enter})),
                         case_name);

// ---- After a failed save: "... ändå? Osparade ändringar går förlorade." ----

class AfterFailedSave : public LeavingTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AfterFailedSave, OnlyJaLeavesWithoutSaving) {
    const AnswerCase c = GetParam();
    std::filesystem::remove_all(vault.parent_path());  // the save cannot write the vault
    // "Ja" answers the question about saving, and c.input the one after the failure. The error
    // message between them is scripted and takes no input.
    answer_boxes({Input::Ja, c.input});
    leave(c.leaving);
    ASSERT_TRUE(ui->wait_idle());
    if (c.input == Input::Ja) {
        ASSERT_TRUE(testing::spin_until([&] { return left(c.leaving); }));
    } else {
        // Gives a leaving that was wrongly queued the chance to happen, so that expect_stayed
        // would notice it.
        testing::drain_events();
    }

    const auto errors = dialogs->calls_of("error");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].title, "Sparfel");
    // Only the last line of the message is compared, and only its start, because the reason after
    // it varies.
    EXPECT_TRUE(
        errors[0].text.section(QLatin1Char('\n'), -1).startsWith("Kunde inte spara ändringar: "))
        << errors[0].text.toStdString();
    const auto anyway = dialogs->calls_of("ask_yes_no");
    ASSERT_EQ(anyway.size(), 1);
    EXPECT_EQ(anyway[0].text, c.leaving == Leaving::LogOut
                                  ? "Logga ut ändå? Osparade ändringar går förlorade."
                                  : "Stänga ändå? Osparade ändringar går förlorade.");
    // The error comes first, then the question.
    const auto position = [&](const QString& kind) {
        for (qsizetype i = 0; i < dialogs->calls.size(); ++i) {
            if (dialogs->calls[i].kind == kind) {
                return i;
            }
        }
        return qsizetype{-1};
    };
    EXPECT_LT(position("error"), position("ask_yes_no"));
    if (c.input == Input::Ja) {
        EXPECT_FALSE(app->vfs());
        EXPECT_FALSE(app->has_password());
    } else {
        expect_stayed(c.leaving);
        EXPECT_TRUE(app->main_interface->logout_button->isEnabled());
    }
}

// The second box is a yes/no question, so "Avbryt" is left out: four inputs, eight cases.
INSTANTIATE_TEST_SUITE_P(Inputs, AfterFailedSave,
                         ::testing::ValuesIn(answer_cases({Input::Ja, Input::Nej, Input::Escape,
                                                           Input::Enter})),
                         case_name);

// ---- The close button while the save's progress dialog is up ----

TEST_F(LeavingTest, ACloseFromTheWindowSystemDuringTheSaveIsCarriedOutAfterIt) {
    answer_boxes({Input::Ja});
    leave(Leaving::LogOut);
    // leave returns as soon as the question is answered, while the save is still going on; the
    // close below needs that moment.
    ASSERT_NE(app->async_operations().progress_dialog(), nullptr) << "the save runs";
    ASSERT_TRUE(app->busy());
    // Sent to the native window's handle instead of calling close(), so that it arrives as a
    // request from outside.
    testing::send_window_system_close(app->windowHandle());
    EXPECT_TRUE(app->close_pending()) << "the request reached the window and waits";
    EXPECT_FALSE(app->ended());
    // The waiting close wins over the log-out that started the save: the window ends and does not
    // stay at the login screen.
    ASSERT_TRUE(testing::spin_until([&] { return app->ended(); }));
    EXPECT_FALSE(app->isVisible());
    EXPECT_EQ(on_disk(), std::vector<std::string>{"/ny.txt"}) << "the save finished first";
    EXPECT_FALSE(app->vfs());
    EXPECT_FALSE(app->has_password());
}

}  // namespace
}  // namespace dolbrix
