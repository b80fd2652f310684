// The program frame (banner, component check, fatal frame, exit status), the window entry in
// this process, and the built program run as a user runs it.
#include <gtest/gtest.h>
#include <QProcessEnvironment>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/program_runner.h"
#include "support/scripted_dialogs.h"
#include "ui/gui/app_entry.h"
#include "ui/gui/interrupt.h"
#include "ui/gui/vault_app.h"

namespace dolbrix {
namespace {

// Checks how the program starts and ends by what a user would notice: the printed text, the exit
// status and whether a window opened. The frame tests give run_program a string stream, a list of
// component probes and a lambda in place of the window entry, so they need no window. The next
// group starts the real window in this process and ends it from inside the event loop. The last
// group runs the built program and compares output, exit code and crash state. SIGINT handling is
// shared by the whole process, so the in-process tests reset it afterwards.
const std::string BANNER = "Dolbrix v1.0 - Säker filkryptering\n" + std::string(50, '=') + "\n";

// Each flag becomes the answer of one probe. The order here matters, because the missing-component
// report is expected to list names and packages in probe order.
std::vector<DependencyProbe> probes(bool alfa, bool beta, bool gamma, bool delta) {
    return {{"Alfa", "pkg-alfa", [=] { return alfa; }},
            {"Beta", "pkg-beta", [=] { return beta; }},
            {"Gamma", "pkg-gamma", [=] { return gamma; }},
            {"Delta", "pkg-delta", [=] { return delta; }}};
}

class ProgramFrame : public ::testing::Test {
  protected:
    // The frame leaves SIGINT recorded rather than fatal; put things back for the next test.
    void TearDown() override {
        // Consumes a record that a raised SIGINT may have left; otherwise the next test could
        // start as already interrupted.
        InterruptWatcher::take_pending();
        InterruptWatcher::uninstall();
    }
};

struct FrameCase {
    const char* name;
    // Either returns how the window ended or throws; the frame has to turn both into a status and
    // a closing text.
    std::function<WindowExit()> entry;
    int status;
    std::string after_banner;
};

// Readable case names in test listings.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the SIGINT cleanup from ProgramFrame and only the parameter from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FrameOutcome : public ProgramFrame, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameOutcome, PrintsTheBannerThenTheOutcomeAndSetsTheStatus) {
    const FrameCase& c = GetParam();
    std::ostringstream out;
    // All four probes answer true, so the component check passes and the outcome depends on the
    // entry alone.
    EXPECT_EQ(run_program(out, probes(true, true, true, true), c.entry), c.status);
    EXPECT_EQ(out.str(), BANNER + c.after_banner);
}

// Both normal endings give status 0, and anything thrown gives 1. The thrown int has no what() to
// print, so that case expects the fixed text "okänt fel" instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameOutcome,
    ::testing::Values(FrameCase{"Closed", [] { return WindowExit::Closed; }, 0, ""},
                      FrameCase{"Interrupted", [] { return WindowExit::Interrupted; }, 0,
                                "\nAvbrytet av användare\n"},
                      FrameCase{"Failure",
                                []() -> WindowExit { throw std::runtime_error("disken brann"); }, 1,
                                "Ett oväntat fel uppstod: disken brann\n"},
                      FrameCase{"FailureWithoutMessage",
                                []() -> WindowExit { throw std::runtime_error(""); }, 1,
                                "Ett oväntat fel uppstod: \n"},
                      FrameCase{"NotAnException", []() -> WindowExit { throw 42; }, 1,
                                "Ett oväntat fel uppstod: okänt fel\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramFrame, MissingComponentsEndWithStatusOneAndNoWindow) {
    std::ostringstream out;
    int windows = 0;
    // Beta and Delta are absent, so only they are listed, and their packages share one install
    // command. The counter shows that the entry was never called.
    const int status = run_program(out, probes(true, false, true, false), [&] {
        ++windows;
        return WindowExit::Closed;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(out.str(), BANNER +
                             "Error: Missing required dependencies:\n"
                             "  - Beta\n"
                             "  - Delta\n"
                             "\n"
                             "Install them and start Dolbrix again, for example with:\n"
                             "  sudo apt-get install pkg-beta pkg-delta\n");
}

TEST_F(ProgramFrame, AnInterruptDuringTheCheckEndsWithoutAWindow) {
    std::ostringstream out;
    int windows = 0;
    std::vector<DependencyProbe> checks = probes(true, true, true, true);
    // The probe still answers true, so no component is missing and the early end can only come
    // from the recorded interrupt.
    checks[1].present = [] {
        // raise() returns after the handler has run in this thread, so the record exists before
        // the probe answers.
        std::raise(SIGINT);  // recorded by the frame's handler, not fatal
        return true;
    };
    const int status = run_program(out, checks, [&] {
        ++windows;
        return WindowExit::Closed;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(out.str(), BANNER + "\nAvbrytet av användare\n");
}

// ---- The window entry in this process ----

class WindowEntry : public ProgramFrame {
  protected:
    // As a member it is in place before the test body starts and outlives TearDown.
    testing::ScopedScriptedDialogs dialogs;
};

TEST_F(WindowEntry, ReturnsClosedOnceTheWindowIsClosed) {
    bool shown = false;
    const WindowExit exit = run_window_entry([&](VaultApp& window) {
        shown = window.isVisible();
        // The zero timer fires only once events are processed, so the window closes from within
        // the running loop and not inside this callback.
        QTimer::singleShot(0, &window, [&window] { window.close(); });
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(exit, WindowExit::Closed);
    EXPECT_TRUE(dialogs->calls.isEmpty()) << "no vault open: nothing to ask";
}

TEST_F(WindowEntry, AnInterruptWhileTheLoopRunsReturnsInterrupted) {
    const WindowExit exit = run_window_entry(
        [](VaultApp& window) { QTimer::singleShot(0, &window, [] { std::raise(SIGINT); }); });
    EXPECT_EQ(exit, WindowExit::Interrupted);
}

// ---- The built program ----

class BuiltProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test tries to start
        // a program with an empty path.
        ASSERT_FALSE(testing::program_path().isEmpty())
            << "build the dolbrix target before running this test";
    }
    static QProcessEnvironment environment(const QString& platform) {
        // Starts from the inherited environment so that the program keeps its search paths; only
        // the platform choice is replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        return env;
    }
};

TEST_F(BuiltProgram, AnInterruptFromTheTerminalEndsWithStatusZero) {
    const testing::ProgramRun run = testing::run_program(
        environment("offscreen"), QString::fromStdString(std::string(50, '=')));
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exit_code, 0);
    // The whole output is compared, so any extra line after the banner, such as a Qt warning in
    // the captured text, would fail the test.
    EXPECT_EQ(run.output.toStdString(), BANNER + "\nAvbrytet av användare\n");
}

// Qt aborts the process when it can't load a platform plugin. The component check must therefore
// find this out before an application object is built, which is why both the crash flag and the
// status are checked.
TEST_F(BuiltProgram, WithoutAUsablePlatformPluginTheToolkitIsReportedMissing) {
    const testing::ProgramRun run = testing::run_program(environment("dolbrix-saknas"));
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output.toStdString(),
              BANNER +
                  "Error: Missing required dependencies:\n"
                  "  - Qt 6 Widgets (platform plugin)\n"
                  "\n"
                  "Install them and start Dolbrix again, for example with:\n"
                  "  sudo apt-get install libqt6widgets6 qt6-qpa-plugins\n");
}

TEST_F(BuiltProgram, HelpAndUsageErrorsEndBeforeTheBanner) {
    struct Case {
        QStringList arguments;
        int status;
        const char* output_start;  // standard output
    };
    // Help wins even after a vault argument and ends with 0. An unknown option and a second vault
    // argument both end with 2.
    for (const Case& c : {Case{{"--help"}, 0, "Usage: dolbrix [VAULT]\n"},
                          Case{{"a.vault", "-h"}, 0, "Usage: dolbrix [VAULT]\n"},
                          Case{{"--fönster"}, 2, ""}, Case{{"a.vault", "b.vault"}, 2, ""}}) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const testing::ProgramRun run =
            testing::run_program(environment("offscreen"), {}, c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, c.status);
        // Help on standard output, a usage error on standard error only; no banner either way.
        EXPECT_EQ(run.output.left(static_cast<qsizetype>(std::strlen(c.output_start))),
                  QString::fromUtf8(c.output_start));
        EXPECT_FALSE(run.output.contains(QStringLiteral("Dolbrix v1.0")));
        if (c.status != 0) {
            EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
        }
    }
}

}  // namespace
}  // namespace dolbrix
