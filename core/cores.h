#pragma once
// How many cores this process may run on: the processors of its affinity mask (taskset, a
// container's cpuset), not every processor the machine has, so that a program confined to two
// cores starts two workers and not one per processor it cannot use.
//
// At core/'s root because the key derivation (crypto) and opening (format) both size their
// threads by it.

#include <cstddef>

namespace dolbrix {

// At least 1.
std::size_t usable_cores() noexcept;

}  // namespace dolbrix
