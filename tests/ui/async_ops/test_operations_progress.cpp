// How far long work is, as the user sees it: the save dialog's bar and the figures of add, open
// and extract, on a 64 MiB vault, with the meter showing from the start instead of after a
// second.

#include <gtest/gtest.h>
#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/vfs/vfs.h"
#include "support/event_loop.h"
#include "support/piece_content.h"
#include "support/temp_dir.h"
#include "support/vault_fixture.h"
#include "ui/async_ops/async_operations.h"

namespace dolbrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::make_fast_vault;
using testing::ResultCatcher;
using testing::spin_until;
using testing::TempDir;

// Collects the progress figures of add, save, open and extract on two 32 MiB files, one of text
// and one of random bytes. Add, open and extract hand their percentages to a callback, while those
// of the save are read off the dialog's bar. Either way they end up in a list that is read after
// completion and put through one check: enough figures, never falling, the last one 100.
constexpr const char* PASSWORD = "en stapel som växer";
// 32 * 2^20 = 33,554,432 bytes, so the two files together make up the 64 MiB.
constexpr std::size_t kHalf = std::size_t{32} << 20;

// Percentages in the order they were shown: each at least the one before, the last 100.
void expect_growing_to_100(const std::vector<int>& values) {
    // An ASSERT leaves only this function, not the calling test. It still has to come first,
    // because back() and front() must not be called on an empty list.
    ASSERT_GE(values.size(), 3U) << "too few figures for 64 MiB of work";
    for (std::size_t i = 1; i < values.size(); ++i) {
        // Equal neighbours are allowed: 40, 40, 41 passes, 41, 40 does not.
        EXPECT_GE(values[i], values[i - 1]) << "at figure " << i;
    }
    EXPECT_EQ(values.back(), 100);
    EXPECT_GE(values.front(), 0);
}

class OperationsProgress : public ::testing::Test {
  protected:
    void SetUp() override {
        app = std::make_unique<QWidget>();
        app->show();
        ops = std::make_unique<AsyncOperations>(app.get());
        // With both times at zero, work that is over quickly still gives figures. This has to be
        // in place before an operation starts, as the check needs at least three of them.
        ops->set_progress_timing({0ms, 0ms, {}});
        text = dir.write("sources/text.log", testing::as_string(testing::text_bytes(kHalf, 3)));
        noise = dir.write("sources/noise.bin", testing::as_string(testing::random_bytes(kHalf, 4)));
    }
    void TearDown() override {
        if (ops->current_worker()) {
            spin_until([this] { return !ops->current_worker(); });
        }
    }
    // The callback keeps a reference to the caller's list, so the list has to live until the
    // operation has completed.
    AsyncOperations::FigureStatus figure_log(std::vector<int>& into) {
        return [&into](const ProgressFigure& figure) { into.push_back(figure.percent); };
    }

    TempDir dir;
    fs::path text;
    fs::path noise;
    std::unique_ptr<QWidget> app;
    std::unique_ptr<AsyncOperations> ops;
};

TEST_F(OperationsProgress, AddingTwoFilesAndSavingShowFiguresThatOnlyGrowTo100) {
    auto vfs = make_fast_vault(dir, PASSWORD);

    std::vector<int> added;
    std::vector<std::string> counts;
    ResultCatcher<AddResult> add_done;
    ops->add_files(
        vfs, {text, noise}, add_done.callback(),
        [&counts](int current, int total) {
            counts.push_back(std::to_string(current) + "/" + std::to_string(total));
        },
        figure_log(added));
    ASSERT_TRUE(add_done.wait());
    ASSERT_TRUE(add_done.result().success) << *add_done.result().error;
    EXPECT_EQ(counts, (std::vector<std::string>{"1/2", "2/2"}));
    expect_growing_to_100(added);
    // The batch's figure runs over both files: the first one ends about halfway.
    EXPECT_TRUE(std::any_of(added.begin(), added.end(), [](int p) { return p > 0 && p < 60; }));

    ResultCatcher<SaveResult> saved;
    ops->save_vault(vfs, saved.callback());
    ProgressDialog* dialog = ops->progress_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->progress);
    EXPECT_EQ(dialog->progress->maximum(), 0);  // indeterminate until the first figure
    std::vector<int> bar;
    std::vector<QString> time_left;
    // Connected before wait() lets the event loop run, so the first value is caught too. The
    // signal comes only when the value changes, so a repeated percentage appears once in the list.
    QObject::connect(dialog->progress, &QProgressBar::valueChanged,
                     [&bar, &time_left, dialog](int value) {
                         EXPECT_EQ(dialog->progress->maximum(), 100);
                         bar.push_back(value);
                         // Read at the moment the bar moves. The entry for 100 can be empty only
                         // if the dialog sets the label before it sets the bar.
                         time_left.push_back(dialog->time_left_label->text());
                     });
    ASSERT_TRUE(saved.wait());
    ASSERT_TRUE(saved.result().success) << *saved.result().error;
    expect_growing_to_100(bar);
    // One estimate is enough: not each figure needs to come with a remaining time.
    EXPECT_TRUE(std::any_of(time_left.begin(), time_left.end(), [](const QString& t) {
        return t.startsWith(QStringLiteral("cirka ")) && t.endsWith(QStringLiteral(" kvar"));
    }));
    EXPECT_EQ(time_left.back(), QString());  // done: nothing left to estimate
}

TEST_F(OperationsProgress, OpeningAndExtractingShowFiguresThatOnlyGrowTo100) {
    {
        // The inner block destroys this file system at its end, so the vault file is free again
        // before open_vault reads it.
        auto vfs = make_fast_vault(dir, PASSWORD);
        vfs->add_file(text, "/text.log");
        vfs->add_file(noise, "/noise.bin");
        vfs->save();
        vfs->wipe();
    }
    std::vector<std::string> order;
    std::vector<int> opened;
    ResultCatcher<OpenResult> open_done;
    ops->open_vault(
        dir / "test.vault", PASSWORD, open_done.callback(),
        [&order](const QString& step) { order.push_back(step.toStdString()); },
        [&order, &opened](const ProgressFigure& figure) {
            // The list is empty only at the first figure, so the whole run of figures leaves a
            // single entry among the steps.
            if (opened.empty()) {
                order.push_back("figures");
            }
            opened.push_back(figure.percent);
        });
    ASSERT_TRUE(open_done.wait());
    ASSERT_TRUE(open_done.result().success) << *open_done.result().error;
    expect_growing_to_100(opened);
    // The figures are those of decrypting, between its step and the last.
    EXPECT_EQ(order,
              (std::vector<std::string>{"Öppnar valvfil...", "Skapar filsystem...",
                                        "Dekrypterar data...", "figures", "Laddar filer..."}));

    std::vector<int> extracted;
    ResultCatcher<ExtractResult> extract_done;
    // Uses the file system the open delivered. The empty braces leave out the count callback, so
    // percentages are reported without it.
    ops->extract_files(open_done.result().value, {"/text.log", "/noise.bin"},
                       (dir / "out").string(), extract_done.callback(), {}, figure_log(extracted));
    ASSERT_TRUE(extract_done.wait());
    ASSERT_TRUE(extract_done.result().success) << *extract_done.result().error;
    expect_growing_to_100(extracted);
    // The full 32 MiB are on disk, so the figure 100 did not stand for a file cut short.
    EXPECT_EQ(fs::file_size(dir / "out" / "noise.bin"), kHalf);
}

}  // namespace
}  // namespace dolbrix
