/*
 * Turns reported fractions into figures, dropping those that come too early, fall below the last
 * percentage or repeat the last figure, and words them as text.
 */
#include "ui/async_ops/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dolbrix {

QString time_left_text(int seconds) {
    if (seconds >= 120) {
        // Adding 30 rounds to the nearest minute: 149 s gives 2, 150 s gives 3.
        return QStringLiteral("cirka %1 min kvar").arg((seconds + 30) / 60);
    }
    return QStringLiteral("cirka %1 s kvar").arg(std::max(seconds, 1));
}

QString figure_text(const ProgressFigure& figure) {
    QString text = QStringLiteral("%1 %").arg(figure.percent);
    if (figure.seconds_left) {
        text += QStringLiteral(", ") + time_left_text(*figure.seconds_left);
    }
    return text;
}

ProgressMeter::ProgressMeter(Timing timing, Show show)
    : timing_(std::move(timing)), show_(std::move(show)), start_(_now()) {}

std::chrono::steady_clock::time_point ProgressMeter::_now() const {
    return timing_.now ? timing_.now() : std::chrono::steady_clock::now();
}

void ProgressMeter::update(double fraction) {
    if (!show_ || !(fraction >= 0.0)) {
        return;  // NaN or negative: nothing sensible to show
    }
    fraction = std::min(fraction, 1.0);
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto elapsed = _now() - start_;
    if (elapsed < timing_.shown_after) {
        return;
    }
    ProgressFigure figure;
    figure.percent = static_cast<int>(std::floor(fraction * 100.0));
    if (shown_ && figure.percent < shown_->percent) {
        return;
    }
    if (elapsed >= timing_.estimate_after && fraction > 0.0 && figure.percent < 100) {
        // The rate so far, carried on over what is left.
        const double seconds = std::chrono::duration<double>(elapsed).count();
        // 30 s spent on a fraction of 0.25 gives 30 * 0.75 / 0.25 = 90 s left.
        figure.seconds_left = static_cast<int>(
            std::min(std::llround(seconds * (1.0 - fraction) / fraction), 999999LL));
    }
    if (shown_ && *shown_ == figure) {
        return;
    }
    shown_ = figure;
    // Runs with mutex_ held, so figures from several threads arrive one at a time and in order;
    // the callback must not call update or finish on this meter, which would lock it again.
    show_(figure);
}

}  // namespace dolbrix
