#pragma once

namespace kestrim::platform {

// A terminal's window size in character cells.
struct TerminalSize {
    int rows = 0;
    int cols = 0;
    friend constexpr bool operator==(TerminalSize, TerminalSize) = default;
};

}  // namespace kestrim::platform
