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

AsyncWorker::Callback ResultCatcher::callback(std::function<void()> before) {
    return [this, before = std::move(before)](const OperationResult& result) {
        if (before) {
            before();
        }
        ++calls_;
        result_ = result;
    };
}

bool ResultCatcher::wait(std::chrono::milliseconds timeout) {
    return spin_until([this] { return result_.has_value(); }, timeout);
}

}  // namespace dolbrix::testing
