#pragma once
// Where the news that the desktop session locked or the machine is going to sleep comes from.
// The window locks the open vault on it; tests hand in a source they trigger themselves.

#include <QObject>
#include <functional>
#include <memory>
#include <utility>

namespace dolbrix {

class LockSignals {
  public:
    virtual ~LockSignals() = default;
    void set_on_lock(std::function<void()> on_lock) { on_lock_ = std::move(on_lock); }

  protected:
    void _lock_now() const {
        if (on_lock_) {
            on_lock_();
        }
    }

  private:
    std::function<void()> on_lock_;
};

// Listens on D-Bus through Qt D-Bus: logind's PrepareForSleep(true) on the system bus and a
// screensaver's ActiveChanged(true) on the session bus. A bus that is not there is skipped: then
// only the idle timer locks.
std::unique_ptr<LockSignals> make_desktop_lock_signals();

}  // namespace dolbrix
