// Locking a vault left alone: the idle timer on an injected clock, the window locking on it and
// on a desktop lock signal from an injected source, and the setting "Lås efter" with its dialog,
// stored with QSettings (here in a temporary folder).
#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include "support/event_loop.h"
#include "support/fake_screen_controller.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/vault_app_driver.h"
#include "support/vault_fixture.h"
#include "ui/gui/idle_timer.h"
#include "ui/gui/lock_settings.h"
#include "ui/gui/lock_signals.h"
#include "ui/gui/login_screen.h"
#include "ui/gui/main_interface.h"
#include "ui/gui/settings_dialog.h"
#include "ui/gui/theme.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock that moves only when told.
struct FakeClock {
    // Value-initialised to the clock's epoch. The tests just add to it and the timer compares
    // times, so the starting value doesn't matter.
    Clock::time_point now{};
    IdleTimer::Clock function() {
        // The returned function captures this, not a copy of the time, so a timer that already
        // holds it sees each later change of now. The FakeClock must therefore stay at its address
        // for as long as a timer can call the function.
        return [this] { return now; };
    }
};

// Settings go to a folder of the test's own, never the user's configuration.
class ScopedSettingsFolder {
  public:
    ScopedSettingsFolder() {
        // setPath applies to the whole process but has no effect on QSettings objects that already
        // exist, so this folder must be set before the code under test creates its own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.path().string()));
    }

  private:
    testing::TempDir dir_;
};

TEST(IdleTimer, FiresOnceAfterTheTimeoutWithoutInputAndNeverWithZero) {
    FakeClock clock;
    QWidget window;
    IdleTimer timer(nullptr, clock.function());
    int fired = 0;
    // The test calls check() itself and runs no event loop, so the fake clock alone decides when
    // the callback runs.
    timer.set_on_idle([&] { ++fired; });
    timer.set_timeout(10min);

    timer.check();
    clock.now += 11min;
    timer.check();
    EXPECT_EQ(fired, 0) << "not armed: no vault is open";

    // Arming starts the count here: the eleven minutes that passed before it are not included, or
    // the check nine minutes later would fire.
    timer.arm();
    clock.now += 9min;
    timer.check();
    EXPECT_EQ(fired, 0);
    // A key pressed in a window of the application starts the time again.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // The window isn't connected to the timer in any way, so the key press has to be noticed
    // through the application. sendEvent delivers it at once, which makes this moment the new
    // start of the ten minutes.
    QApplication::sendEvent(&window, &key);
    clock.now += 9min;
    timer.check();
    EXPECT_EQ(fired, 0);
    // Nine minutes and one more make exactly the timeout of ten, so reaching the limit is enough;
    // it need not be passed.
    clock.now += 1min;
    timer.check();
    EXPECT_EQ(fired, 1);
    clock.now += 30min;
    timer.check();
    EXPECT_EQ(fired, 1) << "once per arming";
    EXPECT_FALSE(timer.armed());

    // Arming with a timeout of zero is allowed, but however far the clock moves the callback isn't
    // called.
    timer.set_timeout(0min);
    timer.arm();
    clock.now += 1000min;
    timer.check();
    EXPECT_EQ(fired, 1) << "0 means never";
}

// Plays the desktop's part: fire() calls the base class's _lock_now() directly, and the tests look
// at the window straight afterwards without running events, so the locking must be complete when
// it returns.
class TriggeredLockSignals : public LockSignals {
  public:
    void fire() const { _lock_now(); }
};

class AutoLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::make_fast_vault(dir, PASSWORD).reset();
        // The clock is replaced before a vault is opened, so that the idle time in the tests is
        // counted on the fake clock from the start.
        app.idle_timer().set_clock(clock.function());
        auto source = std::make_unique<TriggeredLockSignals>();
        // The plain pointer is taken before the move, which leaves source null. The window owns
        // the object from then on; signals_ just borrows it.
        signals_ = source.get();
        app.set_lock_signals(std::move(source));
        app.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    }

    void open() {
        ui.start_open(vault, QString::fromUtf8(PASSWORD));
        ASSERT_TRUE(ui.wait_for_file_view());
    }

    static constexpr const char* PASSWORD = "lås-lösen";
    // Members are built in this order and destroyed in reverse. The settings folder comes before
    // the window, so that the window meets the temporary settings, and the clock outlives the
    // window, whose timer holds a function pointing into it.
    ScopedSettingsFolder settings;
    testing::TempDir dir;
    std::filesystem::path vault = dir / "test.vault";
    FakeClock clock;
    testing::ScopedScriptedDialogs dialogs;
    VaultApp app{[] { return QSize(1920, 1080); }};
    testing::VaultAppDriver ui{app, *dialogs};
    TriggeredLockSignals* signals_ = nullptr;
};

