#pragma once

#include "kestrim/console/devices.hpp"

namespace kestrim::app {

// Runs the whole story on these devices under its guards and gives the exit code:
// 0 after an ending, a failed story or a break request; an internal error's number modulo 256.
[[nodiscard]] int run_program(console::Devices devices);

}  // namespace kestrim::app
