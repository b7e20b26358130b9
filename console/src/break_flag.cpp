#include "kestrim/console/break_flag.hpp"

#include <atomic>

namespace kestrim::console {
namespace {

// Set from a signal handler, so it must be lock-free to be async-signal-safe.
std::atomic<bool> break_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void request_break() noexcept {
    break_flag.store(true, std::memory_order_relaxed);
}
bool break_requested() noexcept {
    return break_flag.load(std::memory_order_relaxed);
}
void clear_break_request() noexcept {
    break_flag.store(false, std::memory_order_relaxed);
}

}  // namespace kestrim::console
