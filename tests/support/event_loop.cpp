/*
 * Polls a condition, or delivers what is queued, while Qt events keep running on the calling
 * thread.
 */
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>

namespace dolbrix::testing {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeout.count()) {
            // A last look, since the condition may have come true just after the loop tested it.
            return done();
        }
        QTest::qWait(5);  // keeps the event loop running while it waits
    }
    return true;
}

void drain_events() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace dolbrix::testing
