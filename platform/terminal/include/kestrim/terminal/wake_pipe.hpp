#pragma once

#include <cstdint>

namespace kestrim::platform {

// What emptying the wake pipe found.
enum class WakeDrain : std::uint8_t {
    woken,    // a signal handler wrote to it
    nothing,  // it was empty
    closed,   // every writer is gone: nothing can wake a wait on it any more
};

// Empties the read end of the wake pipe, which the terminal session owns and every wait
// watches. The one way to empty it, so that no wait takes a wake meant for another and none
// is left behind. The descriptor must be non-blocking.
[[nodiscard]] WakeDrain drain_wake_pipe(int read_fd) noexcept;

// Waits until `fd` has room for more output or a signal's wake comes (`wake_fd`, -1 for none);
// a break is for the caller to look at. A wake that is no break (a resize, a continue) stays in
// the pipe for the key wait to take: the pipe is then no longer watched (`watch_wake` turns
// false) and the wait is bounded instead, since a signal still cuts it short.
void wait_for_room(int fd, int wake_fd, bool& watch_wake) noexcept;

}  // namespace kestrim::platform
