#pragma once
// Turns the byte counts of a running operation into what the user reads: a percentage once the
// work has taken a second, and an estimate of the time left once it has taken two. Work that ends
// sooner shows nothing of it.

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace dolbrix {

struct ProgressFigure {
    int percent = 0;                  // 0..100
    std::optional<int> seconds_left;  // once the estimate is shown

    bool operator==(const ProgressFigure&) const = default;
};

// "42 %" or "42 %, cirka 12 s kvar": what the status lines append to their text.
QString figure_text(const ProgressFigure& figure);
// "cirka 12 s kvar", or in whole minutes from two minutes on ("cirka 3 min kvar").
QString time_left_text(int seconds);

class ProgressMeter {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Timing {
        std::chrono::milliseconds shown_after{1000};
        std::chrono::milliseconds estimate_after{2000};
        Clock now;  // the steady clock when empty
    };
    using Show = std::function<void(const ProgressFigure&)>;

    // Starts timing now. `show` is called on the thread that reports, with each new figure.
    ProgressMeter(Timing timing, Show show);

    // How much of the whole work is done, 0..1. A figure lower than one shown before is kept
    // back, so what is shown only grows. Thread-safe.
    void update(double fraction);
    // The work is done: shows 100 % if anything was shown or the work took long enough.
    void finish() { update(1.0); }

  private:
    std::chrono::steady_clock::time_point _now() const;

    Timing timing_;
    Show show_;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::optional<ProgressFigure> shown_;
};

}  // namespace dolbrix
