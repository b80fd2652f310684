// The session's rules for close, interrupt and log-out while work runs, without the window: a
// recording view stands in for it and answers its questions from a script.
#include <gtest/gtest.h>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "support/vfs_access.h"
#include "ui/async_ops/async_operations.h"
#include "ui/gui/vault_session.h"

namespace dolbrix {
namespace {

const char* const PASSWORD = "sessionens lösen";

// Records what the session asks of the window, in order, as short texts.
class RecordingView : public SessionView {
  public:
    // One shared log for the whole view, so that a test can compare the order of calls of
    // different kinds, such as a question and the end.
    std::vector<std::string> log;
    std::deque<SaveChoice> save_answers;  // empty: the user stays
    // Set by show_file_view and cleared by show_logged_out and show_locked, so file_view_shown
    // answers the session according to what it last asked for.
    bool file_view = false;
    int ends = 0;
    // Runs inside the question, before it is answered, which lets a test change the vault at a
    // moment when the add's save is already done.
    std::function<void()> on_ask_delete;
    std::function<void(const std::string&)> on_file_status;

    void set_busy(bool busy) override { log.push_back(busy ? "busy" : "idle"); }
    // The prefix tells the two screens' status lines apart in the log; the second argument is not
    // recorded.
    void show_login_status(const QString& text, const QString&) override {
        log.push_back("login: " + text.toStdString());
    }
    void show_file_status(const QString& text, const QString&) override {
        log.push_back("file: " + text.toStdString());
        // The hook runs after the text is logged and before the session gets control back, so a
        // test can act between two steps of the chain.
        if (on_file_status) {
            on_file_status(text.toStdString());
        }
    }
    bool file_view_shown() const override { return file_view; }
    void vault_created(const QString&) override { log.push_back("created"); }
    void open_failed() override { log.push_back("open failed"); }
    void show_file_view(const VirtualFileSystem&) override {
        file_view = true;
        log.push_back("file view");
    }
    void refresh_files(const VirtualFileSystem&) override { log.push_back("refresh"); }
    void forget_files() override { log.push_back("forget"); }
    void show_logged_out() override {
        file_view = false;
        log.push_back("logged out");
    }
    void show_locked(const QString& text) override {
        file_view = false;
        log.push_back("locked: " + text.toStdString());
    }
    void end() override {
        ++ends;
        log.push_back("end");
    }
    // Answers are used up from the front, and a question without one is answered with Stay. The
    // question is logged first, so it counts even when nobody scripted an answer.
    SaveChoice ask_save_before(Leaving leaving) override {
        log.push_back(leaving == Leaving::Close ? "ask close" : "ask log-out");
        if (save_answers.empty()) {
            return SaveChoice::Stay;
        }
        const SaveChoice answer = save_answers.front();
        save_answers.pop_front();
        return answer;
    }
    bool ask_leave_anyway(Leaving leaving) override {
        log.push_back(leaving == Leaving::Close ? "ask close anyway" : "ask log-out anyway");
        return false;
    }
    // The answer is no, so the added source files stay on disk in these tests.
    bool ask_secure_delete(const QString&) override {
        log.push_back("ask delete");
        if (on_ask_delete) {
            on_ask_delete();
        }
        return false;
    }
    void show_error(const QString& title, const QString&) override {
        log.push_back("error: " + title.toStdString());
    }
    void show_warning(const QString& title, const QString&) override {
        log.push_back("warning: " + title.toStdString());
    }
    void show_information(const QString& title, const QString&) override {
        log.push_back("information: " + title.toStdString());
    }

    // Position of the first entry equal to `text`, or -1.
    int index_of(const std::string& text) const {
        // The whole entry must match, prefix included: "file: x" is not found by searching for
        // "x".
        const auto it = std::find(log.begin(), log.end(), text);
        return it == log.end() ? -1 : static_cast<int>(it - log.begin());
    }
    int count_of(const std::string& text) const {
        return static_cast<int>(std::count(log.begin(), log.end(), text));
    }
};

// Runs the real session and the real operations on a vault file in a temporary folder; the window
// alone is replaced. Each test begins with the vault open, idle and without unsaved changes.
class VaultSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::create_fast_vault_file(vault, PASSWORD);
        session.open(QString::fromStdString(vault.string()), QString::fromUtf8(PASSWORD));
        // Both conditions are needed: the state alone would not tell an opened vault from a failed
        // open, and show_file_view is what sets the flag.
        ASSERT_TRUE(testing::spin_until(
            [&] { return session.state() == VaultSession::State::Idle && view.file_view; }));
        // Shares ownership, so that wiped() can still look at the file system after the session
        // has dropped it.
        held = session.vfs();
        ASSERT_TRUE(held);
    }

