// The UI-thread stall benchmark: a save through AsyncOperations, the way the window runs it,
// with a 5 ms timer on the UI thread whose longest gap between ticks is the stall.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "bench/bench_support.h"
#include "core/vfs/vfs.h"
#include "ui/async_ops/async_operations.h"

namespace dolbrix::bench {

Measurement ui_stall_during_save(const std::filesystem::path& vault,
                                 const std::filesystem::path& extra_file, double* longest_gap_ms) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const Measurement m = measure_in_child([&](const auto& start) {
        ::close(fds[0]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "dolbrix_bench";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QWidget window;
        window.show();
        AsyncOperations ops(&window);

        auto container = std::make_unique<VaultContainer>(vault);
        container->open();
        auto vfs = std::make_shared<VirtualFileSystem>(std::move(container));
        vfs->load(kPassword);
        vfs->add_file(extra_file, "/added/stall.bin");

        double gap = 0;
        QElapsedTimer clock;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            gap = std::max(gap, static_cast<double>(clock.nsecsElapsed()) / 1e6);
            clock.restart();
        });
        bool saved = false;
        start();
        clock.start();
        ticker.start();
        ops.save_vault(vfs, [&](const SaveResult& result) {
            saved = result.success;
            app.quit();
        });
        app.exec();
        ticker.stop();
        if (!saved) {
            throw std::runtime_error("the save failed");
        }
        (void)!::write(fds[1], &gap, sizeof gap);
    });
    ::close(fds[1]);
    *longest_gap_ms = -1;
    (void)!::read(fds[0], longest_gap_ms, sizeof *longest_gap_ms);
    ::close(fds[0]);
    return m;
}

}  // namespace dolbrix::bench
