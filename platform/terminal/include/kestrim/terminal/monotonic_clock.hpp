#pragma once

#include <chrono>

namespace kestrim::platform {

// The time the terminal's waits keep, in the whole milliseconds the key decoder, the idle
// limit and the frame receipts count in: the monotonic clock, which no change of the date
// moves.
[[nodiscard]] inline std::chrono::milliseconds monotonic_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace kestrim::platform