    // Adds one new file; the chain (add, save, offer) runs when this returns.
    void start_add(const std::string& name) {
        session.add({dir.write("källa/" + name, "innehåll " + name)});
        // The event loop has not run since the add, so a test can make its request while the chain
        // is surely unfinished. A failed ASSERT here leaves this helper, not the test that called
        // it.
        ASSERT_EQ(session.state(), VaultSession::State::Working);
    }

    // Opens the vault file itself, not the session's copy in memory, so a change that was not
    // saved does not show.
    std::vector<std::string> on_disk() const {
        return testing::peek_vault_file(vault, PASSWORD)->list_files();
    }

    // Content and metadata are checked separately, and both must be gone; either one left makes
    // this false.
    bool wiped() const {
        return VirtualFileSystemTestAccess::blob_wiped(*held) &&
               VirtualFileSystemTestAccess::metadata(*held).empty();
    }

    // The order of the members matters. The vault path is built from dir, the operations need
    // host, and the session refers to the view and the operations. Destruction runs backwards, so
    // the session goes before what it uses and the folder goes last.
    testing::TempDir dir;
    std::filesystem::path vault = dir / "s.vault";
    QWidget host;  // the target the operations post their results to
    AsyncOperations ops{&host};
    RecordingView view;
    VaultSession session{view, ops};
    std::shared_ptr<VirtualFileSystem> held;
};

// The request only changes the state to ClosePending. The rest happens as spin_until runs the
// event loop: the add and its save finish, the deletion is offered, and then the session wipes and
// ends.
TEST_F(VaultSessionTest, CloseDuringWorkIsDeferredUntilTheChainHasEnded) {
    start_add("a.txt");
    session.request_close();
    EXPECT_EQ(session.state(), VaultSession::State::ClosePending);
    EXPECT_EQ(view.ends, 0);
    EXPECT_FALSE(wiped()) << "nothing is wiped while the save may still run";

    ASSERT_TRUE(testing::spin_until([&] { return session.ended(); }));
    EXPECT_EQ(view.ends, 1);
    // The chain ran to its end first: saved, offered, then the close.
    EXPECT_LT(view.index_of("ask delete"), view.index_of("end"));
    EXPECT_LT(view.index_of("forget"), view.index_of("end"));
    EXPECT_EQ(on_disk(), std::vector<std::string>{"/a.txt"});
    EXPECT_TRUE(wiped());
    EXPECT_FALSE(session.has_password());
    EXPECT_EQ(view.index_of("ask close"), -1) << "the saved vault has nothing to ask about";
}

// An interrupt waits for the chain as a close does, but drops unsaved changes: of the two files
// added, only a.txt is on disk afterwards.
TEST_F(VaultSessionTest, InterruptDuringWorkWaitsThenWipesWithoutAsking) {
    // The save has finished when the offer comes: a change made then stays unsaved, and the
    // interrupt still asks nothing about it.
    view.on_ask_delete = [&] { held->add_file(dir.write("ny.txt", "osparat"), "/ny.txt"); };
    start_add("a.txt");
    session.request_interrupt();
    EXPECT_TRUE(session.close_pending());
    ASSERT_TRUE(testing::spin_until([&] { return session.ended(); }));
    EXPECT_TRUE(session.interrupted());
    EXPECT_EQ(view.count_of("ask close"), 0);
    EXPECT_EQ(view.ends, 1);
    EXPECT_TRUE(wiped());
    EXPECT_EQ(on_disk(), std::vector<std::string>{"/a.txt"});
}