TEST_F(AutoLockTest, TheWindowLocksAfterTheSetMinutesAndWhenTheSessionLocks) {
    // Setting the minutes through the window must both store them, as the next line reads back,
    // and give them to the idle timer, as the checks below show.
    app.set_lock_after_minutes(3);
    EXPECT_EQ(lock_settings::lock_after_minutes(), 3);
    open();
    clock.now += 2min;
    app.idle_timer().check();
    EXPECT_TRUE(app.vfs());

    // Two minutes and one make the three that were set. Locking must then drop the vault and the
    // kept password, and leave the login field empty.
    clock.now += 1min;
    app.idle_timer().check();
    EXPECT_FALSE(app.vfs());
    EXPECT_FALSE(app.has_password());
    EXPECT_EQ(app.current_screen(), app.login_screen);
    EXPECT_EQ(app.login_screen->status_label->text(),
              QStringLiteral("Låst efter 3 minuters inaktivitet"));
    EXPECT_EQ(theme::text_color(app.login_screen->status_label),
              testing::VaultAppDriver::colour("#00CED1"));
    EXPECT_TRUE(app.login_screen->password_entry->text().isEmpty());

    // The same window opens the vault again; the desktop's lock signal then locks it.
    app.open_vault_at_path(QString::fromStdString(vault.string()), QString::fromUtf8(PASSWORD));
    ASSERT_TRUE(ui.wait_for_file_view());
    // The clock hasn't moved since the vault was opened again, so this lock can come just from the
    // signal.
    signals_->fire();
    EXPECT_FALSE(app.vfs());
    EXPECT_EQ(app.login_screen->status_label->text(), QStringLiteral("Låst när sessionen låstes"));
    // Without a vault a signal does nothing.
    signals_->fire();
    EXPECT_EQ(app.current_screen(), app.login_screen);
}

TEST_F(AutoLockTest, TheSettingIsStoredAndReadBackWithinItsRange) {
    // Uses the same organisation and application names as lock_settings, so this empties the very
    // store read below and the default has to appear.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dolbrix"),
              QStringLiteral("dolbrix"))
        .clear();
    EXPECT_EQ(lock_settings::lock_after_minutes(), lock_settings::DEFAULT_MINUTES);
    // Values are limited to 0 to 1440 minutes, a full day: -4 is stored as 0 and 100000 as 1440.
    for (const auto& [given, stored] :
         std::vector<std::pair<int, int>>{{0, 0}, {25, 25}, {-4, 0}, {100000, 1440}}) {
        lock_settings::set_lock_after_minutes(given);
        EXPECT_EQ(lock_settings::lock_after_minutes(), stored) << given;
    }
    {
        // The inner scope destroys this object before the value is read back, which writes the
        // change out.
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dolbrix"),
                      QStringLiteral("dolbrix"));
        // Text that isn't a number must give the default. A plain conversion would give 0, which
        // means that the vault is never locked.
        raw.setValue(QStringLiteral("lock_after_minutes"), QStringLiteral("x"));
    }
    EXPECT_EQ(lock_settings::lock_after_minutes(), lock_settings::DEFAULT_MINUTES);
}

TEST(SettingsDialog, ShowsTheMinutesAndHandsOnWhatIsSaved) {
    testing::ScopedScriptedDialogs dialogs;
    testing::FakeScreenController app;
    // Set before the click, because the dialog takes its starting value from the controller when
    // it opens.
    app.lock_minutes = 15;
    MainInterface view(nullptr, app);
    view.show_files({});
    view.show();
    QTest::mouseClick(view.settings_button, Qt::LeftButton);
    SettingsDialog* dialog = view.settings_dialog;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Inställningar"));
    EXPECT_EQ(dialog->lock_label->text(), QStringLiteral("Lås efter"));
    EXPECT_EQ(dialog->lock_minutes->value(), 15);
    // Zero is shown as a word instead of a number.
    dialog->lock_minutes->setValue(0);
    EXPECT_EQ(dialog->lock_minutes->text(), QStringLiteral("Aldrig"));
    dialog->lock_minutes->setValue(40);
    QTest::mouseClick(dialog->save_button, Qt::LeftButton);
    EXPECT_EQ(app.lock_minutes, 40);
    EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
}  // namespace dolbrix
