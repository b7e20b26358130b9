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

}  // namespace kestrim::platform