// A log-out during work is refused, not postponed as a close is: once idle, the session still
// holds the same file system and password.
TEST_F(VaultSessionTest, LogOutDuringWorkIsRefusedAndTheChainFinishesWhole) {
    start_add("a.txt");
    session.log_out();
    EXPECT_EQ(session.state(), VaultSession::State::Working);
    EXPECT_EQ(view.index_of("logged out"), -1);
    EXPECT_FALSE(wiped());
    ASSERT_TRUE(testing::spin_until([&] { return session.state() == VaultSession::State::Idle; }));
    EXPECT_EQ(on_disk(), std::vector<std::string>{"/a.txt"});
    EXPECT_EQ(session.vfs(), held);
    EXPECT_TRUE(session.has_password());
    // Afterwards a log-out goes through.
    session.log_out();
    // Checked without running the event loop, since a log-out from an idle session with nothing
    // unsaved is complete when the call returns.
    EXPECT_TRUE(wiped());
    EXPECT_EQ(view.count_of("logged out"), 1);
}

TEST_F(VaultSessionTest, ASecondCloseWhileTheCloseSaves) {
    // Adding straight to the file system leaves the session idle but the vault dirty, which is
    // what makes the close ask.
    held->add_file(dir.write("ny.txt", "osparat"), "/ny.txt");
    // One answer is scripted. A second question would get Stay, and the count below would show it.
    view.save_answers.push_back(SessionView::SaveChoice::Save);
    session.request_close();
    // The question is asked and answered within request_close, so the save is already under way
    // here.
    ASSERT_EQ(session.state(), VaultSession::State::Closing);
    session.request_close();
    session.request_interrupt();
    EXPECT_EQ(view.count_of("ask close"), 1);
    EXPECT_EQ(view.ends, 0);
    ASSERT_TRUE(testing::spin_until([&] { return session.ended(); }));
    // Runs what is still queued after the end, so that a second end caused by the extra requests
    // would show in the count.
    testing::drain_events();
    EXPECT_EQ(view.ends, 1);
    EXPECT_EQ(view.count_of("ask close"), 1);
    EXPECT_EQ(on_disk(), std::vector<std::string>{"/ny.txt"});
    // Requests after the end do nothing.
    session.request_close();
    session.log_out();
    EXPECT_EQ(view.ends, 1);
    EXPECT_EQ(view.index_of("logged out"), -1);
}

// Two requests made while work runs must merge into one close: one forget and one end.
TEST_F(VaultSessionTest, ASecondCloseWhileOneWaitsEndsOnce) {
    start_add("a.txt");
    session.request_close();
    session.request_close();
    EXPECT_TRUE(session.close_pending());
    ASSERT_TRUE(testing::spin_until([&] { return session.ended(); }));
    testing::drain_events();
    EXPECT_EQ(view.ends, 1);
    EXPECT_EQ(view.count_of("forget"), 1);
}

// ---- Locking a vault left alone ----

TEST_F(VaultSessionTest, ALockWaitsForTheRunningChainThenLogsOut) {
    start_add("a.txt");
    // The number is the minutes named in the text that the user sees, here 10. A waiting lock
    // leaves the state at Working, so it shows through lock_pending alone.
    session.lock(VaultSession::LockReason::Idle, 10);
    EXPECT_TRUE(session.lock_pending());
    EXPECT_EQ(session.state(), VaultSession::State::Working);
    EXPECT_FALSE(wiped()) << "nothing is wiped while the chain runs";

    const std::string locked = "locked: Låst efter 10 minuters inaktivitet";
    // Waits for the text and not for an end, because a lock leaves the session running on the
    // login screen.
    ASSERT_TRUE(testing::spin_until([&] { return view.index_of(locked) >= 0; }));
    // The chain ran to its end first: saved and offered, then the lock.
    EXPECT_LT(view.index_of("ask delete"), view.index_of(locked));
    EXPECT_EQ(on_disk(), std::vector<std::string>{"/a.txt"});
    EXPECT_TRUE(wiped());
    EXPECT_FALSE(session.vfs());
    EXPECT_FALSE(session.has_password());
    EXPECT_FALSE(session.lock_pending());
    EXPECT_EQ(view.index_of("ask log-out"), -1);
}

