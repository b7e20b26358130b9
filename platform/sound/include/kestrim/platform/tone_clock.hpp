#pragma once

#include <chrono>

namespace kestrim::platform {

// Sleeps until `deadline` has passed on the monotonic clock. Signals do not cut the sleep
// short: a break request must let the tone that is sounding play to its end.
void sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace kestrim::platform
