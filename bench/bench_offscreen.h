#pragma once
// Measuring interface work: the body runs in a child process (measure_in_child) on an offscreen
// QApplication of its own, and hands back its own figures, plain data copied through a pipe.

#include <QApplication>
#include <functional>
#include <stdexcept>
#include <type_traits>

#include <stdlib.h>
#include <unistd.h>

#include "bench/bench_support.h"

namespace dolbrix::bench {

template <class Result>
using OffscreenBody =
    std::function<void(QApplication& app, const std::function<void()>& start, Result& result)>;

// `*result` is left as it was when the child gave nothing back (see the Measurement's error).
template <class Result>
Measurement measure_offscreen(const OffscreenBody<Result>& body, Result* result) {
    static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe");
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const Measurement m = measure_in_child([&](const std::function<void()>& start) {
        ::close(fds[0]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "dolbrix_bench";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        Result figures{};
        body(app, start, figures);
        (void)!::write(fds[1], &figures, sizeof figures);
    });
    ::close(fds[1]);
    Result got{};
    if (::read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got)) {
        *result = got;
    }
    ::close(fds[0]);
    return m;
}

}  // namespace dolbrix::bench