// With nobody there to answer, a lock on a dirty vault starts the save by itself, which is why the
// state is Working at once.
TEST_F(VaultSessionTest, UnsavedChangesAreSavedBeforeTheLockWithoutAQuestion) {
    held->add_file(dir.write("ny.txt", "osparat"), "/ny.txt");
    session.lock(VaultSession::LockReason::SessionLocked);
    EXPECT_EQ(session.state(), VaultSession::State::Working);
    const std::string locked = "locked: Låst när sessionen låstes";
    ASSERT_TRUE(testing::spin_until([&] { return view.index_of(locked) >= 0; }));
    EXPECT_EQ(on_disk(), std::vector<std::string>{"/ny.txt"});
    EXPECT_TRUE(wiped());
    EXPECT_EQ(view.index_of("ask log-out"), -1);
    // Each busy must be matched by an idle, or the window would stay marked as working after the
    // lock.
    EXPECT_EQ(view.count_of("busy"), view.count_of("idle"));
}

TEST_F(VaultSessionTest, ALockWhoseSaveFailsLeavesTheVaultOpenAndSaysSo) {
    held->add_file(dir.write("ny.txt", "osparat"), "/ny.txt");
    // Done after the add, because ny.txt lies in the same folder and disappears with it.
    std::filesystem::remove_all(vault.parent_path());  // the save has nowhere to go
    session.lock(VaultSession::LockReason::Idle, 5);
    ASSERT_TRUE(testing::spin_until([&] { return session.state() == VaultSession::State::Idle; }));
    ASSERT_FALSE(view.log.empty());
    // An idle may be logged after the status line; the entry before it is then the one to read.
    const std::string& last =
        view.log.back() == "idle" ? view.log[view.log.size() - 2] : view.log.back();
    // The last line is the step with the engine's message, under the explanation if any.
    EXPECT_NE(last.find("Valvet låstes inte: kunde inte spara ändringar: "), std::string::npos)
        << last;
    // Searching backwards from position 0 can match at the start alone, so this checks the prefix:
    // the message must appear on the file view, where the vault is still open.
    EXPECT_EQ(last.rfind("file: ", 0), 0U) << last;
    EXPECT_EQ(session.vfs(), held);
    // The change is still in memory and marked unsaved, and the password is kept, so nothing is
    // lost by the failed lock.
    EXPECT_TRUE(held->is_dirty());
    EXPECT_FALSE(wiped());
    EXPECT_TRUE(session.has_password());
    EXPECT_EQ(view.index_of("locked: Låst efter 5 minuters inaktivitet"), -1);
}

TEST_F(VaultSessionTest, ASourceChangedBeforeItsSaveIsNotSavedAndNotOfferedForDeletion) {
    // Large enough to be read again from where it lies when it is saved.
    const std::filesystem::path source = dir.write("källa/stor.bin", std::string(300000, 's'));
    // Growing the file by one byte, from 300000 to 300001, is enough to make it differ from what
    // was added. Doing so from the status text places the change after the add and before the
    // save.
    view.on_file_status = [&](const std::string& text) {
        if (text.find("sparar") != std::string::npos) {  // added, the save about to start
            std::filesystem::resize_file(source, 300001);
        }
    };
    session.add({source});
    ASSERT_TRUE(testing::spin_until([&] { return session.state() == VaultSession::State::Idle; }));
    // The explanation for the user comes first and the engine's message with the path after the
    // line break. The search compares whole entries, so both parts must match exactly.
    const std::string changed =
        "file: En fil som lades till har ändrats sedan dess. Ta bort den "
        "ur listan och lägg till den igen.\nFel vid sparande: Failed to "
        "save vault: " +
        source.string() + " changed since it was added";
    EXPECT_NE(view.index_of(changed), -1);
    // Nothing may delete a source whose bytes the vault does not hold.
    EXPECT_EQ(view.index_of("ask delete"), -1);
    EXPECT_TRUE(std::filesystem::exists(source));
    // The failed save leaves the vault file as SetUp made it, with no files, while the entry in
    // memory stays unsaved.
    EXPECT_EQ(on_disk(), std::vector<std::string>{});
    EXPECT_TRUE(held->is_dirty());
}

}  // namespace
}  // namespace dolbrix
