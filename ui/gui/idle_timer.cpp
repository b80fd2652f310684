/*
 * Measures the time since the last input and calls back once when it reaches the timeout. An event
 * filter on the application object stamps last_input_ on key, mouse, wheel and touch events, and a
 * repeating timer compares that stamp with the clock. The timer runs only while armed with a
 * timeout above zero.
 */
#include "ui/gui/idle_timer.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace dolbrix {

IdleTimer::IdleTimer(QObject* parent, Clock clock) : QObject(parent) {
    set_clock(std::move(clock));
    ticker_.setInterval(CHECK_INTERVAL);
    connect(&ticker_, &QTimer::timeout, this, [this] { check(); });
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

IdleTimer::~IdleTimer() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

void IdleTimer::set_clock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
    // The old stamp came from another clock and cannot be compared with this one, so the count
    // restarts.
    last_input_ = clock_();
}

void IdleTimer::set_timeout(std::chrono::minutes timeout) {
    timeout_ = timeout;
    if (armed_ && timeout_.count() > 0) {
        ticker_.start();
    } else {
        ticker_.stop();
    }
}

void IdleTimer::arm() {
    armed_ = true;
    last_input_ = clock_();
    set_timeout(timeout_);
}

void IdleTimer::disarm() {
    armed_ = false;
    ticker_.stop();
}

void IdleTimer::note_input() {
    last_input_ = clock_();
}

void IdleTimer::check() {
    // With a timeout of 1 minute and a check every 5 seconds, the call comes about 60 to 65
    // seconds after the last input.
    if (!armed_ || timeout_.count() <= 0 || clock_() - last_input_ < timeout_) {
        return;
    }
    // Once per arming: whoever locks arms again when a vault is open again.
    disarm();
    // disarm() has already run, so a call to arm() from inside the callback holds.
    if (on_idle_) {
        on_idle_();
    }
}

bool IdleTimer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            note_input();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace dolbrix
