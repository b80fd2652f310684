#pragma once
// Wiping what finished work left on a thread's stack. A function's locals stay in the stack's
// memory after it returns, until deeper calls happen to overwrite them: a stored file's bytes
// inflated into a local block, an index text parsed a token at a time. The work's frames lie
// below the frame of whoever called it, so once the work has returned, everything between the
// stack's low end and the caller's frame may go.

#include <cstdint>

namespace dolbrix {

// Wipes every page ever written between `low`, the low end of the calling thread's stack, and
// the caller's own frame: the frames of every call the caller made before. Pages never touched
// are left alone, the caller's frame and those above it are kept. With `low` 0 the low end is
// asked of the C library (a main thread's stack grows on demand: only what is mapped is wiped).
// Safe from any thread at any time, signals included.
void wipe_stack_below_caller(std::uintptr_t low) noexcept;

// Registered by the thread-start helper to run at the process's exit: the exiting thread's
// stack below, and the C library's output buffers (which keep the last names printed), wiped.
void wipe_at_exit() noexcept;

}  // namespace dolbrix
