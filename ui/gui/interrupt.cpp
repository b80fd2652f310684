/*
 * Turns SIGINT into a call on the event loop through a pipe. The signal handler writes a byte, the
 * notifier sees the read end become readable, and _on_readable drains the pipe before it runs the
 * callback. The pipe and the handler belong to the process, not to a watcher: they outlive its
 * destructor until uninstall() runs.
 */
#include "ui/gui/interrupt.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace dolbrix {
namespace {

int read_fd = -1;
std::atomic<int> write_fd{-1};
struct sigaction previous_action {};

extern "C" void record_interrupt(int) {
    // The signal can land between a failed call and its caller's look at errno, so the write below
    // must not change it.
    const int saved_errno = errno;
    const int fd = write_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds an unread interrupt, so a failed write loses nothing.
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

}  // namespace

bool InterruptWatcher::install() {
    if (installed()) {
        return true;
    }
    int fds[2];
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and take_pending can read
    // until it is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    read_fd = fds[0];
    // Stored before sigaction, so the first signal handled already finds the pipe.
    write_fd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = record_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &previous_action) != 0) {
        write_fd.store(-1);
        ::close(fds[0]);
        ::close(fds[1]);
        read_fd = -1;
        return false;
    }
    return true;
}

void InterruptWatcher::uninstall() {
    if (!installed()) {
        return;
    }
    ::sigaction(SIGINT, &previous_action, nullptr);
    // The old disposition is back by now, so a new SIGINT no longer uses the pipe that is about to
    // close.
    const int fd = write_fd.exchange(-1);
    ::close(fd);
    ::close(read_fd);
    read_fd = -1;
}

bool InterruptWatcher::installed() {
    return write_fd.load() >= 0;
}

bool InterruptWatcher::take_pending() {
    if (read_fd < 0) {
        return false;
    }
    bool any = false;
    // With 100 bytes waiting, the reads give 64, then 36, then EAGAIN, and the result is a single
    // true.
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;  // empty (EAGAIN) or closed
    }
    return any;
}

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt, QObject* parent)
    : QObject(parent), on_interrupt_(std::move(on_interrupt)) {
    if (install()) {
        notifier_ = new QSocketNotifier(read_fd, QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { _on_readable(); });
    }
}

InterruptWatcher::~InterruptWatcher() {
    if (notifier_ != nullptr) {
        notifier_->setEnabled(false);
    }
}

void InterruptWatcher::_on_readable() {
    if (take_pending() && on_interrupt_) {
        on_interrupt_();
    }
}

}  // namespace dolbrix
