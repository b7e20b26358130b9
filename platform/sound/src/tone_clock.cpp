#include "kestrim/platform/tone_clock.hpp"

#include <cerrno>
#include <ctime>

namespace kestrim::platform {

void sleep_until(std::chrono::steady_clock::time_point deadline) {
    // steady_clock is CLOCK_MONOTONIC; an absolute deadline makes a retry after a signal
    // sleep only for what is left.
    const auto since_epoch = deadline.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    timespec ts{};
    ts.tv_sec = static_cast<std::time_t>(secs.count());
    ts.tv_nsec = static_cast<long>(nanos.count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace kestrim::platform
