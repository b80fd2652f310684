// The UI-thread stall benchmark: a save through AsyncOperations, the way the window runs it,
// with a 5 ms timer on the UI thread whose longest gap between ticks is the stall.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "bench/bench_offscreen.h"
#include "bench/bench_support.h"
#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"

namespace dolbrix::bench {

Measurement ui_stall_during_save(const std::filesystem::path& vault,
                                 const std::filesystem::path& extra_file, double* longest_gap_ms) {
    *longest_gap_ms = -1;
    return measure_offscreen<double>(
        [&](QApplication& app, const auto& start, double& gap) {
            QWidget window;
            window.show();
            AsyncOperations ops(&window);

            // Opening, loading and adding the file all finish before start() and before the ticker
            // runs, so their cost cannot appear as a gap.
            auto container = std::make_unique<VaultContainer>(vault);
            container->open();
            auto vfs = std::make_shared<VirtualFileSystem>(std::move(container));
            vfs->load(kPassword);
            vfs->add_file(extra_file, "/added/stall.bin");

            QElapsedTimer clock;
            QTimer ticker;
            ticker.setInterval(5);
            // Each tick measures the time since the previous one, the first since clock.start().
            // The 5 ms interval is part of the result: an idle loop gives a gap near 5, and a UI
            // thread held for 80 ms gives at least 80.
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                gap = std::max(gap, static_cast<double>(clock.nsecsElapsed()) / 1e6);
                clock.restart();
            });
            bool saved = false;
            start();
            clock.start();
            ticker.start();
            // The callback has to arrive while app.exec() runs, since a quit() before the loop
            // starts has no effect.
            ops.save_vault(vfs, [&](const SaveResult& result) {
                saved = result.success;
                app.quit();
            });
            app.exec();
            ticker.stop();
            // Checked after the loop has ended, so that no exception is thrown through Qt's event
            // dispatch.
            if (!saved) {
                throw std::runtime_error("the save failed");
            }
        },
        longest_gap_ms);
}

}  // namespace dolbrix::bench
