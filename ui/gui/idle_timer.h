#pragma once
// Time without keyboard or mouse input in the application, for locking an open vault that was
// left alone. The clock is injectable, so tests move time instead of waiting for it.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

class QEvent;

namespace dolbrix {

class IdleTimer : public QObject {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How often the clock is looked at while armed.
    static constexpr std::chrono::seconds CHECK_INTERVAL{5};

    // Watches the input of the whole application; `clock` defaults to the steady clock.
    explicit IdleTimer(QObject* parent, Clock clock = {});
    ~IdleTimer() override;
    IdleTimer(const IdleTimer&) = delete;
    IdleTimer& operator=(const IdleTimer&) = delete;

    // Called once when the input has been idle for the timeout while armed.
    void set_on_idle(std::function<void()> on_idle) { on_idle_ = std::move(on_idle); }
    // Zero never fires.
    void set_timeout(std::chrono::minutes timeout);
    std::chrono::minutes timeout() const { return timeout_; }
    void set_clock(Clock clock);

    // Counts from now (a vault was opened); disarm stops counting (it was closed or locked).
    void arm();
    void disarm();
    bool armed() const { return armed_; }

    // An input arrived: the idle time starts again.
    void note_input();
    // Fires when armed and the idle time has reached the timeout; the timer runs this.
    void check();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Clock clock_;
    std::function<void()> on_idle_;
    std::chrono::minutes timeout_{0};
    std::chrono::steady_clock::time_point last_input_{};
    bool armed_ = false;
    QTimer ticker_;
};

}  // namespace dolbrix
