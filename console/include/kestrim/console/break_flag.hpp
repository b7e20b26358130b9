#pragma once

namespace kestrim::console {

// The break-request flag. The platform sets it (from a signal handler: request_break is
// async-signal-safe); the console reads it at its keyboard checks. It is the only state
// shared with asynchronous code.
void request_break() noexcept;
[[nodiscard]] bool break_requested() noexcept;
void clear_break_request() noexcept;

}  // namespace kestrim::console
