#pragma once
// An interrupt from the terminal (SIGINT) delivered to the UI thread as an ordinary event.
//
// The signal handler only writes one byte into a non-blocking pipe (async-signal-safe); a
// socket notifier on the pipe's read end wakes the event loop, which then runs the handler
// like any other event. An interrupt that comes before the event loop runs stays in the pipe
// and is seen as soon as someone looks.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace dolbrix {

class InterruptWatcher : public QObject {
  public:
    // From now on SIGINT is recorded instead of ending the process. Safe to call again.
    // Returns false when the pipe or the handler could not be set up.
    static bool install();
    // Restores the disposition SIGINT had before install() and closes the pipe.
    static void uninstall();
    static bool installed();
    // Consumes the interrupts recorded so far; true when there was at least one.
    static bool take_pending();

    // Calls `on_interrupt` on this object's thread for every interrupt (several interrupts
    // that arrive together count once). Installs the handler if that has not happened yet.
    explicit InterruptWatcher(std::function<void()> on_interrupt, QObject* parent = nullptr);
    ~InterruptWatcher() override;
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  private:
    void _on_readable();

    std::function<void()> on_interrupt_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace dolbrix
