#include "core/cores.h"

#include <sched.h>

#include <thread>

namespace dolbrix {

std::size_t usable_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<std::size_t>(count);
        }
    }
    // A mask larger than cpu_set_t (over 1024 processors) or no answer: every processor.
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

}  // namespace dolbrix
